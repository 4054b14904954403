#pragma once
// SHA-256 on a helper thread, so that hashing a whole file overlaps the caller's decoding and
// writing: Update copies the bytes and returns at once, waiting only while a few MiB are queued.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "volumes/Sha256.h"

namespace yunxia {

class CSha256Worker {
public:
    CSha256Worker();
    ~CSha256Worker();
    CSha256Worker(const CSha256Worker&) = delete;
    CSha256Worker& operator=(const CSha256Worker&) = delete;

    void Update(std::span<const unsigned char> bytes);
    // The digest of everything given so far, once the thread has hashed it; the hash starts
    // afresh afterwards.
    Sha256Digest Final();

private:
    using Block = std::vector<unsigned char>;
    void Run();
    void Post(); // m_filling goes to the thread (waits while the queue is full)

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Block> m_queue;  // blocks to hash, in order
    std::vector<Block> m_spare; // hashed blocks, for reuse
    bool m_bFinal = false;      // Final waits: hash what is queued, then report
    bool m_bStop = false;
    bool m_bDigestReady = false;
    Sha256Digest m_digest {};
    Block m_filling;            // the caller's block being filled
    CSha256 m_hash;             // the thread's
    std::thread m_thread;
};

} // namespace yunxia
