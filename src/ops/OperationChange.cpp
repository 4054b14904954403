/*
 * One process-wide counter under a mutex, paired with a condition variable that wakes the waiters
 * after each increment.
 */
#include "ops/OperationChange.h"

#include <condition_variable>
#include <mutex>

namespace yunxia {

namespace {

struct SChange {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t serial = 0;
};

SChange& Change()
{
    static SChange change;
    return change;
}

} // namespace

void NotifyOperationChange()
{
    SChange& c = Change();
    {
        std::lock_guard lock(c.lock);
        ++c.serial;
    }
    c.changed.notify_all();
}

std::uint64_t OperationChangeSerial()
{
    SChange& c = Change();
    std::lock_guard lock(c.lock);
    return c.serial;
}

std::uint64_t WaitForOperationChange(std::uint64_t seen, std::chrono::milliseconds timeout)
{
    SChange& c = Change();
    std::unique_lock lock(c.lock);
    // The predicate is tested before sleeping, so a change made since seen was read returns at
    // once, and a spurious wake-up goes back to waiting.
    c.changed.wait_for(lock, timeout, [&] { return c.serial != seen; });
    return c.serial;
}

} // namespace yunxia
