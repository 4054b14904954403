#pragma once
// A counter that grows whenever the log, the progress or the report of the running operation
// changes, so that a front end can sleep until there is something new instead of polling.
#include <chrono>
#include <cstdint>

namespace yunxia {

void NotifyOperationChange();
std::uint64_t OperationChangeSerial();
// Waits until the counter differs from seen, at most timeout; returns the counter.
std::uint64_t WaitForOperationChange(std::uint64_t seen, std::chrono::milliseconds timeout);

} // namespace yunxia
