#pragma once
// One pass over a data file for an incremental backup. The file is read once, in order, on a
// thread of the packer's own, which also takes its SHA-256; chunk ids and compression run on
// helper threads a batch at a time; the chunks the mailbox lacks fill packs in file order, and
// each full pack is finished (table in front, sealed) and handed to the caller, who sends it
// while the next one fills. A few batches and one finished pack wait at most, and a pack is
// handed over only once the one before it came back, so memory stays bounded (two packs)
// whatever the file's size.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mail/MailStream.h"
#include "platform/Cancellation.h"
#include "repo/ChunkSet.h"
#include "repo/RepoKey.h"

namespace yunxia {

struct SFinishedPack {
    RepoId m_id {};
    Bytes m_payload;
    Sha256Digest m_payloadSha {};
    std::uint64_t m_uFileDone = 0; // bytes of the file packed when it was closed
};

// Where the mailbox holds a chunk already: the pack's id, or nothing. Called from the helper
// threads at once: it must only read.
using KnownChunkLookup = std::function<std::optional<RepoId>(const ChunkId&)>;

struct SPackerSetup {
    std::uint32_t m_uQQ = 0;
    std::string m_strFile;
    const CRepoKey* m_pKey = nullptr; // sealed and keyed ids; plain when null
    std::uint64_t m_uBudget = 0;      // the largest pack payload
    KnownChunkLookup m_known;
};

class CFilePacker {
public:
    // Starts reading file (which must outlive the packer); the calling thread's cancel flag
    // stops it too.
    CFilePacker(IByteSource& file, SPackerSetup setup);
    // Stops the threads: a backup cut short.
    ~CFilePacker();
    CFilePacker(const CFilePacker&) = delete;
    CFilePacker& operator=(const CFilePacker&) = delete;

    // The next finished pack, waiting for it; nothing once the file is through or packing failed.
    std::optional<SFinishedPack> Next();
    // Whether another pack may follow the ones handed out (false once packing ended with none
    // waiting).
    bool MoreComing();
    // Hands a sent pack's payload back (its memory fills a later pack); the next pack is handed
    // out only then.
    void Recycle(Bytes payload);
    // After Next gave nothing: per chunk of the file its id and its pack, and the file's
    // SHA-256. False with the reason (a read error, the file changed, the run was cancelled:
    // then empty).
    bool Result(std::vector<ChunkId>& chunks, std::vector<RepoId>& packs, Sha256Digest& whole, std::string& reason);

private:
    struct SBatch;
    void Run();
    bool Prepare(SBatch& batch) const;
    bool Place(SBatch& batch);
    bool Close(); // the pack being filled, finished and queued
    void Fail(std::string reason);

    IByteSource& m_file;
    SPackerSetup m_setup;
    CCancelFlag* m_cancel;

    // Filled by the packing thread, read by Result once it ended.
    std::vector<ChunkId> m_chunks;
    std::vector<RepoId> m_packs;
    Sha256Digest m_whole {};
    CChunkSet m_added; // chunks this run packed, indices into m_chunks
    struct SOpenPack;
    std::unique_ptr<SOpenPack> m_open;
    std::uint64_t m_uPacked = 0; // bytes of the file placed

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<SFinishedPack> m_ready;
    std::vector<Bytes> m_spare; // payloads sent, for later packs
    bool m_bSending = false;    // the caller holds a pack it has not handed back
    bool m_bEnded = false;
    bool m_bStopping = false;
    bool m_bFailed = false;
    std::string m_strFailure;
    std::thread m_thread;
};

} // namespace yunxia
