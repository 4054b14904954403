// A pack is judged the way a restore takes it: the newest of its mails that opens. Every pack
// the snapshots name is read first, one at a time, keeping only the ids of the chunks that
// open; then the snapshots are read again one at a time and their chunks looked up there.
#include "ops/SnapshotCheck.h"

#include "platform/Cancellation.h"
#include "repo/Pack.h"

#include <algorithm>
#include <tuple>

namespace yunxia {

namespace {

struct SPackState {
    const SRepoMail* m_pSnapshot = nullptr; // a snapshot that names it: whose mails and key it takes
    std::string m_strWhy; // why chunks of it cannot be had; empty when it opened whole
    std::vector<ChunkId> m_chunks; // those that decompress to their id, sorted
};

using PackKey = std::tuple<std::string, RepoId, std::optional<RepoId>>; // file, pack, key

std::string PackName(const RepoId& pack)
{
    return "数据包 " + RepoIdText(pack).substr(0, 8);
}

// The newest mail of the pack that opens, its chunks checked.
void ReadPack(IBackupMailbox& session, const CRepoCatalog& repo, const SRepoView& view, const RepoId& pack, SPackState& state)
{
    const SRepoHeader& snapshot = state.m_pSnapshot->m_header;
    const CRepoKey* key = KeyFor(snapshot, view.m_keys);
    const CChunkIds ids(key);
    state.m_strWhy = "缺少" + PackName(pack);
    for (const SRepoMail& packMail : PackMailsFor(repo, snapshot, pack)) {
        if (IsThreadCancelled() || !session.IsUsable())
            return;
        Bytes payload;
        std::string why;
        std::optional<SOpenedPack> opened;
        if (FetchRepoPayload(session, packMail, payload, why))
            opened = OpenPack(std::move(payload), repo.Qq(), snapshot.m_strFile, pack, key, why);
        if (!opened) {
            state.m_strWhy = PackName(pack) + " 损坏（" + why + "）";
            continue;
        }
        state.m_strWhy.clear();
        std::size_t bad = 0;
        for (const SPackEntry& chunk : opened->m_entries)
            if (opened->Chunk(chunk, ids))
                state.m_chunks.push_back(chunk.m_id);
            else
                ++bad;
        std::sort(state.m_chunks.begin(), state.m_chunks.end());
        if (bad != 0)
            state.m_strWhy = PackName(pack) + " 中有 " + std::to_string(bad) + " 个数据块损坏";
        return;
    }
}

} // namespace

bool CheckSnapshotData(IBackupMailbox& session, const SCatalog& catalog, const SRepoView& view, bool sealed,
                       std::map<int, std::string>& problems, DamagedPacks& damaged, std::string& reason)
{
    const CRepoCatalog& repo = catalog.m_repo;
    std::vector<SRepoMail> snapshots;
    for (const SBackupEntry& entry : catalog.m_backups) {
        if (!IsIncrementalKind(entry.m_eKind) || IsSealedKind(entry.m_eKind) != sealed || view.Resolved(entry.m_nNewest) == nullptr)
            continue;
        for (const SRepoMail& mail : repo.Mails())
            if (mail.m_nMessage == entry.m_nNewest)
                snapshots.push_back(mail);
    }
    std::map<PackKey, SPackState> packs;
    for (const SRepoMail& mail : snapshots)
        for (const RepoId& pack : view.Resolved(mail.m_nMessage)->m_packs)
            packs.try_emplace({ mail.m_header.m_strFile, pack, mail.m_header.m_key }).first->second.m_pSnapshot = &mail;
    for (auto& [key, state] : packs) {
        const RepoId& pack = std::get<1>(key);
        ReadPack(session, repo, view, pack, state);
        if (!session.IsUsable() || IsThreadCancelled()) {
            reason = session.IsUsable() ? "操作已取消" : session.FailureReason();
            return false;
        }
        if (!state.m_strWhy.empty() && !PackMailsFor(repo, state.m_pSnapshot->m_header, pack).empty())
            damaged.emplace(std::get<0>(key), pack);
    }
    return ForEachResolved(session, repo, view, snapshots, [&](const SRepoMail& mail, const SSnapshot& snapshot) {
        std::string problem;
        std::uint64_t missing = 0;
        auto state = packs.end();
        for (std::size_t i = 0; i < snapshot.m_chunks.size(); ++i) {
            if (i == 0 || snapshot.m_packs[i] != snapshot.m_packs[i - 1])
                state = packs.find({ mail.m_header.m_strFile, snapshot.m_packs[i], mail.m_header.m_key });
            if (state == packs.end()) { // not named when it was first read: nothing of it was read
                ++missing;
                if (problem.empty())
                    problem = "缺少" + PackName(snapshot.m_packs[i]);
                continue;
            }
            const std::vector<ChunkId>& chunks = state->second.m_chunks;
            if (std::binary_search(chunks.begin(), chunks.end(), snapshot.m_chunks[i]))
                continue;
            ++missing;
            if (problem.empty())
                problem = state->second.m_strWhy; // empty: the pack opened whole but lacks the chunk
        }
        if (missing != 0)
            problems[mail.m_nMessage] = problem.empty() ? "快照中的 " + std::to_string(missing) + " 个数据块在数据包中找不到"
                                                        : problem;
    }, reason);
}

} // namespace yunxia
