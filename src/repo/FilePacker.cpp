/*
 * Turns a file into finished packs through a pipeline: Run reads batches in order, Prepare works
 * on them in helper threads, Place takes them back in file order and fills the open pack, and
 * Close queues it for Next. The caller loops over Next and Recycle, then asks Result for the
 * lists. m_lock guards the queue, the spare payloads and the flags, with m_changed signalling each
 * change of state; the chunk and pack lists belong to the packing thread until m_bEnded is set.
 */
#include "repo/FilePacker.h"

#include "platform/WorkerPool.h"
#include "repo/Pack.h"
#include "repo/Snapshot.h"

#include <algorithm>

namespace yunxia {

namespace {

// 512 KiB of the file per batch: big enough that handing it over costs nothing, small enough
// that a few in flight stay a few MiB.
constexpr std::size_t kBatchChunks = 128;
// Digests and compression take a fraction of the time sending does; more helpers only cost memory.
constexpr unsigned kMostHelpers = 3;
// Room in a pack for one more table entry, with some to spare.
constexpr std::uint64_t kEntryRoom = 64;

// Reads exactly out.size() bytes unless the file ends first; false on a read error.
bool ReadFull(IByteSource& source, std::span<unsigned char> out, std::size_t& got)
{
    // A source may give fewer bytes than asked, so reading goes on until the span is full; a read
    // of 0 bytes counts as the end of the file.
    got = 0;
    while (got < out.size()) {
        std::size_t n = 0;
        if (!source.Read(out.data() + got, out.size() - got, n))
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

// Rounds up, so a short last chunk counts: 4097 bytes in chunks of 4096 give 2, and an empty file
// gives 0.
std::size_t ChunkCountOf(std::uint64_t size) { return static_cast<std::size_t>((size + kChunkSize - 1) / kChunkSize); }

} // namespace

struct CFilePacker::SBatch {
    Bytes m_raw;    // the file's bytes
    Bytes m_stored; // the new chunks as a pack stores them
    struct SChunk {
        ChunkId m_id {};
        std::optional<RepoId> m_known;
        ECodec m_eCodec = ECodec::Raw;
        std::uint32_t m_uRawSize = 0;
        std::size_t m_uOffset = 0; // of its stored bytes
        std::size_t m_uStoredSize = 0;
    };
    std::vector<SChunk> m_chunks;
};

struct CFilePacker::SOpenPack {
    SOpenPack(std::uint64_t budget, Bytes buffer) : m_writer(NewRepoId(), static_cast<std::size_t>(budget), std::move(buffer)) {}
    CPackWriter m_writer;
};

CFilePacker::CFilePacker(IByteSource& file, SPackerSetup setup)
    : m_file(file), m_setup(std::move(setup)), m_cancel(ThreadCancelFlag()), m_added(m_chunks, ChunkCountOf(file.Size()))
{
    // The lists are a file's only part that grows with it (48 bytes a chunk): no room to spare.
    m_chunks.reserve(ChunkCountOf(file.Size()));
    m_packs.reserve(ChunkCountOf(file.Size()));
    // The thread starts last because Run uses the lists and the other members at once.
    m_thread = std::thread([this] { Run(); });
}

CFilePacker::~CFilePacker()
{
    {
        std::lock_guard lock(m_lock);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::optional<SFinishedPack> CFilePacker::Next()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_ready.empty() || m_bEnded; });
    if (m_ready.empty() || m_bFailed)
        return std::nullopt;
    SFinishedPack pack = std::move(m_ready.front());
    m_ready.pop_front();
    // Set under the same lock as the pop. Otherwise Close could see an empty queue with nobody
    // sending and queue another pack too early.
    m_bSending = true;
    lock.unlock();
    m_changed.notify_all();
    return pack;
}

bool CFilePacker::MoreComing()
{
    std::lock_guard lock(m_lock);
    return !m_bEnded || !m_ready.empty();
}

void CFilePacker::Recycle(Bytes payload)
{
    {
        std::lock_guard lock(m_lock);
        m_bSending = false;
        // One spare is enough, as one pack is filled at a time; a further payload is freed on
        // return.
        if (m_spare.empty())
            m_spare.push_back(std::move(payload));
    }
    m_changed.notify_all();
}

bool CFilePacker::Result(std::vector<ChunkId>& chunks, std::vector<RepoId>& packs, Sha256Digest& whole, std::string& reason)
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_bEnded; });
    // Packs still queued also make this false, with an empty reason: the lists would name packs
    // the caller never took.
    if (m_bFailed || !m_ready.empty()) {
        reason = m_bFailed ? m_strFailure : "";
        return false;
    }
    chunks = std::move(m_chunks);
    packs = std::move(m_packs);
    whole = m_whole;
    return true;
}

void CFilePacker::Fail(std::string reason)
{
    {
        std::lock_guard lock(m_lock);
        m_bFailed = true;
        m_strFailure = std::move(reason);
        m_bEnded = true;
        // Dropping the queued pack makes Next return nothing at once instead of handing out a pack
        // of a failed run.
        m_ready.clear();
    }
    m_changed.notify_all();
}

bool CFilePacker::Prepare(SBatch& batch) const
{
    const CChunkIds ids(m_setup.m_pKey);
    // The storer lives for one batch, so its back-off starts afresh every 128 chunks and helper
    // threads share no state through it.
    CChunkStorer storer;
    for (std::size_t at = 0; at < batch.m_raw.size(); at += kChunkSize) {
        const std::span<const unsigned char> bytes =
            std::span(batch.m_raw).subspan(at, std::min<std::size_t>(kChunkSize, batch.m_raw.size() - at));
        SBatch::SChunk& chunk = batch.m_chunks.emplace_back();
        chunk.m_id = ids.Of(bytes);
        chunk.m_uRawSize = static_cast<std::uint32_t>(bytes.size());
        chunk.m_known = m_setup.m_known ? m_setup.m_known(chunk.m_id) : std::nullopt;
        if (chunk.m_known)
            continue;
        // An offset rather than a pointer, since m_stored may move as later chunks are appended. A
        // known chunk leaves its offset and stored size at 0, and Place does not use them.
        chunk.m_uOffset = batch.m_stored.size();
        chunk.m_eCodec = storer.Store(bytes, batch.m_stored);
        chunk.m_uStoredSize = batch.m_stored.size() - chunk.m_uOffset;
    }
    return true;
}

bool CFilePacker::Close()
{
    if (!m_open || m_open->m_writer.Empty())
        return true;
    SFinishedPack pack;
    pack.m_id = m_open->m_writer.Id();
    pack.m_payload = m_open->m_writer.Finish(m_setup.m_uQQ, m_setup.m_strFile, m_setup.m_pKey);
    pack.m_payloadSha = Sha256Of(pack.m_payload);
    // When Place closes the pack to make room, this is the count of bytes before the chunk that
    // did not fit; at the end of the file Run has set it to the whole size.
    pack.m_uFileDone = m_uPacked;
    m_open.reset();
    std::unique_lock lock(m_lock);
    // This pack waits while the caller sends the one before it.
    m_changed.wait(lock, [this] { return (m_ready.empty() && !m_bSending) || m_bStopping; });
    if (m_bStopping)
        return false;
    m_ready.push_back(std::move(pack));
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool CFilePacker::Place(SBatch& batch)
{
    for (const SBatch::SChunk& chunk : batch.m_chunks) {
        // Holds because every chunk but the file's last is exactly kChunkSize long: with 3 chunks
        // listed, the next one starts at 12288.
        m_uPacked = std::uint64_t { m_chunks.size() } * kChunkSize; // the bytes before this chunk
        m_chunks.push_back(chunk.m_id);
        const auto index = static_cast<std::uint32_t>(m_chunks.size() - 1);
        if (chunk.m_known) {
            m_packs.push_back(*chunk.m_known);
            continue;
        }
        if (std::optional<std::uint32_t> earlier = m_added.Find(chunk.m_id)) {
            // m_packs grows in step with m_chunks, so an index found in m_added is valid in both.
            // A repeated chunk thus points to the pack that took its first copy.
            m_packs.push_back(m_packs[*earlier]);
            continue;
        }
        // Measured before adding, so the pack still fits its budget once sealed. With a budget of
        // 100000, a plain size of 98000, 1900 stored bytes, 64 for the entry and 40 for the seal
        // make 100004, and the pack is closed first.
        if (m_open && m_open->m_writer.PlainSize() + chunk.m_uStoredSize + kEntryRoom + SealOverhead() > m_setup.m_uBudget
            && !Close())
            return false;
        if (!m_open) {
            Bytes buffer;
            {
                std::lock_guard lock(m_lock);
                if (!m_spare.empty()) {
                    buffer = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            m_open = std::make_unique<SOpenPack>(m_setup.m_uBudget, std::move(buffer));
        }
        m_open->m_writer.AddStored(chunk.m_id, chunk.m_eCodec, chunk.m_uRawSize,
                                   std::span(batch.m_stored).subspan(chunk.m_uOffset, chunk.m_uStoredSize));
        m_packs.push_back(m_open->m_writer.Id());
        // Only chunks packed in this run are inserted; ones the mailbox holds are found again
        // through m_known.
        m_added.Insert(index);
    }
    return true;
}

void CFilePacker::Run()
{
    CThreadCancelScope cancel(m_cancel);
    const unsigned helpers = CWorkerPool::HelpersFor(kMostHelpers);
    CWorkerPool pool(helpers);
    std::deque<std::future<SBatch>> pending;
    std::vector<SBatch> spare; // batches placed, whose buffers are read into again
    CSha256 whole;
    const std::uint64_t size = m_file.Size();
    std::uint64_t read = 0;
    bool atEnd = false;
    const auto stopped = [this] {
        std::lock_guard lock(m_lock);
        return m_bStopping;
    };
    while (true) {
        // At most helpers + 2 batches are in flight, which bounds memory and still leaves work
        // queued while this thread places a batch.
        while (!atEnd && pending.size() < helpers + 2) {
            if (IsThreadCancelled() || stopped())
                return Fail("");
            SBatch batch;
            if (!spare.empty()) {
                batch = std::move(spare.back());
                spare.pop_back();
                batch.m_stored.clear();
                batch.m_chunks.clear();
            }
            batch.m_raw.resize(kBatchChunks * kChunkSize);
            std::size_t got = 0;
            if (!ReadFull(m_file, batch.m_raw, got))
                return Fail(m_file.Error());
            // A short read marks the end. A file of exactly 1 MiB fills two batches, so a third
            // read is needed, which gets 0 bytes and leaves the loop without queuing a batch.
            atEnd = got < batch.m_raw.size();
            if (got == 0)
                break;
            batch.m_raw.resize(got);
            // Hashed here, in file order, before the batch is moved into the task.
            whole.Update(batch.m_raw);
            read += got;
            pending.push_back(pool.Submit([this, batch = std::move(batch)]() mutable {
                Prepare(batch);
                return std::move(batch);
            }));
        }
        if (pending.empty())
            break;
        // Waits for the oldest batch even if a later one is done: Place needs file order for its
        // indices and for m_uPacked.
        SBatch batch = pending.front().get();
        pending.pop_front();
        if (!Place(batch))
            return Fail("");
        spare.push_back(std::move(batch));
    }
    // Compared before the last Close, so a file whose length changed fails without its final pack
    // being queued; packs handed out earlier are already with the caller.
    if (read != size)
        return Fail("文件在备份中途被改动了");
    m_uPacked = read;
    if (!Close())
        return Fail("");
    // Written before m_bEnded is set under the lock, so Result, which waits for that flag, sees
    // the final digest.
    m_whole = whole.Final();
    {
        std::lock_guard lock(m_lock);
        m_bEnded = true;
    }
    m_changed.notify_all();
}

} // namespace yunxia
