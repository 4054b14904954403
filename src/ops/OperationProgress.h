#pragma once
// What the worker tells the front ends besides the log: how far the current file's transfer
// is, and why a file failed. Both are shared with the UI thread; every touch takes a lock for
// that one step only, so reporting never blocks the worker on the UI.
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

// Cheap enough to call per chunk: callers need not throttle.
void ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total);
// No transfer running (between files, and at the end).
void ClearProgress();
SProgress CurrentProgress();
// The transfer that ended last, as it stood at its end (a reader that looks now and then may
// have missed its final figures); empty file before any ended.
SProgress LastTransfer();

// One reason per failed file (a later one for the same file replaces the earlier).
void AddFailure(std::string_view file, std::string_view reason);
std::vector<SFailure> Failures();
// The names of files that were handled (backed up, or restored) in this run, in order.
void AddDone(std::string_view file);
std::vector<std::string> DoneFiles();

// Clears progress, failures and done files; the runner calls it when a run starts.
void ResetOperationReport();

} // namespace yunxia
