// A snapshot is complete when every pack it names has a mail that may hold it; whether the
// pack opens is for check --read-data and the restore to find.
#include "ops/SnapshotCatalog.h"

#include "platform/Cancellation.h"
#include "volumes/BackupSelector.h"
#include "volumes/SealKey.h"

#include <algorithm>

namespace yunxia {

std::vector<int> SRepoView::Chain(int n) const
{
    std::vector<int> chain;
    for (auto it = m_cache.m_loaded.find(n); it != m_cache.m_loaded.end() && it->second.m_nParent != 0;
         it = m_cache.m_loaded.find(it->second.m_nParent))
        chain.push_back(it->second.m_nParent);
    return chain;
}

const SSnapshot* SRepoView::Resolved(int n) const
{
    auto it = m_cache.m_loaded.find(n);
    return it == m_cache.m_loaded.end() || !it->second.m_snapshot ? nullptr : &*it->second.m_snapshot;
}

std::vector<SRepoMail> PackMailsFor(const CRepoCatalog& catalog, const SRepoHeader& snapshot, const RepoId& pack)
{
    std::vector<SRepoMail> mails = catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, pack);
    std::erase_if(mails, [&](const SRepoMail& mail) { return mail.m_header.m_key != snapshot.m_key; });
    return mails;
}

bool ResolveSnapshots(IBackupMailbox& session, const std::string& passphrase, SCatalog& catalog, SRepoView& view,
                      std::string& reason)
{
    const CRepoCatalog& repo = catalog.m_repo;
    if (!passphrase.empty() && !repo.Keys().empty()) {
        CSealKeyCache keys(passphrase);
        view.m_keys = OpenRepoKeys(session, repo, repo.Qq(), keys);
    }
    auto sizeOf = [&](int n) { auto it = catalog.m_repoSizes.find(n); return it == catalog.m_repoSizes.end() ? 0 : it->second; };
    for (SBackupEntry& entry : catalog.m_backups) {
        if (!IsIncrementalKind(entry.m_eKind))
            continue;
        const SRepoMail* mail = nullptr;
        for (const SRepoMail& candidate : repo.Mails())
            if (candidate.m_nMessage == entry.m_nNewest)
                mail = &candidate;
        if (mail == nullptr)
            continue;
        const SRepoHeader& h = mail->m_header;
        if (h.IsSealed() && KeyFor(h, view.m_keys) == nullptr) {
            if (passphrase.empty())
                continue; // what the headers tell is all that can be told
            entry.m_eStatus = EBackupStatus::Damaged;
            entry.m_strProblem = std::string(kSealFailureReason);
            continue;
        }
        std::string why;
        std::optional<SSnapshot> snapshot = LoadSnapshot(session, repo, *mail, view.m_keys, why, &view.m_cache);
        if (!session.IsUsable() || IsThreadCancelled()) {
            reason = session.IsUsable() ? "操作已取消" : session.FailureReason();
            return false;
        }
        if (!snapshot) {
            entry.m_eStatus = EBackupStatus::Damaged;
            entry.m_strProblem = why;
            continue;
        }
        entry.m_uFileSize = snapshot->m_uFileSize;
        std::set<int> needs;
        for (int link : view.Chain(mail->m_nMessage))
            needs.insert(link);
        std::vector<RepoId> packs(snapshot->m_packs);
        std::sort(packs.begin(), packs.end());
        packs.erase(std::unique(packs.begin(), packs.end()), packs.end());
        for (const RepoId& pack : packs) {
            const std::vector<SRepoMail> held = PackMailsFor(repo, h, pack);
            if (held.empty() && entry.m_eStatus == EBackupStatus::Complete) {
                entry.m_eStatus = EBackupStatus::Incomplete;
                entry.m_strProblem = "缺少数据包 " + RepoIdText(pack).substr(0, 8);
            }
            for (const SRepoMail& packMail : held)
                needs.insert(packMail.m_nMessage);
        }
        if (h.m_key)
            for (const SRepoMail& key : repo.Keys())
                if (key.m_header.m_id == *h.m_key)
                    needs.insert(key.m_nMessage);
        entry.m_needs.assign(needs.rbegin(), needs.rend());
        for (int n : entry.m_needs)
            entry.m_uBytes += sizeOf(n);
    }
    return true;
}

} // namespace yunxia
