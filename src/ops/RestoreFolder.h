#pragma once
// The per-number folder a restore writes into: made only when a file is about to be written,
// and removed again when this run made it and wrote nothing into it, so that a failed restore
// leaves the machine as it found it.
#include <string>

namespace yunxia {

class CRestoreFolder {
public:
    explicit CRestoreFolder(std::string path) : m_strPath(std::move(path)) {}
    ~CRestoreFolder(); // removes the folder this run made, if it stayed empty
    CRestoreFolder(const CRestoreFolder&) = delete;
    CRestoreFolder& operator=(const CRestoreFolder&) = delete;

    // Makes the folder (one level) unless it is there; false when it cannot be made.
    bool Ensure();

private:
    std::string m_strPath;
    bool m_bMade = false;
};

} // namespace yunxia
