#pragma once
// Packs that a restore or a check on this machine found in the mailbox but damaged: their bytes
// fail their digest or seal. Headers alone cannot tell a backup so, and a backup that named
// such a pack again would make every later snapshot fail too; the next backup here sends
// their chunks again instead. Only a hint: a machine without it still backs up and restores
// (the restore then falls back past the damaged pack).
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "repo/RepoHeader.h"

namespace yunxia {

// (file, pack id) pairs.
using DamagedPacks = std::set<std::pair<std::string, RepoId>>;

// The list kept for qq under cacheHome ("" = none kept): empty when there is none or it
// cannot be read; lines that do not parse are ignored.
DamagedPacks ReadDamagedPacks(const std::string& cacheHome, std::uint32_t qq);

// Adds packs to the list, replacing the file whole; false when it cannot be written.
bool NoteDamagedPacks(const std::string& cacheHome, std::uint32_t qq, const DamagedPacks& packs);

} // namespace yunxia
