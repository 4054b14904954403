#pragma once
// A few threads for work that splits into independent pieces (chunk digests and compression,
// checking a pack): the caller hands a task over and later waits for its result, in whatever
// order suits it. With no threads a task runs at once on the caller, so a one-core machine
// does the same work in the same order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace yunxia {

class CWorkerPool {
public:
    explicit CWorkerPool(unsigned threads);
    // Runs every task still queued, then joins the threads.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    template <class F> std::future<std::invoke_result_t<F&>> Submit(F task)
    {
        auto job = std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::move(task));
        auto result = job->get_future();
        Post([job] { (*job)(); });
        return result;
    }

    // Helper threads beside the calling one for CPU-bound work: one less than the usable cores,
    // at most most (0 on a single core).
    static unsigned HelpersFor(unsigned most);

private:
    void Post(std::function<void()> task);
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace yunxia
