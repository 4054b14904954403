/*
 * Turns a Basic authorization header into user and password: it checks the scheme, skips extra
 * spaces, decodes the Base64 and splits the result at a colon.
 */
#include "service/BasicAuth.h"

#include <sodium.h>
#include <vector>

namespace yunxia {

std::optional<SBasicCredentials> ParseBasicAuthorization(std::string_view header)
{
    constexpr std::string_view kScheme = "Basic ";
    if (header.size() <= kScheme.size() || header.substr(0, kScheme.size()) != kScheme)
        return std::nullopt;
    std::string_view encoded = header.substr(kScheme.size());
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    if (encoded.empty())
        return std::nullopt;
    // Decoded data is never longer than its Base64 form (4 characters give at most 3 bytes), so
    // this size suffices.
    std::vector<unsigned char> bytes(encoded.size());
    std::size_t length = 0;
    // With no end pointer passed, libsodium rejects trailing characters it cannot decode.
    if (sodium_base642bin(bytes.data(), bytes.size(), encoded.data(), encoded.size(), nullptr, &length,
            nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    std::string decoded(reinterpret_cast<const char*>(bytes.data()), length);
    // The first colon splits, so a password may contain more: "1001:a:b" gives user "1001" and
    // password "a:b".
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return SBasicCredentials { decoded.substr(0, colon), decoded.substr(colon + 1) };
}

} // namespace yunxia
