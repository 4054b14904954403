#include "service/AccountStore.h"

#include "service/PgAccountStore.h"
#include "service/SqliteAccountStore.h"

namespace yunxia {

std::unique_ptr<IAccountStore> OpenAccountStore(const std::string& location, std::size_t pool, std::string& error)
{
    const bool uri = location.starts_with("postgresql://") || location.starts_with("postgres://");
    // A libpq key=value string always holds "=", which a file name of ours never needs.
    const bool keyValue = !location.starts_with("sqlite:") && location.find('=') != std::string::npos;
    if (uri || keyValue)
        return OpenPgAccountStore(location, pool, error);
    return OpenSqliteAccountStore(location.starts_with("sqlite:") ? location.substr(7) : location, error);
}

} // namespace yunxia
