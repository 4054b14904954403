/*
 * Wraps OpenSSL's digest context for hashing in pieces, and converts bytes to and from hex. A
 * CSha256 is ready from construction, takes any number of Update calls, and is ready again after
 * Final. Digest errors end the process, while ParseHex reports bad text through its result.
 */
#include "volumes/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace yunxia {

void CSha256::SFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

// Only allocation can fail here; a hash that silently went wrong would pass damaged data.
CSha256::CSha256() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        std::abort();
}

void CSha256::Update(std::span<const unsigned char> bytes)
{
    // An empty span may carry a null pointer, so it is not passed on.
    if (!bytes.empty() && EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1)
        std::abort();
}

Sha256Digest CSha256::Final()
{
    Sha256Digest digest;
    unsigned length = 0;
    // The context is started again right after the digest is taken, because OpenSSL allows no
    // further update on a finished one.
    if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        std::abort();
    return digest;
}

Sha256Digest Sha256Of(std::span<const unsigned char> bytes)
{
    CSha256 hash;
    hash.Update(bytes);
    return hash.Final();
}

std::string HexText(std::span<const unsigned char> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The high four bits come first: 0x2f becomes "2f".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// Uppercase gives -1 too, so a byte string has one accepted spelling.
static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ParseHex(std::string_view text, std::span<unsigned char> out)
{
    // Checking the length first keeps both indexes below within the text.
    if (text.size() != out.size() * 2)
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = HexValue(text[2 * i]);
        int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "2f" gives 2 and 15, and 2 << 4 | 15 is 47.
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

} // namespace yunxia
