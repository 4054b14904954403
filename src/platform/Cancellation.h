#pragma once
// Stopping an operation safely: the worker checks the flag between steps, and sockets it
// opens are registered so that a cancel shuts them down and unblocks any waiting call.
#include <atomic>
#include <mutex>
#include <vector>

namespace yunxia {

class CCancelFlag {
public:
    // With a parent: a helper's flag that can stop the helper alone, while the parent's
    // Cancel still reaches the helper's sockets. The parent must outlive it.
    explicit CCancelFlag(CCancelFlag* parent = nullptr) : m_parent(parent) {}
    CCancelFlag(const CCancelFlag&) = delete;
    CCancelFlag& operator=(const CCancelFlag&) = delete;
    // Sets the flag and shuts down every watched socket. Callable from any thread.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load() || (m_parent != nullptr && m_parent->IsCancelled()); }
    // Watches a socket; when the flag is already set the socket is shut down at once.
    void Watch(int fd);
    void Unwatch(int fd);

private:
    CCancelFlag* m_parent;
    std::atomic<bool> m_cancelled { false };
    std::mutex m_lock;
    std::vector<int> m_fds;
};

// The flag of the operation running on the calling thread, or nullptr.
CCancelFlag* ThreadCancelFlag();
bool IsThreadCancelled();

// Installs a flag for the calling thread for the guard's lifetime.
class CThreadCancelScope {
public:
    explicit CThreadCancelScope(CCancelFlag* flag);
    ~CThreadCancelScope();
    CThreadCancelScope(const CThreadCancelScope&) = delete;
    CThreadCancelScope& operator=(const CThreadCancelScope&) = delete;

private:
    CCancelFlag* m_previous;
};

} // namespace yunxia
