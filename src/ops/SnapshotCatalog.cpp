// A snapshot is complete when every pack it names has a mail that may hold it; whether the
// pack opens is for check --read-data and the restore to find.
#include "ops/SnapshotCatalog.h"

#include "platform/Cancellation.h"
#include "volumes/BackupSelector.h"
#include "volumes/SealKey.h"

#include <algorithm>
#include <set>

namespace yunxia {

namespace {

// Turns the headers of incremental snapshots into checked facts by reading each snapshot's mail,
// and settles from them the status, size and needed mails of every backup entry. ResolveSnapshots
// opens the keys, reads the snapshots and records their facts in the view, then makes a second
// pass over the entries using those facts. ForEachResolved relies on that filled view to read
// chosen snapshots again and hand over their contents. Both go through one loop that orders
// parents before children and stops when the mailbox breaks off or the operation is cancelled.
constexpr const char* kCancelled = "操作已取消";

// Per file and mode by claimed sequence: a parent claims a lower one than each of its children.
void ParentsFirst(std::vector<SRepoMail>& mails)
{
    std::stable_sort(mails.begin(), mails.end(), [](const SRepoMail& a, const SRepoMail& b) {
        const SRepoHeader& x = a.m_header;
        const SRepoHeader& y = b.m_header;
        if (x.m_strFile != y.m_strFile)
            return x.m_strFile < y.m_strFile;
        // When exactly one of the two is sealed, the plain one sorts first. The two modes never
        // interleave, so sequences are compared only within one mode.
        if (x.IsSealed() != y.IsSealed())
            return y.IsSealed();
        return x.m_uSequence < y.m_uSequence;
    });
}

std::vector<RepoId> DistinctPacks(const SSnapshot& snapshot)
{
    // The snapshot lists a pack per chunk, so runs are collapsed before sorting to keep the list
    // short: A A B B A becomes A B A, then A B once sorted and made unique.
    std::vector<RepoId> packs;
    for (const RepoId& pack : snapshot.m_packs)
        if (packs.empty() || packs.back() != pack)
            packs.push_back(pack);
    std::sort(packs.begin(), packs.end());
    packs.erase(std::unique(packs.begin(), packs.end()), packs.end());
    return packs;
}

// Each of mails read, parents first, and handed to take with what it gave (null with why when
// it did not resolve). False with the reason when the mailbox broke off, the operation was
// cancelled or take said so (and why).
using ReadOutcome = std::function<bool(const SRepoMail&, const SSnapshot*, const std::string& why, int parent, std::string& reason)>;
bool ReadParentsFirst(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoView& view, std::vector<SRepoMail> mails,
                      const ReadOutcome& take, std::string& reason)
{
    ParentsFirst(mails);
    // The reader is given the view's own fact map by pointer. During ResolveSnapshots that map
    // grows as the loop runs, so a parent's facts are already in it when its child is read.
    CSnapshotReader reader(session, catalog, view.m_keys, &view.m_snapshots);
    for (const SRepoMail& mail : mails) {
        std::string why;
        int parent = 0;
        const SSnapshot* snapshot = reader.Read(mail, why, parent);
        // Tested before take sees the result: a read cut short by a lost connection or a cancel
        // must not be recorded as a damaged snapshot.
        if (!session.IsUsable() || IsThreadCancelled()) {
            reason = session.IsUsable() ? kCancelled : session.FailureReason();
            return false;
        }
        if (!take(mail, snapshot, why, parent, reason))
            return false;
    }
    return true;
}

const SRepoMail* MailOf(const CRepoCatalog& catalog, int message)
{
    const auto& mails = catalog.Mails();
    auto it = std::find_if(mails.begin(), mails.end(), [message](const SRepoMail& mail) { return mail.m_nMessage == message; });
    return it == mails.end() ? nullptr : &*it;
}

} // namespace

std::vector<int> SRepoView::Chain(int n) const
{
    std::vector<int> chain;
    // Follows recorded parents until one is 0 or has no facts. With 9 built on 7 and 7 on 4, which
    // stands alone, Chain(9) gives 7, 4 and Chain(4) gives nothing.
    for (auto it = m_snapshots.find(n); it != m_snapshots.end() && it->second.m_nParent != 0;
         it = m_snapshots.find(it->second.m_nParent))
        chain.push_back(it->second.m_nParent);
    return chain;
}

const SSnapshotFacts* SRepoView::Resolved(int n) const
{
    auto it = m_snapshots.find(n);
    return it == m_snapshots.end() || !it->second.m_bResolved ? nullptr : &it->second;
}

std::vector<SRepoMail> PackMailsFor(const CRepoCatalog& catalog, const SRepoHeader& snapshot, const RepoId& pack)
{
    std::vector<SRepoMail> mails = catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, pack);
    // The keys are optional values and two empty ones compare equal, which is how a plain snapshot
    // keeps just the plain mails.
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
    std::vector<SRepoMail> readable;
    for (SBackupEntry& entry : catalog.m_backups) {
        const SRepoMail* mail = IsIncrementalKind(entry.m_eKind) ? MailOf(repo, entry.m_nNewest) : nullptr;
        if (mail == nullptr)
            continue;
        // Without a passphrase the entry keeps its status; with one that opened no matching key it
        // is marked damaged here and never read.
        if (mail->m_header.IsSealed() && KeyFor(mail->m_header, view.m_keys) == nullptr) {
            if (passphrase.empty())
                continue; // what the headers tell is all that can be told
            entry.m_eStatus = EBackupStatus::Damaged;
            entry.m_strProblem = std::string(kSealFailureReason);
            continue;
        }
        readable.push_back(*mail);
    }
    const bool read = ReadParentsFirst(session, repo, view, std::move(readable),
                                       [&view](const SRepoMail& mail, const SSnapshot* snapshot, const std::string& why, int parent,
                                               std::string&) {
        // The facts are created even when the snapshot failed, so the second pass can find the
        // reason and mark the entry. Returning true lets the remaining snapshots still be read.
        SSnapshotFacts& facts = view.m_snapshots[mail.m_nMessage];
        facts.m_bResolved = snapshot != nullptr;
        if (snapshot == nullptr) {
            facts.m_strWhy = why;
            return true;
        }
        facts.m_nParent = parent;
        facts.m_uFileSize = snapshot->m_uFileSize;
        facts.m_packs = DistinctPacks(*snapshot);
        return true;
    }, reason);
    if (!read)
        return false;

    // A mail without a recorded size counts as 0 bytes.
    auto sizeOf = [&](int n) { auto it = catalog.m_repoSizes.find(n); return it == catalog.m_repoSizes.end() ? 0 : it->second; };
    for (SBackupEntry& entry : catalog.m_backups) {
        const auto told = IsIncrementalKind(entry.m_eKind) ? view.m_snapshots.find(entry.m_nNewest) : view.m_snapshots.end();
        if (told == view.m_snapshots.end())
            continue;
        const SSnapshotFacts& facts = told->second;
        if (!facts.m_bResolved) {
            entry.m_eStatus = EBackupStatus::Damaged;
            entry.m_strProblem = facts.m_strWhy;
            continue;
        }
        const SRepoHeader& h = MailOf(repo, entry.m_nNewest)->m_header;
        entry.m_uFileSize = facts.m_uFileSize;
        // A set, because chain, packs and key may name the same mail, whose bytes must count once.
        std::set<int> needs;
        for (int link : view.Chain(entry.m_nNewest))
            needs.insert(link);
        for (const RepoId& pack : facts.m_packs) {
            const std::vector<SRepoMail> held = PackMailsFor(repo, h, pack);
            // Only a complete entry is downgraded, so the first missing pack stays the one named
            // and an earlier problem is not overwritten.
            if (held.empty() && entry.m_eStatus == EBackupStatus::Complete) {
                entry.m_eStatus = EBackupStatus::Incomplete;
                entry.m_strProblem = "缺少数据包 " + RepoIdText(pack).substr(0, 8);
            }
            // Every claiming copy is needed, not just one, since the headers cannot tell which
            // will open.
            for (const SRepoMail& packMail : held)
                needs.insert(packMail.m_nMessage);
        }
        if (h.m_key)
            for (const SRepoMail& key : repo.Keys())
                if (key.m_header.m_id == *h.m_key)
                    needs.insert(key.m_nMessage);
        // Reversed to put the highest mail number first: 4, 7, 9 becomes 9, 7, 4. The snapshot's
        // own mail is not added here.
        entry.m_needs.assign(needs.rbegin(), needs.rend());
        for (int n : entry.m_needs)
            entry.m_uBytes += sizeOf(n);
    }
    return true;
}

bool ForEachResolved(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoView& view,
                     std::vector<SRepoMail> mails, const SnapshotVisitor& visit, std::string& reason)
{
    std::erase_if(mails, [&view](const SRepoMail& mail) { return view.Resolved(mail.m_nMessage) == nullptr; });
    return ReadParentsFirst(session, catalog, view, std::move(mails),
                            [&visit](const SRepoMail& mail, const SSnapshot* snapshot, const std::string& why, int, std::string& reason) {
        // Unlike the first reading, a failure here ends the whole pass, because the view had
        // promised that this snapshot resolves.
        if (snapshot == nullptr) {
            reason = "快照 " + RepoIdText(mail.m_header.m_id).substr(0, 8) + " 再次读取时无法还原：" + why;
            return false;
        }
        visit(mail, *snapshot);
        return true;
    }, reason);
}

} // namespace yunxia
