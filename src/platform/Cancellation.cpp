/*
 * Lets one thread break another out of a blocking socket call: cancelling sets a flag and shuts
 * down the descriptors registered with it, while a thread-local pointer tells code running in a
 * worker which flag applies to it.
 */
#include "platform/Cancellation.h"

#include <algorithm>
#include <sys/socket.h>

namespace yunxia {
namespace {
thread_local CCancelFlag* t_flag = nullptr;
} // namespace

void CCancelFlag::Cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled.store(true);
    for (int fd : m_fds)
        ::shutdown(fd, SHUT_RDWR);
}

void CCancelFlag::Watch(int fd)
{
    if (m_parent != nullptr)
        m_parent->Watch(fd);
    std::lock_guard lock(m_lock);
    // Listed before the flag is tested, under the lock Cancel also takes: a concurrent Cancel
    // either finds fd in the list or has already set the flag seen below.
    m_fds.push_back(fd);
    if (m_cancelled.load())
        ::shutdown(fd, SHUT_RDWR);
}

void CCancelFlag::Unwatch(int fd)
{
    if (m_parent != nullptr)
        m_parent->Unwatch(fd);
    std::lock_guard lock(m_lock);
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
}

CCancelFlag* ThreadCancelFlag() { return t_flag; }

bool IsThreadCancelled() { return t_flag != nullptr && t_flag->IsCancelled(); }

CThreadCancelScope::CThreadCancelScope(CCancelFlag* flag) : m_previous(t_flag) { t_flag = flag; }

CThreadCancelScope::~CThreadCancelScope() { t_flag = m_previous; }

} // namespace yunxia
