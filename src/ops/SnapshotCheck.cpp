// A pack is judged the way a restore takes it: the newest of its mails that opens.
#include "ops/SnapshotCheck.h"

#include "platform/Cancellation.h"
#include "repo/Pack.h"

#include <set>
#include <tuple>

namespace yunxia {

namespace {

struct SPackState {
    bool m_bOpened = false;
    std::string m_strWhy; // why chunks of it cannot be had; empty when it opened whole
    std::set<ChunkId> m_chunks; // those that decompress to their id
};

using PackKey = std::tuple<std::string, RepoId, std::optional<RepoId>>; // file, pack, key

} // namespace

bool CheckSnapshotData(IBackupMailbox& session, const SCatalog& catalog, const SRepoView& view, bool sealed,
                       std::map<int, std::string>& problems, DamagedPacks& damaged, std::string& reason)
{
    std::map<PackKey, SPackState> packs;
    const CRepoCatalog& repo = catalog.m_repo;
    for (const SBackupEntry& entry : catalog.m_backups) {
        if (!IsIncrementalKind(entry.m_eKind) || IsSealedKind(entry.m_eKind) != sealed)
            continue;
        const SSnapshot* snapshot = view.Resolved(entry.m_nNewest);
        const SRepoMail* mail = nullptr;
        for (const SRepoMail& candidate : repo.Mails())
            if (candidate.m_nMessage == entry.m_nNewest)
                mail = &candidate;
        if (snapshot == nullptr || mail == nullptr)
            continue;
        const CRepoKey* key = KeyFor(mail->m_header, view.m_keys);
        const CChunkIds ids(key);
        std::string problem;
        std::uint64_t missing = 0;
        for (std::size_t i = 0; i < snapshot->m_chunks.size(); ++i) {
            const PackKey packKey { entry.m_strFile, snapshot->m_packs[i], mail->m_header.m_key };
            auto [it, fresh] = packs.try_emplace(packKey);
            SPackState& state = it->second;
            if (fresh) {
                state.m_strWhy = "缺少数据包 " + RepoIdText(snapshot->m_packs[i]).substr(0, 8);
                for (const SRepoMail& packMail : PackMailsFor(repo, mail->m_header, snapshot->m_packs[i])) {
                    if (IsThreadCancelled() || !session.IsUsable())
                        break;
                    Bytes payload;
                    std::string why;
                    std::optional<SOpenedPack> opened;
                    if (FetchRepoPayload(session, packMail, payload, why))
                        opened = OpenPack(std::move(payload), repo.Qq(), entry.m_strFile, snapshot->m_packs[i], key, why);
                    if (!opened) {
                        state.m_strWhy = "数据包 " + RepoIdText(snapshot->m_packs[i]).substr(0, 8) + " 损坏（" + why + "）";
                        continue;
                    }
                    state.m_bOpened = true;
                    state.m_strWhy.clear();
                    std::size_t bad = 0;
                    for (const SPackEntry& chunk : opened->m_entries)
                        if (opened->Chunk(chunk, ids))
                            state.m_chunks.insert(chunk.m_id);
                        else
                            ++bad;
                    if (bad != 0)
                        state.m_strWhy = "数据包 " + RepoIdText(snapshot->m_packs[i]).substr(0, 8) + " 中有 " +
                            std::to_string(bad) + " 个数据块损坏";
                    break;
                }
                if (!session.IsUsable() || IsThreadCancelled()) {
                    reason = session.IsUsable() ? "操作已取消" : session.FailureReason();
                    return false;
                }
                if (!state.m_strWhy.empty() && !PackMailsFor(repo, mail->m_header, snapshot->m_packs[i]).empty())
                    damaged.emplace(entry.m_strFile, snapshot->m_packs[i]);
            }
            if (state.m_chunks.count(snapshot->m_chunks[i]) != 0)
                continue;
            ++missing;
            if (problem.empty())
                problem = state.m_strWhy; // empty: the pack opened whole but lacks the chunk
        }
        if (missing != 0)
            problems[entry.m_nNewest] = problem.empty() ? "快照中的 " + std::to_string(missing) + " 个数据块在数据包中找不到"
                                                        : problem;
    }
    return true;
}

} // namespace yunxia
