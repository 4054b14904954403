#pragma once
// The accounts in PostgreSQL (libpq): a small pool of sessions, reconnected when the server was
// lost or is no longer the primary, so that several service processes share one database,
// also through a pooler in transaction mode or a multi-host connection string.
#include "service/AccountStore.h"

#include <cstddef>

namespace yunxia {

// Connects `connections` sessions with the libpq connection string or URI conninfo and creates
// or migrates the schema. nullptr and error set when the server cannot be used.
std::unique_ptr<IAccountStore> OpenPgAccountStore(const std::string& conninfo, std::size_t connections, std::string& error);

} // namespace yunxia
