#include "service/AccountStore.h"

#include "platform/Settings.h"
#include "service/PgAccountStore.h"
#include "service/SqliteAccountStore.h"

namespace yunxia {

std::unique_ptr<IAccountStore> OpenAccountStore(const std::string& spec, std::string& error)
{
    const bool uri = spec.starts_with("postgresql://") || spec.starts_with("postgres://");
    // A libpq key=value string always holds "=", which a file name of ours never needs.
    const bool keyValue = !spec.starts_with("sqlite:") && spec.find('=') != std::string::npos;
    if (uri || keyValue)
        return OpenPgAccountStore(spec, settings::AccountDbPool(), error);
    return OpenSqliteAccountStore(spec.starts_with("sqlite:") ? spec.substr(7) : spec, error);
}

} // namespace yunxia
