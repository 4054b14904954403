#pragma once
// Which backups a forget keeps and which it deletes, and the deleting.
#include "ops/BackupCatalog.h"
#include "ops/RetentionPolicy.h"

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace yunxia {

class IBackupMailbox;

struct SForgetPlan {
    std::vector<const SBackupEntry*> m_keep;   // per the policy, newest first
    std::vector<const SBackupEntry*> m_remove; // newest first
    std::vector<const SBackupEntry*> m_untouched; // not this mode's kind, incomplete, damaged or undated
};

// The policy per file over the complete, dated backups of this mode's kinds (sealed sets and
// sealed snapshots when sealed, else written mails, plain sets and plain snapshots), newest
// first by time. A file's newest such backup
// always stays. Left alone: everything else, every mail that is not ours, the excluded backups
// and those dated more than a day after now (anyone can send such a mail; it must not take the
// place of a real backup).
SForgetPlan PlanForget(const SCatalog& catalog, const SRetentionPolicy& policy, bool sealed, std::time_t now,
                       const std::set<const SBackupEntry*>& excluded = {});

// Every mail of the backups deleted in one go as the mailbox allows (POP3: DELE, then QUIT, so a
// broken connection deletes nothing), and the mailbox closed. False with the reason when the
// deletion did not happen or may not have.
bool DeleteBackups(IBackupMailbox& mailbox, const std::vector<const SBackupEntry*>& backups, std::string& reason);

} // namespace yunxia
