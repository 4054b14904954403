#include "ops/RepoPrune.h"

#include "repo/Pack.h"

#include <algorithm>
#include <map>
#include <set>

namespace yunxia {

namespace {

bool OfMode(const SRepoHeader& header, const SRepoView& view, bool sealed)
{
    return sealed ? header.m_key && KeyFor(header, view.m_keys) != nullptr : !header.m_key;
}

bool SamePackMail(const SRepoHeader& a, const SRepoHeader& b)
{
    return a.m_eKind == b.m_eKind && a.m_strFile == b.m_strFile && a.m_id == b.m_id && a.m_key == b.m_key &&
        a.m_payloadSha == b.m_payloadSha;
}

} // namespace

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

    std::set<std::pair<std::string, RepoId>> named;  // packs a kept snapshot names, by file
    std::map<std::string, int> newestSnapshot;       // per file: its newest snapshot mail
    for (const SRepoMail& mail : catalog.m_repo.Mails()) {
        const SRepoHeader& h = mail.m_header;
        if (h.m_eKind != ERepoKind::Snapshot)
            continue;
        newestSnapshot[h.m_strFile] = std::max(newestSnapshot[h.m_strFile], mail.m_nMessage);
        const SSnapshot* snapshot = view.Resolved(mail.m_nMessage);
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
        if (newest == newestSnapshot.end() || mail.m_nMessage > newest->second)
            continue;
        plan.m_packs.push_back(mail);
        auto size = catalog.m_repoSizes.find(mail.m_nMessage);
        plan.m_uPackBytes += size == catalog.m_repoSizes.end() ? 0 : size->second;
    }
    return plan;
}

bool FindPackMails(IBackupMailbox& session, const SCatalog& fresh, const std::vector<SRepoMail>& packs,
                   const std::vector<CRepoKey>* keys, std::vector<int>& numbers, std::string& reason)
{
    numbers.clear();
    for (const SRepoMail& mail : fresh.m_repo.Mails()) {
        const bool planned = std::any_of(packs.begin(), packs.end(),
                                         [&](const SRepoMail& pack) { return SamePackMail(pack.m_header, mail.m_header); });
        if (!planned)
            continue;
        if (keys != nullptr) {
            const CRepoKey* key = KeyFor(mail.m_header, *keys);
            Bytes payload;
            std::string why;
            const bool opens = key != nullptr && FetchRepoPayload(session, mail, payload, why) &&
                OpenPack(std::move(payload), fresh.m_repo.Qq(), mail.m_header.m_strFile, mail.m_header.m_id, key, why);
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

bool DeletePacks(IBackupMailbox& session, std::uint32_t qq, const std::vector<SRepoMail>& packs,
                 const std::vector<CRepoKey>* keys, std::string& reason)
{
    if (!session.Open()) {
        reason = session.FailureReason();
        return false;
    }
    SCatalog fresh;
    std::vector<int> numbers;
    if (!ReadCatalog(session, qq, fresh, reason) || !FindPackMails(session, fresh, packs, keys, numbers, reason)) {
        session.Close();
        return false;
    }
    return session.DeleteAndClose(numbers, reason);
}

} // namespace yunxia
