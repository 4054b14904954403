/*
 * Turns a passphrase and stored parameters into a key with Argon2id, and wipes keys and
 * passphrases from memory when their owners end. The same passphrase, salt and limits give the
 * same key, so the parameters from NewSealParams must be kept for unsealing.
 */
#include "volumes/SealKey.h"

#include <sodium/crypto_pwhash.h>
#include <sodium/randombytes.h>
#include <sodium/utils.h>

#include "volumes/Sodium.h"

namespace yunxia {

SSealParams NewSealParams()
{
    EnsureSodium();
    SSealParams params;
    // Only the salt is fresh; the cost limits keep the defaults of SSealParams.
    randombytes_buf(params.m_salt.data(), params.m_salt.size());
    return params;
}

std::optional<CSealKey> CSealKey::Derive(std::string_view passphrase, const SSealParams& params, std::string& error)
{
    if (passphrase.empty()) {
        error = "备份口令为空";
        return std::nullopt;
    }
    if (!EnsureSodium()) {
        error = "加密库无法启动";
        return std::nullopt;
    }
    CSealKey key;
    if (crypto_pwhash(key.m_key.data(), key.m_key.size(), passphrase.data(), passphrase.size(), params.m_salt.data(),
                      params.m_uOpsLimit, static_cast<std::size_t>(params.m_uMemLimit), crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        error = "无法由备份口令生成密钥（内存不足或参数无效）";
        return std::nullopt;
    }
    return key;
}

CSealKey::~CSealKey() { sodium_memzero(m_key.data(), m_key.size()); }

// Moving copies the key's bytes, so the source is wiped to leave one copy.
CSealKey::CSealKey(CSealKey&& other) noexcept : m_key(other.m_key)
{
    sodium_memzero(other.m_key.data(), other.m_key.size());
}

CSealKey& CSealKey::operator=(CSealKey&& other) noexcept
{
    // Without this test, assigning a key to itself would erase it.
    if (this != &other) {
        m_key = other.m_key;
        sodium_memzero(other.m_key.data(), other.m_key.size());
    }
    return *this;
}

CPassphrase::CPassphrase(std::string_view text)
{
    // Reserved up front so the text is never reallocated, which would leave a copy behind.
    m_strText.reserve(text.size() + 1);
    m_strText.assign(text);
}

CPassphrase::~CPassphrase()
{
    // Must happen here, before the string's own destructor releases the buffer.
    if (!m_strText.empty())
        sodium_memzero(m_strText.data(), m_strText.size());
}

} // namespace yunxia
