#pragma once
// What the worker tells the front ends besides the log: how far the current file's transfer
// is, and why a file failed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {

struct SProgress {
    std::string m_strFile;       // the data file's name ("msg.db"); empty when no transfer runs
    bool m_bUpload = true;       // sending (backup) or receiving (restore)
    std::uint64_t m_uDone = 0;   // bytes of the current file's transfer done
    std::uint64_t m_uTotal = 0;  // bytes of it in all (0 when unknown)
    std::uint64_t m_uSerial = 0; // grows with every report, so a reader sees change cheaply
};

struct SFailure {
    std::string m_strFile;   // the data file's name, or empty for a failure of the whole operation
    std::string m_strReason; // Chinese for the user, a server's own text quoted as it came
};

// The fronts the jobs report through: each goes to the report of the run on the calling thread
// (see OperationReport.h) and does nothing outside a run. Cheap enough to call per chunk.
void ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total);
// No transfer running (between files, and at the end).
void ClearProgress();
// One reason per failed file (a later one for the same file replaces the earlier).
void AddFailure(std::string_view file, std::string_view reason);
// A file handled (backed up, or restored) in this run.
void AddDone(std::string_view file);

} // namespace yunxia
