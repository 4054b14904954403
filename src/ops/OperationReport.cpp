/*
 * Gathers what a worker says about its run under one lock and hands readers copies, so no reader
 * looks into data the worker is still changing. The free reporting functions at the end forward to
 * the calling thread's report, or drop the call when CThreadReportScope has installed none. Log
 * changes also raise a version under a second lock and wake waiters; progress, failures and done
 * files do not, so readers have to look for those themselves.
 */
#include "ops/OperationReport.h"

#include <algorithm>

namespace yunxia {

namespace {

// Each thread has its own pointer, so a helper thread started during a run reports nowhere until
// it installs a scope itself.
thread_local COperationReport* t_report = nullptr;

} // namespace

void COperationReport::Changed()
{
    {
        std::lock_guard lock(m_signalLock);
        ++m_uVersion;
    }
    // Notified after the lock is released, so a woken waiter can take it at once. The callers have
    // let go of m_lock by now as well, so the two locks are never nested.
    m_changed.notify_all();
}

void COperationReport::NotifyLogWaiters() { Changed(); }

std::uint64_t COperationReport::LogVersion() const
{
    std::lock_guard lock(m_signalLock);
    return m_uVersion;
}

std::uint64_t COperationReport::WaitForLogChange(std::uint64_t seen, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_signalLock);
    // The predicate is tested before sleeping too, so a reader that takes the version before
    // CopyLog misses nothing added in between. With seen 4 and the version already at 5, this
    // returns 5 without waiting.
    m_changed.wait_for(lock, limit, [&] { return m_uVersion != seen; });
    return m_uVersion;
}

void COperationReport::AppendLog(std::string_view text)
{
    {
        std::lock_guard lock(m_lock);
        m_strLog.append(text);
    }
    Changed();
}

void COperationReport::ReplaceLog(std::string_view text)
{
    {
        std::lock_guard lock(m_lock);
        m_strLog.assign(text);
    }
    Changed();
}

std::string COperationReport::CopyLog() const
{
    std::lock_guard lock(m_lock);
    return m_strLog;
}

void COperationReport::EndLog(int result)
{
    {
        std::lock_guard lock(m_lock);
        m_nResult = result;
        m_strLog.append(kLogEndLine);
    }
    Changed();
}

int COperationReport::Result() const
{
    std::lock_guard lock(m_lock);
    return m_nResult;
}

void COperationReport::ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total)
{
    std::lock_guard lock(m_lock);
    if (m_progress.m_strFile != file)
        m_progress.m_strFile.assign(file);
    m_progress.m_bUpload = upload;
    m_progress.m_uDone = done;
    m_progress.m_uTotal = total;
    ++m_progress.m_uSerial;
}

void COperationReport::ClearProgress()
{
    std::lock_guard lock(m_lock);
    // A second clear in a row finds the file name empty and leaves m_last alone, so the final
    // figures survive.
    if (!m_progress.m_strFile.empty())
        m_last = m_progress;
    // No transfer; the serial still grows so that a reader notices the change.
    const std::uint64_t serial = m_progress.m_uSerial + 1;
    m_progress = SProgress {};
    m_progress.m_uSerial = serial;
}

SProgress COperationReport::CurrentProgress() const
{
    std::lock_guard lock(m_lock);
    return m_progress;
}

SProgress COperationReport::LastTransfer() const
{
    std::lock_guard lock(m_lock);
    return m_last;
}

void COperationReport::AddFailure(std::string_view file, std::string_view reason)
{
    std::lock_guard lock(m_lock);
    auto same = std::find_if(m_failures.begin(), m_failures.end(), [&](const SFailure& f) { return f.m_strFile == file; });
    // A repeated file keeps its first place in the list.
    if (same != m_failures.end())
        same->m_strReason.assign(reason);
    else
        m_failures.push_back(SFailure { std::string(file), std::string(reason) });
}

std::vector<SFailure> COperationReport::Failures() const
{
    std::lock_guard lock(m_lock);
    return m_failures;
}

void COperationReport::AddDone(std::string_view file)
{
    std::lock_guard lock(m_lock);
    m_done.emplace_back(file);
}

std::vector<std::string> COperationReport::DoneFiles() const
{
    std::lock_guard lock(m_lock);
    return m_done;
}

COperationReport* ThreadReport() { return t_report; }

CThreadReportScope::CThreadReportScope(COperationReport* report)
    : m_previous(t_report)
{
    t_report = report;
}

// Puts the earlier report back, so scopes may nest if they end in reverse order on the thread that
// made them.
CThreadReportScope::~CThreadReportScope() { t_report = m_previous; }

// The fronts the jobs write through.

void AppendLog(std::string_view text)
{
    if (COperationReport* report = ThreadReport())
        report->AppendLog(text);
}

bool HasEndMarker(std::string_view log) { return log.find(kLogEndMarker) != std::string_view::npos; }

void ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total)
{
    if (COperationReport* report = ThreadReport())
        report->ReportProgress(file, upload, done, total);
}

void ClearProgress()
{
    if (COperationReport* report = ThreadReport())
        report->ClearProgress();
}

void AddFailure(std::string_view file, std::string_view reason)
{
    if (COperationReport* report = ThreadReport())
        report->AddFailure(file, reason);
}

void AddDone(std::string_view file)
{
    if (COperationReport* report = ThreadReport())
        report->AddDone(file);
}

} // namespace yunxia
