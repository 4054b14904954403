// Tasks handed to the pool come back with their results whatever order they finish in; without
// threads they run on the caller; a pool going away still runs what was queued.
#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>

namespace yunxia {
namespace {

TEST(WorkerPoolTest, EveryTaskRunsOnceAndItsResultComesBack)
{
    for (unsigned threads : { 0u, 3u }) {
        SCOPED_TRACE(threads);
        std::atomic<int> runs { 0 };
        std::vector<std::future<std::thread::id>> ran;
        std::vector<std::future<long>> squares;
        {
            CWorkerPool pool(threads);
            for (long i = 0; i < 200; ++i) {
                squares.push_back(pool.Submit([i, &runs] {
                    ++runs;
                    return i * i;
                }));
                ran.push_back(pool.Submit([] { return std::this_thread::get_id(); }));
            }
            for (long i = 0; i < 100; ++i)
                EXPECT_EQ(squares[static_cast<std::size_t>(i)].get(), i * i);
        } // the rest are waited for here
        EXPECT_EQ(runs.load(), 200);
        for (long i = 100; i < 200; ++i)
            EXPECT_EQ(squares[static_cast<std::size_t>(i)].get(), i * i);
        bool onCaller = true;
        for (auto& id : ran)
            onCaller = onCaller && id.get() == std::this_thread::get_id();
        EXPECT_EQ(onCaller, threads == 0);
    }
}

} // namespace
} // namespace yunxia
