#pragma once
// Reading a backup whole and checking it as a restore would, without writing anything.
#include "ops/BackupCatalog.h"

#include <string>

namespace yunxia {

class CSealKeyCache;
class IBackupMailbox;

// Retrieves every mail of a complete backup and checks it: a written mail's attachment decodes,
// a set's volumes match their digests and the whole file's (plain) or open with the key (sealed;
// keys nullptr: it cannot be opened). False with the reason otherwise.
bool VerifyBackup(IBackupMailbox& mailbox, const SBackupEntry& backup, CSealKeyCache* keys, std::string& reason);

} // namespace yunxia
