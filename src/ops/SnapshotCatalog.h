#pragma once
// The incremental snapshots of a catalog read whole: each snapshot mail fetched (a few
// kilobytes; the one that stands alone lists every chunk), its chain resolved, and from the
// packs it names its status, its file's size and the mails it needs. Snapshots are put together
// one at a time, parents first, and only what each one tells of itself is kept, so the memory
// is that of two chunk lists whatever the number of snapshots.
#include "ops/BackupCatalog.h"
#include "ops/RepoMailbox.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace yunxia {

struct SRepoView {
    std::vector<CRepoKey> m_keys;              // the repository keys the passphrase opened
    std::map<int, SSnapshotFacts> m_snapshots; // every snapshot read, by its mail

    // The mails of the chain that snapshot mail n is resolved through, n's parent first.
    std::vector<int> Chain(int n) const;
    // What the resolved snapshot of mail n tells; null when it did not resolve.
    const SSnapshotFacts* Resolved(int n) const;
};

// The mails that claim pack id of file and belong to the snapshot's repository: plain ones for
// a plain snapshot, those sealed under its key for a sealed one.
std::vector<SRepoMail> PackMailsFor(const CRepoCatalog& catalog, const SRepoHeader& snapshot, const RepoId& pack);

// Reads every snapshot of the catalog that can be opened (plain ones, and sealed ones whose
// key the passphrase opens; without a passphrase sealed ones keep what their headers tell) and
// fills in each one's status, file size, needed mails and bytes. False with the reason only
// when the mailbox broke off.
bool ResolveSnapshots(IBackupMailbox& session, const std::string& passphrase, SCatalog& catalog, SRepoView& view,
                      std::string& reason);

// The snapshots among mails that view holds resolved, put together again from the same
// session's mails, parents before children, each handed to visit with its mail (the snapshot
// lives only during the call). False with the reason when the mailbox broke off, the operation
// was cancelled or a snapshot no longer resolves.
using SnapshotVisitor = std::function<void(const SRepoMail&, const SSnapshot&)>;
bool ForEachResolved(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoView& view,
                     std::vector<SRepoMail> mails, const SnapshotVisitor& visit, std::string& reason);

} // namespace yunxia
