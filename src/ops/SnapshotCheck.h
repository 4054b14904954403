#pragma once
// Reading a repository whole, as a restore would, without writing anything: every pack the
// snapshots name fetched and opened, every chunk decompressed and checked against its id, and
// every snapshot's chunks found in the packs it names.
#include "ops/DamagedPacks.h"
#include "ops/SnapshotCatalog.h"

#include <map>
#include <string>

namespace yunxia {

// Per snapshot entry of catalog (by its mail) whose data is not whole: why; and the packs of
// which no copy opened whole. Only snapshots of the mode (sealed or plain) that resolved are
// read. False with the reason when the mailbox broke off.
bool CheckSnapshotData(IBackupMailbox& session, const SCatalog& catalog, const SRepoView& view, bool sealed,
                       std::map<int, std::string>& problems, DamagedPacks& damaged, std::string& reason);

} // namespace yunxia
