/*
 * Decides which packs a forget makes useless, deletes them, and replaces packs that are mostly
 * dead with smaller ones under the same id. Plans are drawn from the catalog, the view and the
 * forget plan's list of removals, so chained snapshots must have been moved out of that list
 * first. Planned mails are found again by header fields, because message numbers do not outlast a
 * session. A rewrite runs in three steps: plan, send the replacements, then delete old mails in a
 * later session once their replacements are seen there.
 */
#include "ops/RepoPrune.h"

#include "ops/RepoMailSend.h"
#include "repo/ChunkSet.h"
#include "repo/Pack.h"

#include <algorithm>
#include <map>
#include <set>

namespace yunxia {

namespace {

// A pack sealed under a key that was not opened belongs to neither mode, so neither a plain nor a
// sealed run touches it.
bool OfMode(const SRepoHeader& header, const SRepoView& view, bool sealed)
{
    return sealed ? header.m_key && KeyFor(header, view.m_keys) != nullptr : !header.m_key;
}

// Identity of a pack mail across sessions. The digest tells a rewritten pack from the old one, as
// both carry the same file, id and key; the message number is left out.
bool SamePackMail(const SRepoHeader& a, const SRepoHeader& b)
{
    return a.m_eKind == b.m_eKind && a.m_strFile == b.m_strFile && a.m_id == b.m_id && a.m_key == b.m_key &&
        a.m_payloadSha == b.m_payloadSha;
}

// The binary search needs m_live sorted, as PlanRepack leaves it.
bool IsLive(const SRepack& repack, const ChunkId& chunk)
{
    return std::binary_search(repack.m_live.begin(), repack.m_live.end(), chunk);
}

} // namespace

// With 14 kept and resolved through 12 and 10, both of which the policy removes, both move back to
// the kept ones. Entries moved here are not followed further, so the view's chain has to list
// every link by itself.
void KeepChains(SForgetPlan& plan, const SRepoView& view, std::vector<const SBackupEntry*>& chained)
{
    std::set<int> needed;
    for (const SBackupEntry* kept : plan.m_keep)
        if (IsIncrementalKind(kept->m_eKind))
            for (int link : view.Chain(kept->m_nNewest))
                needed.insert(link);
    auto newestFirst = [](const SBackupEntry* a, const SBackupEntry* b) { return a->m_nNewest > b->m_nNewest; };
    for (auto it = plan.m_remove.begin(); it != plan.m_remove.end();) {
        if (IsIncrementalKind((*it)->m_eKind) && needed.count((*it)->m_nNewest) != 0) {
            chained.push_back(*it);
            // Inserting at the upper bound keeps m_keep newest first, provided it came in that
            // order. It happens before the erase, after which the iterator no longer points at
            // this entry.
            plan.m_keep.insert(std::upper_bound(plan.m_keep.begin(), plan.m_keep.end(), *it, newestFirst), *it);
            it = plan.m_remove.erase(it);
        } else {
            ++it;
        }
    }
}

SPrunePlan PlanPrune(const SCatalog& catalog, const SForgetPlan& forget, const SRepoView& view, bool sealed)
{
    SPrunePlan plan;
    std::set<int> forgotten;
    for (const SBackupEntry* backup : forget.m_remove)
        if (IsIncrementalKind(backup->m_eKind))
            forgotten.insert(backup->m_nNewest);

    // The file is part of the key, so a pack id named for one file does not protect a pack of
    // another.
    std::set<std::pair<std::string, RepoId>> named;  // packs a kept snapshot names, by file
    std::map<std::string, int> newestSnapshot;       // per file: its newest snapshot mail
    for (const SRepoMail& mail : catalog.m_repo.Mails()) {
        const SRepoHeader& h = mail.m_header;
        if (h.m_eKind != ERepoKind::Snapshot)
            continue;
        // Taken before the checks below, so forgotten and unresolved snapshots count too. A file's
        // first entry starts at 0, below any message number.
        newestSnapshot[h.m_strFile] = std::max(newestSnapshot[h.m_strFile], mail.m_nMessage);
        const SSnapshotFacts* snapshot = view.Resolved(mail.m_nMessage);
        if (snapshot == nullptr || forgotten.count(mail.m_nMessage) != 0)
            continue;
        for (const RepoId& pack : snapshot->m_packs)
            named.emplace(h.m_strFile, pack);
    }
    // Without any snapshot of a file nothing tells which of its packs a backup still needs.
    for (const SRepoMail& mail : catalog.m_repo.Mails()) {
        const SRepoHeader& h = mail.m_header;
        if (h.m_eKind != ERepoKind::Pack || !OfMode(h, view, sealed) || named.count({ h.m_strFile, h.m_id }) != 0)
            continue;
        auto newest = newestSnapshot.find(h.m_strFile);
        // With the newest snapshot at mail 20, an unnamed pack at 18 is planned for deletion and
        // one at 23 stays.
        if (newest == newestSnapshot.end() || mail.m_nMessage > newest->second)
            continue;
        plan.m_packs.push_back(mail);
        auto size = catalog.m_repoSizes.find(mail.m_nMessage);
        // A mail of unknown size is still deleted but adds 0, so the total can be too low.
        plan.m_uPackBytes += size == catalog.m_repoSizes.end() ? 0 : size->second;
    }
    return plan;
}

bool FindPackMails(IBackupMailbox& session, const SCatalog& fresh, const std::vector<SRepoMail>& packs,
                   const std::vector<CRepoKey>* keys, std::vector<int>& numbers, std::string& reason)
{
    numbers.clear();
    for (const SRepoMail& mail : fresh.m_repo.Mails()) {
        // Every mail that matches is taken, so identical copies of a planned pack go together.
        const bool planned = std::any_of(packs.begin(), packs.end(),
                                         [&](const SRepoMail& pack) { return SamePackMail(pack.m_header, mail.m_header); });
        if (!planned)
            continue;
        if (keys != nullptr) {
            const CRepoKey* key = KeyFor(mail.m_header, *keys);
            Bytes payload;
            std::string why;
            // Matching headers are not enough here: the payload must pass its digest and open as a
            // pack under the named key.
            const bool opens = key != nullptr && FetchRepoPayload(session, mail, payload, why) &&
                OpenPack(std::move(payload), fresh.m_repo.Qq(), mail.m_header.m_strFile, mail.m_header.m_id, key, why);
            // Checked before the result is used, since a lost connection says nothing about
            // whether the mail opens.
            if (!session.IsUsable()) {
                reason = session.FailureReason();
                return false;
            }
            if (!opens)
                continue;
        }
        numbers.push_back(mail.m_nMessage);
    }
    return true;
}

// Scan, match and deletion share one session, because the numbers found hold only there.
bool DeletePacks(IBackupMailbox& session, std::uint32_t qq, const std::vector<SRepoMail>& packs,
                 const std::vector<CRepoKey>* keys, std::string& reason)
{
    if (!session.Open()) {
        reason = session.FailureReason();
        return false;
    }
    SCatalog fresh;
    std::vector<int> numbers;
    // On failure the session is closed with no deletion asked for, so a partial list is never
    // acted on.
    if (!ReadCatalog(session, qq, fresh, reason) || !FindPackMails(session, fresh, packs, keys, numbers, reason)) {
        session.Close();
        return false;
    }
    return session.DeleteAndClose(numbers, reason);
}

// Forgotten snapshots are read as well: their chunks make up the total against which the live ones
// are weighed.
bool PlanRepack(IBackupMailbox& session, const SCatalog& catalog, const SForgetPlan& forget, const SRepoView& view, bool sealed,
                std::vector<SRepack>& plan, std::string& reason)
{
    plan.clear();
    std::set<int> forgotten;
    for (const SBackupEntry* backup : forget.m_remove)
        if (IsIncrementalKind(backup->m_eKind))
            forgotten.insert(backup->m_nNewest);
    // Per pack the chunks any snapshot read takes from it, each once, and which of them a kept
    // one takes: a few dozen bytes a chunk, where the snapshots' lists are read one at a time.
    struct SPackUse {
        std::vector<ChunkId> m_ids;
        std::vector<bool> m_live;
        // Built over m_ids and filled with positions in it, so m_ids must be declared first and an
        // id appended before its position is inserted.
        CChunkSet m_index { m_ids };
        std::size_t m_uLive = 0;
    };
    using PackKey = std::pair<std::string, RepoId>;
    // Map nodes stay where they are, which keeps the use pointer below valid while other packs are
    // added.
    std::map<PackKey, SPackUse> uses;
    std::vector<SRepoMail> snapshots;
    for (const SRepoMail& mail : catalog.m_repo.Mails())
        if (mail.m_header.m_eKind == ERepoKind::Snapshot)
            snapshots.push_back(mail);
    const bool read = ForEachResolved(session, catalog.m_repo, view, std::move(snapshots), [&](const SRepoMail& mail, const SSnapshot& snapshot) {
        const bool kept = forgotten.count(mail.m_nMessage) == 0;
        SPackUse* use = nullptr;
        for (std::size_t i = 0; i < snapshot.m_chunks.size(); ++i) {
            // Neighbouring chunks often share a pack, so the map is searched only when the pack
            // changes. On the first chunk use is null, and the index before it is not read.
            if (use == nullptr || snapshot.m_packs[i] != snapshot.m_packs[i - 1])
                use = &uses.try_emplace({ mail.m_header.m_strFile, snapshot.m_packs[i] }).first->second;
            std::optional<std::uint32_t> index = use->m_index.Find(snapshot.m_chunks[i]);
            if (!index) {
                index = static_cast<std::uint32_t>(use->m_ids.size());
                use->m_ids.push_back(snapshot.m_chunks[i]);
                use->m_live.push_back(false);
                use->m_index.Insert(*index);
            }
            // Counts a chunk once however many kept snapshots take it.
            if (kept && !use->m_live[*index]) {
                use->m_live[*index] = true;
                ++use->m_uLive;
            }
        }
    }, reason);
    if (!read)
        return false;
    std::set<PackKey> planned;
    for (const SRepoMail& mail : catalog.m_repo.Mails()) { // newest first: the claimant a restore takes
        const SRepoHeader& h = mail.m_header;
        const PackKey key { h.m_strFile, h.m_id };
        auto used = uses.find(key);
        // The insert comes last, so only a mail that passes the other tests claims the pack; older
        // mails of the same file and id are then skipped. Packs without live chunks are not
        // rewritten.
        if (h.m_eKind != ERepoKind::Pack || !OfMode(h, view, sealed) || used == uses.end() || used->second.m_uLive == 0 ||
            !planned.insert(key).second)
            continue;
        const SPackUse& use = used->second;
        // With 8 chunks used in all, 4 live ones qualify (8 <= 8) and 5 do not (10 <= 8 fails).
        const bool fewChunks = use.m_uLive * 2 <= use.m_ids.size();
        // Catches packs filled with chunks that no snapshot read takes, which the count above
        // cannot see. The product is formed in 64 bits.
        const bool littleRoom = use.m_uLive * std::uint64_t { kChunkSize } * 2 < h.m_uPayloadSize;
        const auto& mails = catalog.m_repo.Mails();
        // The mail counts itself, so more than one means another mail has the same file, id and
        // key.
        const bool copies = std::count_if(mails.begin(), mails.end(), [&](const SRepoMail& other) {
            return other.m_header.m_eKind == ERepoKind::Pack && other.m_header.m_strFile == h.m_strFile &&
                other.m_header.m_id == h.m_id && other.m_header.m_key == h.m_key;
        }) > 1; // a rewrite cut off before the old mail went
        if (!fewChunks && !littleRoom && !copies)
            continue;
        SRepack repack { mail, {} };
        repack.m_live.reserve(use.m_uLive);
        for (std::size_t i = 0; i < use.m_ids.size(); ++i)
            if (use.m_live[i])
                repack.m_live.push_back(use.m_ids[i]);
        // Sorted for the binary search in IsLive and for std::includes in RewritePacks.
        std::sort(repack.m_live.begin(), repack.m_live.end());
        plan.push_back(std::move(repack));
    }
    return true;
}

// Packs sent before a failure stay listed in sent even when false is returned.
bool RewritePacks(IBackupMailbox& session, IMailDrop& drop, const std::string& mailbox, const std::vector<SRepack>& plan,
                  const std::vector<CRepoKey>& keys, std::vector<SRepacked>& sent, std::string& reason)
{
    SCatalog fresh;
    // An empty plan has no front element to take the account from, so 0 is passed.
    if (!ReadCatalog(session, plan.empty() ? 0 : plan.front().m_old.m_header.m_uQQ, fresh, reason))
        return false;
    for (const SRepack& repack : plan) {
        const SRepoHeader& old = repack.m_old.m_header;
        const SRepoMail* mail = nullptr;
        for (const SRepoMail& candidate : fresh.m_repo.Mails())
            if (mail == nullptr && SamePackMail(candidate.m_header, old))
                mail = &candidate;
        const CRepoKey* key = KeyFor(old, keys);
        // A pack gone from the mailbox, or sealed under a key not at hand, is left out without
        // failing the run.
        if (mail == nullptr || (old.m_key && key == nullptr))
            continue;
        Bytes payload;
        std::string why;
        std::optional<SOpenedPack> opened;
        if (FetchRepoPayload(session, *mail, payload, why))
            opened = OpenPack(std::move(payload), old.m_uQQ, old.m_strFile, old.m_id, key, why);
        if (!session.IsUsable()) {
            reason = session.FailureReason();
            return false;
        }
        if (!opened)
            continue; // not a pack a restore could take: nothing to keep of it here
        std::uint64_t liveBytes = 0, deadBytes = 0;
        std::set<ChunkId> held;
        for (const SPackEntry& entry : opened->m_entries) {
            (IsLive(repack, entry.m_id) ? liveBytes : deadBytes) += entry.m_uStoredSize;
            held.insert(entry.m_id);
        }
        // The final decision, in stored bytes: 300 live and 300 dead keeps the pack, 300 live and
        // 400 dead rewrites it and saves 400.
        if (deadBytes <= liveBytes) {
            // Kept as it is; older mails of the same pack go when this one holds all they are needed for.
            const bool holdsAll = std::includes(held.begin(), held.end(), repack.m_live.begin(), repack.m_live.end()) &&
                std::all_of(opened->m_entries.begin(), opened->m_entries.end(), [&](const SPackEntry& entry) {
                    return !IsLive(repack, entry.m_id) || opened->Chunk(entry, CChunkIds(key)).has_value();
                });
            for (const SRepoMail& other : fresh.m_repo.Mails())
                if (holdsAll && &other != mail && other.m_header.m_eKind == ERepoKind::Pack && other.m_header.m_strFile == old.m_strFile &&
                    other.m_header.m_id == old.m_id && other.m_header.m_key == old.m_key && other.m_header.m_payloadSha != old.m_payloadSha)
                    sent.push_back({ other.m_header, old.m_payloadSha, other.m_header.m_uPayloadSize });
            continue;
        }
        const CChunkIds ids(key);
        // The old id is reused, so snapshots that name this pack need no change.
        CPackWriter writer(old.m_id, static_cast<std::size_t>(liveBytes));
        std::set<ChunkId> added;
        bool whole = true;
        for (const SPackEntry& entry : opened->m_entries) {
            // A chunk listed twice in the old pack is written once.
            if (!IsLive(repack, entry.m_id) || !added.insert(entry.m_id).second)
                continue;
            std::optional<Bytes> chunk = opened->Chunk(entry, ids);
            if (!chunk) {
                whole = false; // a damaged chunk: the old pack stays as it is, for check to name
                break;
            }
            writer.Add(entry.m_id, *chunk);
        }
        // With no live chunk in the pack there is nothing to send.
        if (!whole || writer.Empty())
            continue;
        const Bytes fresh_payload = writer.Finish(old.m_uQQ, old.m_strFile, key);
        SRepoHeader header;
        header.m_eKind = ERepoKind::Pack;
        header.m_uQQ = old.m_uQQ;
        header.m_strFile = old.m_strFile;
        header.m_id = old.m_id;
        header.m_key = old.m_key;
        std::uint64_t composed = 0;
        if (!SendRepoMail(drop, mailbox, header, fresh_payload, "", composed, reason))
            return false;
        // Listed only after the send succeeded; the digest is how DeleteRepacked recognises the
        // new mail.
        sent.push_back({ old, Sha256Of(fresh_payload), deadBytes });
    }
    return true;
}

bool DeleteRepacked(IBackupMailbox& session, std::uint32_t qq, const std::vector<SRepacked>& sent, std::size_t& confirmed,
                    std::string& reason)
{
    confirmed = 0;
    if (!session.Open()) {
        reason = session.FailureReason();
        return false;
    }
    SCatalog fresh;
    if (!ReadCatalog(session, qq, fresh, reason)) {
        session.Close();
        return false;
    }
    std::vector<int> numbers;
    for (const SRepacked& repacked : sent) {
        SRepoHeader replacement = repacked.m_old;
        // Only the digest is swapped. The size still belongs to the old pack, which does no harm
        // because SamePackMail ignores it.
        replacement.m_payloadSha = repacked.m_newSha;
        const auto& mails = fresh.m_repo.Mails();
        // A replacement not visible yet leaves its old mail in place: of 3 sent with 2 seen,
        // confirmed is 2 and the third pack keeps its old mail.
        if (std::none_of(mails.begin(), mails.end(), [&](const SRepoMail& m) { return SamePackMail(m.m_header, replacement); }))
            continue;
        ++confirmed;
        for (const SRepoMail& mail : mails)
            if (SamePackMail(mail.m_header, repacked.m_old))
                numbers.push_back(mail.m_nMessage);
    }
    // confirmed is set by now, so it can be above zero even when the deletion fails.
    return session.DeleteAndClose(numbers, reason);
}

} // namespace yunxia
