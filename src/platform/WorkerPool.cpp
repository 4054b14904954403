/*
 * Runs posted tasks on a fixed set of threads that share one queue, first in, first out. Post adds
 * a task and wakes one thread; Run takes it out under the lock and executes it.
 */
#include "platform/WorkerPool.h"

#include "platform/UsableCores.h"

#include <algorithm>

namespace yunxia {

CWorkerPool::CWorkerPool(unsigned threads)
{
    // A thread may enter Run before this loop ends; m_threads is declared last, so the lock,
    // condition and queue already exist.
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Run(); });
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard lock(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

unsigned CWorkerPool::HelpersFor(unsigned most) { return std::min(most, UsableCores() - 1); }

void CWorkerPool::Post(std::function<void()> task)
{
    if (m_threads.empty()) {
        task();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void CWorkerPool::Run()
{
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_bStopping || !m_tasks.empty(); });
            // Stopping alone does not end a thread: it leaves only once the queue is empty, so
            // tasks queued before destruction still run.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The lock is released by now, so tasks run in parallel and may post others.
        task();
    }
}

} // namespace yunxia
