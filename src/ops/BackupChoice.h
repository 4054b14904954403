#pragma once
// The backups a restore was told to take instead of the newest.
#include "ops/BackupCatalog.h"
#include "ops/OperationSnapshot.h"

#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace yunxia {

struct SChosenBackups {
    std::set<int> m_messages;         // the chosen backups' mails: the only ones the restore looks at
    std::set<int> m_snapshots;        // the chosen snapshots' mails: the only snapshots it tries
    std::vector<std::string> m_files; // the wanted files that have a chosen backup
    // Why a file ("" for an id) has none: (file, reason).
    std::vector<std::pair<std::string, std::string>> m_failures;
};

// By id: every backup with one of the ids, whatever its file; a file none of them names is left
// out. By time: each wanted file's newest complete backup made before it. Only the kind the
// passphrase opens is taken, and without one an unsealed backup beside sealed ones only when
// unsealed backups are allowed. A snapshot brings the repository mails of its file and the key
// mails along (its chain and packs are known only once it is read).
SChosenBackups ChooseBackups(const SCatalog& catalog, const SBackupChoice& choice, const std::list<std::string>& wanted,
                             bool passphrase, EUnsealedBackups unsealed);

} // namespace yunxia
