#pragma once
// Reading a backup whole and checking it as a restore would, without writing anything.
#include "ops/BackupCatalog.h"

#include <string>

class CPop3Session;

namespace yunxia {

class CSealKeyCache;

// Retrieves every mail of a complete backup and checks it: a written mail's attachment decodes,
// a set's volumes match their digests and the whole file's (plain) or open with the key (sealed;
// keys nullptr: it cannot be opened). False with the reason otherwise.
bool VerifyBackup(CPop3Session& session, const SBackupEntry& backup, CSealKeyCache* keys, std::string& reason);

} // namespace yunxia
