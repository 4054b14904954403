#pragma once
// Putting a file together from a snapshot: every pack it needs fetched, every chunk checked
// against its id and written where it belongs in a temporary file beside the target, the
// whole file's SHA-256 checked, and only then the temporary file renamed over the target.
#include <optional>
#include <string>

#include "ops/RepoMailbox.h"

namespace yunxia {

// False, with the reason, when a pack is missing or damaged, a chunk is missing, the file's
// digest differs or the file cannot be written; the target is then untouched. key: the
// snapshot's key when sealed, else null. damagedPack, when given, names a pack of which every
// copy in the mailbox failed its checks.
bool RestoreSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SSnapshot& snapshot, const CRepoKey* key,
                     const std::string& targetPath, std::string& why, std::optional<RepoId>* damagedPack = nullptr);

} // namespace yunxia
