#pragma once
// What a forget deletes of the repository besides the forgotten snapshots, and the order that
// keeps every kept backup restorable when it is cut off anywhere: first the snapshots (and the
// other kinds' forgotten backups), in a session of their own; then, in the next session, the
// packs that no kept snapshot names.
#include "ops/ForgetPlan.h"
#include "ops/SnapshotCatalog.h"

#include <set>
#include <string>
#include <vector>

#include "ops/MailDrop.h"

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

// A pack that the kept snapshots use only in small part: a pack of its live chunks alone, with
// the same id, is sent and seen in the mailbox before the old one is deleted, so a restore finds
// the chunks under that id all along (the newest mail of an id that opens is the one taken).
struct SRepack {
    SRepoMail m_old;
    std::vector<ChunkId> m_live; // the chunks kept snapshots take from it, sorted
};
struct SRepacked {
    SRepoHeader m_old;
    Sha256Digest m_newSha {}; // of the pack sent in its place
    std::uint64_t m_uSaved = 0; // stored bytes it no longer holds
};

// The packs of this mode that kept snapshots name but take at most half the chunks of that
// every snapshot read took from them, or whose live chunks (at most a page each) fill less
// than half of their payload. Whether to rewrite one is decided once it is read. The snapshots
// are read again from the session the view was read from, one at a time; per pack only its
// chunks' ids are kept. False with the reason when the session broke off.
bool PlanRepack(IBackupMailbox& session, const SCatalog& catalog, const SForgetPlan& forget, const SRepoView& view, bool sealed,
                std::vector<SRepack>& plan, std::string& reason);

// Each planned pack found again in the opened session, read, and when its dead chunks take
// more stored bytes than its live ones (sending those costs less than keeping the rest), a pack
// of the live ones sent through drop. False with the reason when the session or a send failed.
bool RewritePacks(IBackupMailbox& session, IMailDrop& drop, const std::string& mailbox, const std::vector<SRepack>& plan,
                  const std::vector<CRepoKey>& keys, std::vector<SRepacked>& sent, std::string& reason);

// In a fresh session (not yet opened): the old pack mails of those rewritten whose new pack is in
// the mailbox now, deleted; confirmed counts them. False with the reason when the deletion did
// not, or maybe not wholly, happen.
bool DeleteRepacked(IBackupMailbox& session, std::uint32_t qq, const std::vector<SRepacked>& sent, std::size_t& confirmed,
                    std::string& reason);

// The pack mails of plan found again in a fresh scan of the mailbox (numbers change once a
// POP3 session ended): those with the same file, id, key and payload digest. With keys (a
// sealed forget), only those that open with them: a mail that does not is not ours to delete.
bool FindPackMails(IBackupMailbox& session, const SCatalog& fresh, const std::vector<SRepoMail>& packs,
                   const std::vector<CRepoKey>* keys, std::vector<int>& numbers, std::string& reason);

} // namespace yunxia
