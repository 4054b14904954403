#pragma once
// The jobs of one operation, on the snapshot the runner took when it started.
#include "ops/OperationSnapshot.h"

#include <cstdint>
#include <list>
#include <optional>
#include <string>

class CQQDataJob {
public:
    explicit CQQDataJob(const yunxia::SOperationSnapshot& snapshot);
    virtual ~CQQDataJob() = default;

    // Backup: 1 when every selected file was sent; 0 when one was missing, unreadable or
    // refused (the others are still tried, except after a failed connection or mail).
    int Upload();
    // Restore: 1 when every selected file was written back; 0 when the login failed or a
    // file has no backup in the mailbox that could be saved.
    int Download();
    // The first still wanted file whose file tag occurs in the header text.
    std::optional<std::string> FindListedFile(const std::string& header) const;

private:
    const yunxia::SOperationSnapshot& m_snapshot;
    std::list<std::string> m_listWanted; // the restore's files not yet saved
};

namespace yunxia {
// "tar" + signed QQ number + "_" + file name.
std::string FileTag(std::uint32_t qq, const std::string& fileName);
}
