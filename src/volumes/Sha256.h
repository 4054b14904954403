#pragma once
// Streaming SHA-256 (OpenSSL's, which uses the CPU's SHA instructions), and the lowercase hex form the volume headers carry.
#include <array>
#include <memory>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace yunxia {

using Sha256Digest = std::array<unsigned char, 32>;

class CSha256 {
public:
    CSha256();
    void Update(std::span<const unsigned char> bytes);
    // The digest of everything given so far; the hash starts afresh afterwards.
    Sha256Digest Final();

private:
    struct SFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, SFree> m_context;
};

Sha256Digest Sha256Of(std::span<const unsigned char> bytes);

// Lowercase hex, two digits per byte.
std::string HexText(std::span<const unsigned char> bytes);
// Exactly 2 * out.size() lowercase hex digits; false (out unspecified) otherwise.
bool ParseHex(std::string_view text, std::span<unsigned char> out);

} // namespace yunxia
