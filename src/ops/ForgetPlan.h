#pragma once
// Which backups a forget keeps and which it deletes, and the deleting.
#include "ops/BackupCatalog.h"
#include "ops/RetentionPolicy.h"

#include <string>
#include <vector>

class CPop3Session;

namespace yunxia {

struct SForgetPlan {
    std::vector<const SBackupEntry*> m_keep;   // per the policy, newest first
    std::vector<const SBackupEntry*> m_remove; // newest first
    std::vector<const SBackupEntry*> m_untouched; // not this mode's kind, incomplete, damaged or undated
};

// The policy per file over the complete, dated backups of this mode's kind (sealed sets when
// sealed, else written mails and plain sets), newest first by time. A file's newest such backup
// always stays. Everything else, and every mail that is not ours, is left alone.
SForgetPlan PlanForget(const SCatalog& catalog, const SRetentionPolicy& policy, bool sealed);

// DELE of every mail of the backups, then QUIT: the server deletes them only then. When a
// DELE is refused, RSET takes back the marks and nothing is deleted. False with the reason when
// the deletion did not happen or may not have (QUIT unanswered).
bool DeleteBackups(CPop3Session& session, const std::vector<const SBackupEntry*>& backups, std::string& reason);

} // namespace yunxia
