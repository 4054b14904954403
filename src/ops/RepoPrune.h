#pragma once
// What a forget deletes of the repository besides the forgotten snapshots, and the order that
// keeps every kept backup restorable when it is cut off anywhere: first the snapshots (and the
// other kinds' forgotten backups), in a session of their own; then, in the next session, the
// packs that no kept snapshot names.
#include "ops/ForgetPlan.h"
#include "ops/SnapshotCatalog.h"

#include <string>
#include <vector>

namespace yunxia {

// A snapshot is written relative to the one before it, back to one that stands alone: the
// policy's forgotten snapshots that a kept one is resolved through stay too (moved to m_keep,
// and listed in chained). They go once a later snapshot that stands alone is all that is kept.
void KeepChains(SForgetPlan& plan, const SRepoView& view, std::vector<const SBackupEntry*>& chained);

struct SPrunePlan {
    std::vector<SRepoMail> m_packs; // pack mails to delete after the snapshots
    std::uint64_t m_uPackBytes = 0;
};

// Kept: every snapshot that resolved and is not forgotten. Only mails of
// this mode are deleted (plain ones, or those sealed under a key the passphrase opened); packs
// newer than a file's newest snapshot belong to a backup that did not finish and stay for the
// next one to reuse. Key mails are never deleted.
SPrunePlan PlanPrune(const SCatalog& catalog, const SForgetPlan& forget, const SRepoView& view, bool sealed);

// The second step of a prune, on a session of its own (not yet opened): the pack mails found
// again and deleted, the session closed. False with the reason when they were not, or maybe
// not all, deleted.
bool DeletePacks(IBackupMailbox& session, std::uint32_t qq, const std::vector<SRepoMail>& packs,
                 const std::vector<CRepoKey>* keys, std::string& reason);

// The pack mails of plan found again in a fresh scan of the mailbox (numbers change once a
// POP3 session ended): those with the same file, id, key and payload digest. With keys (a
// sealed forget), only those that open with them: a mail that does not is not ours to delete.
bool FindPackMails(IBackupMailbox& session, const SCatalog& fresh, const std::vector<SRepoMail>& packs,
                   const std::vector<CRepoKey>* keys, std::vector<int>& numbers, std::string& reason);

} // namespace yunxia
