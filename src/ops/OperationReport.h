#pragma once
// What one run tells the front ends: its log text, the current transfer's progress, why files
// failed, which were done, and its result. The runner makes one per run and installs it for its
// worker thread; the front end that started the run reads it from the runner. Every touch
// takes the report's lock for that one step only, so reporting never blocks the worker on a
// reader, and two runs in one process never share anything here.
#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {

class COperationReport {
public:
    COperationReport() = default;
    COperationReport(const COperationReport&) = delete;
    COperationReport& operator=(const COperationReport&) = delete;

    void AppendLog(std::string_view text);
    void ReplaceLog(std::string_view text);
    std::string CopyLog() const;
    // Stores the result and appends the end line in one step under the lock: whoever sees the
    // end marker reads the final result.
    void EndLog(int result);
    // The result EndLog stored: 1 success, 0 failure (also before the end and after an abort).
    int Result() const;
    // True once the log holds the end marker.
    bool HasEnded() const { return HasEndMarker(CopyLog()); }

    // Readers that wait instead of polling: every append or replacement (and the end of a
    // worker) moves the log's version on. WaitForLogChange returns the version once it differs
    // from seen, or the current one when limit passed first.
    std::uint64_t LogVersion() const;
    std::uint64_t WaitForLogChange(std::uint64_t seen, std::chrono::milliseconds limit) const;
    // Wakes the waiters without a change of text (a worker that ended without an end line).
    void NotifyLogWaiters();

    // Cheap enough to call per chunk: callers need not throttle.
    void ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total);
    // No transfer running (between files, and at the end).
    void ClearProgress();
    SProgress CurrentProgress() const;
    // The transfer that ended last, as it stood at its end (a reader that looks now and then
    // may have missed its final figures); empty file before any ended.
    SProgress LastTransfer() const;

    // One reason per failed file (a later one for the same file replaces the earlier).
    void AddFailure(std::string_view file, std::string_view reason);
    std::vector<SFailure> Failures() const;
    // The names of files that were handled (backed up, or restored) in this run, in order.
    void AddDone(std::string_view file);
    std::vector<std::string> DoneFiles() const;

private:
    void Changed();

    mutable std::mutex m_lock;
    std::string m_strLog;
    int m_nResult = 0;
    SProgress m_progress;
    SProgress m_last; // the most recent transfer as it stood when it ended
    std::vector<SFailure> m_failures;
    std::vector<std::string> m_done;

    // Kept apart from m_lock: a waiter never holds the log's own lock.
    mutable std::mutex m_signalLock;
    mutable std::condition_variable m_changed;
    std::uint64_t m_uVersion = 0;
};

// The report of the run on the calling thread, or nullptr.
COperationReport* ThreadReport();

// Installs a report for the calling thread for the guard's lifetime.
class CThreadReportScope {
public:
    explicit CThreadReportScope(COperationReport* report);
    ~CThreadReportScope();
    CThreadReportScope(const CThreadReportScope&) = delete;
    CThreadReportScope& operator=(const CThreadReportScope&) = delete;

private:
    COperationReport* m_previous;
};

} // namespace yunxia
