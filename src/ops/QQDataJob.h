#pragma once
// The jobs of one operation. Stateless; reads and writes the session profile.
#include <cstdint>
#include <optional>
#include <string>

class CQQDataJob {
public:
    virtual ~CQQDataJob() = default;

    // Backup: 1 when every existing selected file was sent, 0 on the first failure.
    int Upload();
    // Restore: 1 once the login succeeded, 0 when the socket layer or the login failed.
    int Download();
    // The first name of g_listFileNames whose file tag occurs in the header text.
    std::optional<std::string> FindListedFile(const std::string& header) const;
    // Writes the attachment named fileName of a retrieved mail into the per-number folder.
    int SaveAttachment(const std::string& mailText, const std::string& fileName);
};

namespace yunxia {
// "tar" + signed QQ number + "_" + file name.
std::string FileTag(std::uint32_t qq, const std::string& fileName);
}
