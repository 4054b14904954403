#include "ops/SnapshotRestore.h"

#include "ops/OperationProgress.h"
#include "platform/Cancellation.h"
#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "platform/WorkerPool.h"
#include "repo/ChunkSet.h"
#include "repo/Pack.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace yunxia {

namespace {

// Packs checked and written beside the next download: two keep the helpers busy while the
// mailbox sends, and each holds one pack's payload.
constexpr std::size_t kPacksInFlight = 2;
constexpr unsigned kMostHelpers = 3;
// Neighbouring chunks go to the file in one write of up to this much.
constexpr std::size_t kMostRun = 1u << 20;

std::string WriteFailure(int error) { return "无法写入文件：" + FileErrorText(error); }

// The temporary file, written and read back from several threads.
class CSharedFile {
public:
    explicit CSharedFile(CReplacementFile& file) : m_file(file) {}
    bool WriteAt(std::uint64_t offset, std::span<const unsigned char> bytes)
    {
        std::lock_guard lock(m_lock);
        return m_file.WriteAt(offset, bytes);
    }
    bool ReadAt(std::uint64_t offset, std::span<unsigned char> out)
    {
        std::lock_guard lock(m_lock);
        return m_file.ReadAt(offset, out);
    }
    int LastError()
    {
        std::lock_guard lock(m_lock);
        return m_file.LastError();
    }

private:
    CReplacementFile& m_file;
    std::mutex m_lock;
};

// The file's SHA-256 as it stands on disk, taken on a thread of its own from the start as far
// as every chunk is written, so that only the last stretch is left when the last pack is in.
class CWrittenFileHash {
public:
    CWrittenFileHash(CSharedFile& file, const SSnapshot& snapshot)
        : m_file(file), m_uChunkSize(snapshot.m_uChunkSize), m_uSize(snapshot.m_uFileSize),
          m_written(snapshot.m_chunks.size(), false)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CWrittenFileHash()
    {
        {
            std::lock_guard lock(m_lock);
            m_bStopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CWrittenFileHash(const CWrittenFileHash&) = delete;
    CWrittenFileHash& operator=(const CWrittenFileHash&) = delete;

    void MarkWritten(const std::vector<std::uint32_t>& indices)
    {
        {
            std::lock_guard lock(m_lock);
            for (std::uint32_t index : indices)
                m_written[index] = true;
        }
        m_changed.notify_all();
    }
    // Waits for the hash of the whole file; false when reading it back failed.
    bool Final(Sha256Digest& digest)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_bDone; });
        digest = m_digest;
        return !m_bFailed;
    }

private:
    void Run()
    {
        CSha256 hash;
        Bytes buffer(kMostRun);
        std::size_t next = 0;
        while (true) {
            std::size_t end = next;
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return m_bStopping || next == m_written.size() || m_written[next]; });
                if (m_bStopping)
                    return;
                while (end < m_written.size() && m_written[end])
                    ++end;
                if (next == m_written.size()) {
                    m_digest = hash.Final();
                    m_bDone = true;
                    break;
                }
            }
            const std::uint64_t to = std::min<std::uint64_t>(m_uSize, std::uint64_t { end } * m_uChunkSize);
            for (std::uint64_t at = std::uint64_t { next } * m_uChunkSize; at < to;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
                if (!m_file.ReadAt(at, std::span(buffer).first(n))) {
                    std::lock_guard lock(m_lock);
                    m_bFailed = m_bDone = true;
                    m_changed.notify_all();
                    return;
                }
                hash.Update(std::span(buffer).first(n));
                at += n;
            }
            next = end;
        }
        m_changed.notify_all();
    }

    CSharedFile& m_file;
    const std::uint64_t m_uChunkSize;
    const std::uint64_t m_uSize;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_written;
    Sha256Digest m_digest {};
    bool m_bStopping = false;
    bool m_bDone = false;
    bool m_bFailed = false;
    std::thread m_thread;
};

// What checking and writing one pack came to; its payload's buffer comes back for the next.
struct SPackOutcome {
    bool m_bOk = false;
    bool m_bWriteFailed = false;
    std::string m_strWhy;
    std::uint64_t m_uBytes = 0; // of the file written
    Bytes m_buffer;
};

// Checks the payload of one copy of a pack, opens it and writes every chunk the snapshot takes
// from it (indices, ascending), each checked against its id first.
SPackOutcome WritePack(Bytes payload, const SRepoMail& mail, const SSnapshot& snapshot, const CRepoKey* key,
                       const std::vector<std::uint32_t>& indices, CSharedFile& file, CWrittenFileHash& hash)
{
    SPackOutcome outcome;
    if (!CheckRepoPayload(mail, payload, outcome.m_strWhy)) {
        outcome.m_buffer = std::move(payload);
        return outcome;
    }
    std::optional<SOpenedPack> pack =
        OpenPack(std::move(payload), snapshot.m_uQQ, snapshot.m_strFile, mail.m_header.m_id, key, outcome.m_strWhy);
    if (!pack)
        return outcome;
    std::vector<ChunkId> ids;
    ids.reserve(pack->m_entries.size());
    for (const SPackEntry& entry : pack->m_entries)
        ids.push_back(entry.m_id);
    CChunkSet entries(ids);
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        entries.Insert(i);

    const CChunkIds chunkIds(key);
    Bytes run;
    run.reserve(kMostRun);
    std::uint64_t runStart = 0;
    std::vector<std::uint32_t> inRun;
    const auto flush = [&] {
        if (run.empty())
            return true;
        if (!file.WriteAt(runStart, run)) {
            outcome.m_bWriteFailed = true;
            outcome.m_strWhy = WriteFailure(file.LastError());
            return false;
        }
        outcome.m_uBytes += run.size();
        hash.MarkWritten(inRun);
        run.clear();
        inRun.clear();
        return true;
    };
    for (std::uint32_t index : indices) {
        const std::optional<std::uint32_t> at = entries.Find(snapshot.m_chunks[index]);
        const std::uint64_t offset = std::uint64_t { index } * snapshot.m_uChunkSize;
        const std::uint64_t length = std::min<std::uint64_t>(snapshot.m_uChunkSize, snapshot.m_uFileSize - offset);
        if (!at || pack->m_entries[*at].m_uRawSize != length) {
            outcome.m_strWhy = "缺少快照所需的数据块";
            break;
        }
        if (!run.empty() && (runStart + run.size() != offset || run.size() + length > kMostRun) && !flush())
            break;
        if (run.empty())
            runStart = offset;
        const SPackEntry& entry = pack->m_entries[*at];
        const std::size_t from = run.size();
        run.resize(from + length);
        const std::span<unsigned char> chunk = std::span(run).subspan(from, length);
        if (!DecompressInto(entry.m_eCodec, std::span(pack->m_plain).subspan(entry.m_uOffset, entry.m_uStoredSize), chunk)
            || chunkIds.Of(chunk) != entry.m_id) {
            outcome.m_strWhy = "数据块与它的编号不符";
            break;
        }
        inRun.push_back(index);
    }
    outcome.m_bOk = outcome.m_strWhy.empty() && flush();
    outcome.m_buffer = std::move(pack->m_plain);
    return outcome;
}

} // namespace

bool RestoreSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SSnapshot& snapshot, const CRepoKey* key,
                     const std::string& targetPath, std::string& why, std::optional<RepoId>* damagedPack)
{
    // The packs in the order the file first needs them, so the file fills from its start; and
    // every one must be there before anything is fetched: a missing one fails at once.
    std::vector<RepoId> packs;
    std::map<RepoId, std::uint32_t> ordinal;
    std::vector<std::uint32_t> packOf(snapshot.m_chunks.size());
    for (std::size_t i = 0; i < snapshot.m_packs.size(); ++i) {
        auto [it, added] = ordinal.try_emplace(snapshot.m_packs[i], static_cast<std::uint32_t>(packs.size()));
        if (added)
            packs.push_back(snapshot.m_packs[i]);
        packOf[i] = it->second;
    }
    for (const RepoId& pack : packs)
        if (catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, pack).empty()) {
            why = "缺少数据包 " + RepoIdText(pack).substr(0, 8);
            return false;
        }
    std::vector<std::vector<std::uint32_t>> indices(packs.size());
    for (std::uint32_t i = 0; i < packOf.size(); ++i)
        indices[packOf[i]].push_back(i);
    packOf = {};

    CReplacementFile target(targetPath);
    if (!target.Open()) {
        why = "无法创建临时文件：" + FileErrorText(target.LastError());
        return false;
    }
    CSharedFile file(target);
    CWrittenFileHash hash(file, snapshot);
    CWorkerPool pool(CWorkerPool::HelpersFor(kMostHelpers));

    // A pack's copies in the mailbox, tried in turn until one checks out.
    struct SFlight {
        std::size_t m_uPack = 0;
        std::vector<SRepoMail> m_copies;
        std::size_t m_uCopy = 0;
        std::string m_strWhy;
        std::future<SPackOutcome> m_outcome;
    };
    std::deque<SFlight> flights;
    Bytes buffer;
    std::uint64_t done = 0;
    const auto damaged = [&](const SFlight& flight) {
        why = "数据包 " + RepoIdText(packs[flight.m_uPack]).substr(0, 8) + " 损坏（" + flight.m_strWhy + "）";
        if (damagedPack != nullptr && !flight.m_strWhy.empty())
            *damagedPack = packs[flight.m_uPack];
        return false;
    };
    // Fetches the next usable copy of the flight's pack and hands it to a helper.
    const auto launch = [&](SFlight& flight) {
        for (; flight.m_uCopy < flight.m_copies.size(); ++flight.m_uCopy) {
            if (IsThreadCancelled() || !session.IsUsable()) {
                why = session.IsUsable() ? "" : session.FailureReason();
                return false;
            }
            const SRepoMail& mail = flight.m_copies[flight.m_uCopy];
            if (mail.m_header.IsSealed() != (key != nullptr) || (key && *mail.m_header.m_key != key->Id()))
                continue;
            if (!ReceiveRepoPayload(session, mail, buffer, flight.m_strWhy))
                continue;
            flight.m_outcome = pool.Submit([&, payload = std::move(buffer), mail, index = flight.m_uPack]() mutable {
                return WritePack(std::move(payload), mail, snapshot, key, indices[index], file, hash);
            });
            buffer = Bytes();
            return true;
        }
        if (IsThreadCancelled() || !session.IsUsable()) {
            why = session.IsUsable() ? "" : session.FailureReason();
            return false;
        }
        return damaged(flight);
    };
    // Waits for the oldest flight; a copy that failed its checks gives way to the next copy.
    const auto land = [&]() {
        while (true) {
            SFlight& flight = flights.front();
            SPackOutcome outcome = flight.m_outcome.get();
            buffer = std::move(outcome.m_buffer);
            if (outcome.m_bOk) {
                done += outcome.m_uBytes;
                ReportProgress(snapshot.m_strFile, false, done, snapshot.m_uFileSize);
                flights.pop_front();
                return true;
            }
            if (outcome.m_bWriteFailed) {
                why = outcome.m_strWhy;
                return false;
            }
            flight.m_strWhy = outcome.m_strWhy;
            ++flight.m_uCopy;
            if (!launch(flight))
                return false;
        }
    };
    // Whatever is still being written must end before the file goes away.
    const auto drain = [&]() {
        for (SFlight& flight : flights)
            if (flight.m_outcome.valid())
                flight.m_outcome.wait();
        return false;
    };

    for (std::size_t p = 0; p < packs.size(); ++p) {
        if (flights.size() == kPacksInFlight && !land())
            return drain();
        SFlight& flight = flights.emplace_back();
        flight.m_uPack = p;
        flight.m_copies = catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, packs[p]);
        if (!launch(flight)) {
            flights.pop_back();
            return drain();
        }
    }
    while (!flights.empty())
        if (!land())
            return drain();

    // The chunks checked one by one; the whole file is checked as it will stand.
    Sha256Digest digest {};
    if (!hash.Final(digest)) {
        why = WriteFailure(file.LastError());
        return false;
    }
    if (digest != snapshot.m_fileSha) {
        why = "恢复出的文件的 SHA-256 与快照不符";
        return false;
    }
    if (IsThreadCancelled())
        return false;
    if (!target.Commit()) {
        why = WriteFailure(target.LastError());
        return false;
    }
    return true;
}

} // namespace yunxia
