#pragma once
// A backup as the catalog would list it, for tests of what is done with the list.
#include "ops/BackupCatalog.h"

namespace yunxia::test {

inline SBackupEntry CatalogEntry(const char* id, const char* file, std::time_t when, EBackupKind kind, std::vector<int> messages,
                                 EBackupStatus status = EBackupStatus::Complete)
{
    SBackupEntry entry;
    entry.m_strId = id;
    entry.m_strFile = file;
    entry.m_tTime = when;
    entry.m_eKind = kind;
    entry.m_eStatus = status;
    entry.m_messages = std::move(messages);
    entry.m_nNewest = entry.m_messages.front();
    return entry;
}

} // namespace yunxia::test
