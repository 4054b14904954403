#pragma once
// The accounts in one SQLite file (WAL mode): a small pool of connections, so that reads run
// in parallel, each with its statements prepared once. The default store and the embedded one.
#include "service/AccountStore.h"

namespace yunxia {

// Opens or creates the database at path; the file (and its -wal/-shm) is made 0600 and may
// not be a symbolic link. nullptr and error set on failure.
std::unique_ptr<IAccountStore> OpenSqliteAccountStore(const std::string& path, std::string& error);

} // namespace yunxia
