/*
 * Hashes on a second thread that is fed through a bounded queue. The caller fills m_filling
 * without the lock and Post moves it into the queue; Run hashes the blocks in order and returns
 * their buffers through m_spare. One condition variable serves both sides, so waits test their own
 * predicate and changes wake everyone. Update and Final share m_filling, so they must not run at
 * the same time.
 */
#include "volumes/Sha256Worker.h"

#include <algorithm>

namespace yunxia {

namespace {
// Blocks of 1 MiB, at most 4 queued: bounded memory, and few hand-overs.
constexpr std::size_t kBlockBytes = 1 << 20;
// With one block being filled and one being hashed, about 6 MiB are in use at most.
constexpr std::size_t kMostQueued = 4;
} // namespace

// m_thread is declared last, so the lock, queue and hash exist before Run starts using them.
CSha256Worker::CSha256Worker() : m_thread([this] { Run(); })
{
    m_filling.reserve(kBlockBytes);
}

CSha256Worker::~CSha256Worker()
{
    {
        // Run looks at the queue before the stop flag, so blocks already queued are still hashed
        // before join returns.
        std::lock_guard lock(m_lock);
        m_bStop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CSha256Worker::Post()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_queue.size() < kMostQueued; });
    m_queue.push_back(std::move(m_filling));
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        m_filling = Block();
        m_filling.reserve(kBlockBytes);
    }
    // A reused buffer still holds its old bytes; clearing drops them and keeps the room.
    m_filling.clear();
    lock.unlock();
    m_changed.notify_all();
}

void CSha256Worker::Update(std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kBlockBytes - m_filling.size());
        m_filling.insert(m_filling.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_filling.size() == kBlockBytes)
            Post();
    }
}

Sha256Digest CSha256Worker::Final()
{
    // The last block is usually partly full and must be queued before m_bFinal is set.
    if (!m_filling.empty())
        Post();
    std::unique_lock lock(m_lock);
    m_bFinal = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_bDigestReady; });
    m_bDigestReady = false;
    return m_digest;
}

void CSha256Worker::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || m_bFinal || !m_queue.empty(); });
        if (!m_queue.empty()) {
            Block block = std::move(m_queue.front());
            m_queue.pop_front();
            // Hashing runs unlocked, so the caller can queue more meanwhile; m_hash is touched by
            // this thread alone.
            lock.unlock();
            m_changed.notify_all(); // room in the queue
            m_hash.Update(block);
            lock.lock();
            m_spare.push_back(std::move(block));
            continue;
        }
        // Reached only with an empty queue, so the digest covers all blocks posted before Final.
        if (m_bFinal) {
            m_digest = m_hash.Final();
            m_bFinal = false;
            m_bDigestReady = true;
            m_changed.notify_all();
            continue;
        }
        if (m_bStop)
            return;
    }
}

} // namespace yunxia
