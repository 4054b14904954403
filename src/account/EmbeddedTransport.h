#pragma once
// Account requests answered in-process by the service's own handler, with the accounts in
// the user's data folder: one person needs no server.
#include "account/AccountTransport.h"

namespace yunxia {

inline constexpr const char* kEmbeddedScheme = "embedded:";

// The settings' data home ($XDG_DATA_HOME, default ~/.local/share) + /yunxia/accounts.sqlite;
// empty when no home is known.
std::string EmbeddedDatabasePath();

class CEmbeddedTransport final : public IAccountTransport {
public:
    // url is "embedded:" + script + "?" + query. Fails only when the database cannot be used.
    bool Get(const std::string& url, std::size_t limit, const std::optional<SAccountCredentials>& credentials,
        std::string& body, std::string& error) override;
};

} // namespace yunxia
