/*
 * Lends out connections through move-only leases. m_all owns the connections for the pool's
 * lifetime, while m_free lists those not lent out; Lease takes a pointer from m_free and the
 * lease's destructor puts it back and wakes one waiter. The pool must outlive its leases, since
 * each keeps a plain pointer to it.
 */
#pragma once
// A few database connections shared by many request threads: a thread leases one, uses it
// alone, and gives it back when the lease ends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace yunxia {

template <typename TConnection>
class CConnectionPool {
public:
    class CLease {
    public:
        CLease() = default;
        CLease(CConnectionPool* pool, TConnection* connection)
            : m_pPool(pool)
            , m_pConnection(connection)
        {
        }
        ~CLease()
        {
            if (m_pConnection != nullptr)
                m_pPool->GiveBack(m_pConnection);
        }
        // The source is emptied so that its destructor returns nothing; otherwise one connection
        // would be listed as free twice and reach two threads.
        CLease(CLease&& other) noexcept
            : m_pPool(other.m_pPool)
            , m_pConnection(other.m_pConnection)
        {
            other.m_pConnection = nullptr;
        }
        CLease& operator=(CLease&&) = delete;
        CLease(const CLease&) = delete;

        // Test this before dereferencing: a lease that timed out holds a null pointer.
        explicit operator bool() const { return m_pConnection != nullptr; }
        TConnection* operator->() const { return m_pConnection; }
        TConnection& operator*() const { return *m_pConnection; }

    private:
        CConnectionPool* m_pPool = nullptr;
        TConnection* m_pConnection = nullptr;
    };

    void Add(std::unique_ptr<TConnection> connection)
    {
        std::lock_guard lock(m_lock);
        m_free.push_back(connection.get());
        m_all.push_back(std::move(connection));
    }
    std::size_t Size() const { return m_all.size(); }

    // A connection, or an empty lease when none became free within wait.
    CLease Lease(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_lock);
        // The predicate is checked again after each wake-up, so a spurious one, or a connection
        // already taken by another thread, just continues the wait.
        if (!m_freed.wait_for(lock, wait, [this] { return !m_free.empty(); }))
            return CLease();
        // The most recently returned connection goes out first.
        TConnection* connection = m_free.back();
        m_free.pop_back();
        return CLease(this, connection);
    }

private:
    void GiveBack(TConnection* connection)
    {
        {
            std::lock_guard lock(m_lock);
            m_free.push_back(connection);
        }
        // Notified after the lock is released, so the woken thread can take it at once.
        m_freed.notify_one();
    }

    std::mutex m_lock;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<TConnection>> m_all;
    std::vector<TConnection*> m_free;
};

} // namespace yunxia
