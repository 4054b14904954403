/*
 * Keeps one process-wide report of the running transfer, the last ended one, the failures and the
 * finished files, all under a single lock. Readers get copies, so nothing they hold changes under
 * them.
 */
#include "ops/OperationProgress.h"

#include <algorithm>
#include <mutex>

namespace yunxia {

namespace {

struct SReport {
    std::mutex lock;
    SProgress progress;
    SProgress last; // the most recent transfer as it stood when it ended
    std::vector<SFailure> failures;
    std::vector<std::string> done;
};

SReport& Report()
{
    static SReport report;
    return report;
}

// No transfer; the serial still grows so that a reader notices the change.
void ClearProgressLocked(SReport& r)
{
    // Saved first because the assignment below resets the whole struct: serial 7 becomes 8, not
    // the default.
    const std::uint64_t serial = r.progress.m_uSerial + 1;
    r.progress = SProgress {};
    r.progress.m_uSerial = serial;
}

} // namespace

void ReportProgress(std::string_view file, bool upload, std::uint64_t done, std::uint64_t total)
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    if (r.progress.m_strFile != file)
        r.progress.m_strFile.assign(file);
    r.progress.m_bUpload = upload;
    r.progress.m_uDone = done;
    r.progress.m_uTotal = total;
    ++r.progress.m_uSerial;
}

void ClearProgress()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    // With no transfer under way the name is empty, so a repeated clear does not wipe the last
    // transfer.
    if (!r.progress.m_strFile.empty())
        r.last = r.progress;
    ClearProgressLocked(r);
}

SProgress CurrentProgress()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    return r.progress;
}

SProgress LastTransfer()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    return r.last;
}

void AddFailure(std::string_view file, std::string_view reason)
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    // One entry per file: a later reason replaces the earlier one and the entry keeps its place.
    auto same = std::find_if(r.failures.begin(), r.failures.end(), [&](const SFailure& f) { return f.m_strFile == file; });
    if (same != r.failures.end())
        same->m_strReason.assign(reason);
    else
        r.failures.push_back(SFailure { std::string(file), std::string(reason) });
}

std::vector<SFailure> Failures()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    return r.failures;
}

void AddDone(std::string_view file)
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    // Unlike failures, names are not merged: a file added twice is listed twice.
    r.done.emplace_back(file);
}

std::vector<std::string> DoneFiles()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    return r.done;
}

void ResetOperationReport()
{
    SReport& r = Report();
    std::lock_guard lock(r.lock);
    // The lock is already held, and std::mutex must not be locked twice by one thread, so
    // ClearProgress cannot be called here. The serial carries on across the reset.
    ClearProgressLocked(r);
    r.last = SProgress {};
    r.failures.clear();
    r.done.clear();
}

} // namespace yunxia
