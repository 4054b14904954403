#pragma once
// The incremental snapshots of a catalog read whole: each snapshot mail fetched (a few
// kilobytes; the one that stands alone lists every chunk), its chain resolved, and from the
// packs it names its status, its file's size and the mails it needs.
#include "ops/BackupCatalog.h"
#include "ops/RepoMailbox.h"

#include <set>
#include <string>
#include <vector>

namespace yunxia {

struct SRepoView {
    std::vector<CRepoKey> m_keys; // the repository keys the passphrase opened
    SSnapshotCache m_cache;       // every snapshot read, by its mail

    // The mails of the chain that snapshot mail n is resolved through, n's parent first.
    std::vector<int> Chain(int n) const;
    // The resolved snapshot of mail n; null when it did not resolve.
    const SSnapshot* Resolved(int n) const;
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

} // namespace yunxia
