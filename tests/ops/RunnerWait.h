#pragma once
// Bounded waits for the operation worker.
#include "ops/OperationRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace yunxia::test {

// Joins the runner's worker within limit. A worker that does not stop cannot be left behind
// (the runner would join it again), so a hang is reported and ends the test process.
inline void JoinWithin(COperationRunner& runner, std::chrono::seconds limit)
{
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread joiner([&] {
        runner.Wait();
        done.set_value();
    });
    if (ended.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the operation did not end within " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    joiner.join();
}

} // namespace yunxia::test
