#pragma once
// The accounts in PostgreSQL (libpq): a small pool of sessions with prepared statements,
// reconnected when the server was lost, so that several service processes share one database.
#include "service/AccountStore.h"

#include <cstddef>

namespace yunxia {

// Connects `connections` sessions with the libpq connection string or URI conninfo and creates
// or migrates the schema. nullptr and error set when the server cannot be used.
std::unique_ptr<IAccountStore> OpenPgAccountStore(const std::string& conninfo, std::size_t connections, std::string& error);

} // namespace yunxia
