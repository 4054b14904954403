#pragma once
// Streaming SHA-256 (libsodium), and the lowercase hex form the volume headers carry.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium/crypto_hash_sha256.h>

namespace yunxia {

using Sha256Digest = std::array<unsigned char, 32>;

class CSha256 {
public:
    CSha256();
    void Update(std::span<const unsigned char> bytes);
    // The digest of everything given so far; the hash starts afresh afterwards.
    Sha256Digest Final();

private:
    crypto_hash_sha256_state m_state;
};

Sha256Digest Sha256Of(std::span<const unsigned char> bytes);

// Lowercase hex, two digits per byte.
std::string HexText(std::span<const unsigned char> bytes);
// Exactly 2 * out.size() lowercase hex digits; false (out unspecified) otherwise.
bool ParseHex(std::string_view text, std::span<unsigned char> out);

} // namespace yunxia
