/*
 * Writers change the log text under g_logLock, release it, then raise a version under a second
 * lock and wake the waiters. A reader that takes LogVersion before CopyLog and waits on that
 * version misses no change: one made in between ends the wait at once.
 */
#include "ops/OperationLog.h"

#include "ops/SessionProfile.h"

#include <condition_variable>

namespace yunxia {
namespace {

// Kept apart from g_logLock: a waiter never holds the log's own lock.
struct SLogSignal {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t version = 0;
};

SLogSignal& Signal()
{
    static SLogSignal signal;
    return signal;
}

} // namespace

void NotifyLogWaiters()
{
    SLogSignal& s = Signal();
    {
        std::lock_guard lock(s.lock);
        ++s.version;
    }
    s.changed.notify_all();
}

std::uint64_t LogVersion()
{
    SLogSignal& s = Signal();
    std::lock_guard lock(s.lock);
    return s.version;
}

std::uint64_t WaitForLogChange(std::uint64_t seen, std::chrono::milliseconds limit)
{
    SLogSignal& s = Signal();
    std::unique_lock lock(s.lock);
    s.changed.wait_for(lock, limit, [&] { return s.version != seen; });
    return s.version;
}

void AppendLog(std::string_view text)
{
    {
        std::lock_guard lock(g_logLock);
        g_strOperationLog.append(text);
    }
    // Called after the block above has released g_logLock, so the two locks are never held
    // together.
    NotifyLogWaiters();
}

void ReplaceLog(std::string_view text)
{
    {
        std::lock_guard lock(g_logLock);
        g_strOperationLog.assign(text);
    }
    NotifyLogWaiters();
}

std::string CopyLog()
{
    std::lock_guard lock(g_logLock);
    return g_strOperationLog;
}

// The marker counts wherever it stands in the text, not just at the end.
bool HasEndMarker(std::string_view log) { return log.find(kLogEndMarker) != std::string_view::npos; }

} // namespace yunxia
