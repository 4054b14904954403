#pragma once
// HTTP Basic credentials: how an update proves the account it changes.
#include <optional>
#include <string>
#include <string_view>

namespace yunxia {

struct SBasicCredentials {
    std::string user;
    std::string password;
};

// Reads an Authorization header value "Basic base64(user:password)"; nullopt when it is
// absent, another scheme, or malformed.
std::optional<SBasicCredentials> ParseBasicAuthorization(std::string_view header);

} // namespace yunxia
