/*
 * Creates, wraps and reopens a repository's random master key, and uses two keys derived from it
 * to name chunks and to seal data. Generate and OpenKeyMail fill in the id and master key, then
 * run DeriveSubkeys, without which ChunkIdOf, Seal and Open would work with zero keys. To reopen a
 * key, a caller reads the costs and salt with KeyMailParams, derives the wrapping key from them,
 * then calls OpenKeyMail. Sealed bytes are laid out as nonce, ciphertext and tag.
 */
#include "repo/RepoKey.h"

#include "volumes/Sha256.h"
#include "volumes/Sodium.h"

#include <sodium/crypto_aead_xchacha20poly1305.h>
#include <sodium/crypto_kdf.h>
#include <sodium/randombytes.h>
#include <sodium/utils.h>

#include <algorithm>
#include <cstring>

namespace yunxia {

namespace {

// The context enters both derivations: changing a letter gives other subkeys, and existing chunk
// ids and sealed mails would no longer match.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = { 'y', 'x', 'r', 'e', 'p', 'o', '0', '1' };
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::string_view kKeyMagic = "YXKY";

// Sealing and opening must build this text byte for byte alike. The number is printed as signed,
// so 4000000000 becomes -294967296; printing it unsigned would lock out existing key mails of such
// numbers.
std::string KeyMailBinding(std::uint32_t qq, const RepoId& id)
{
    return "yunxia-key 1\nqq=" + std::to_string(static_cast<std::int32_t>(qq)) + "\nkey=" + RepoIdText(id) + "\n";
}

Bytes SealWith(const unsigned char* key, std::span<const unsigned char> plain, std::string_view ad)
{
    Bytes out(kNonce + plain.size() + kTag);
    randombytes_buf(out.data(), kNonce);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonce, &length, plain.data(), plain.size(),
                                               reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                               out.data(), key);
    return out;
}

std::optional<Bytes> OpenWith(const unsigned char* key, std::span<const unsigned char> sealed, std::string_view ad)
{
    // Checked before the subtraction below, which would wrap around on short input. Exactly 40
    // bytes (nonce 24, tag 16) may pass and open to an empty plaintext.
    if (sealed.size() < kNonce + kTag)
        return std::nullopt;
    Bytes out(sealed.size() - kNonce - kTag);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed.data() + kNonce,
                                                   sealed.size() - kNonce, reinterpret_cast<const unsigned char*>(ad.data()),
                                                   ad.size(), sealed.data(), key)
        != 0)
        return std::nullopt;
    return out;
}

} // namespace

CRepoKey CRepoKey::Generate()
{
    EnsureSodium();
    CRepoKey key;
    key.m_id = NewRepoId();
    randombytes_buf(key.m_master.data(), key.m_master.size());
    key.DeriveSubkeys();
    return key;
}

void CRepoKey::DeriveSubkeys()
{
    // The ids 1 and 2 make the two subkeys differ; swapping or renumbering them would make
    // existing sealed data unreadable.
    crypto_kdf_derive_from_key(m_chunkKey.data(), m_chunkKey.size(), 1, kKdfContext, m_master.data());
    crypto_kdf_derive_from_key(m_sealKey.data(), m_sealKey.size(), 2, kKdfContext, m_master.data());
}

CRepoKey::~CRepoKey()
{
    sodium_memzero(m_master.data(), m_master.size());
    sodium_memzero(m_chunkKey.data(), m_chunkKey.size());
    sodium_memzero(m_sealKey.data(), m_sealKey.size());
}

CRepoKey::CRepoKey(CRepoKey&& other) noexcept { *this = std::move(other); }

CRepoKey& CRepoKey::operator=(CRepoKey&& other) noexcept
{
    // A self-move must skip the wiping below, or the key would erase itself. A moved-from key
    // keeps its id but holds zeroed keys.
    if (this != &other) {
        m_id = other.m_id;
        m_master = other.m_master;
        m_chunkKey = other.m_chunkKey;
        m_sealKey = other.m_sealKey;
        sodium_memzero(other.m_master.data(), other.m_master.size());
        sodium_memzero(other.m_chunkKey.data(), other.m_chunkKey.size());
        sodium_memzero(other.m_sealKey.data(), other.m_sealKey.size());
    }
    return *this;
}

ChunkId CRepoKey::ChunkIdOf(std::span<const unsigned char> chunk) const
{
    // HMAC-SHA-256 (RFC 2104) over OpenSSL's SHA-256, which uses the CPU's SHA instructions:
    // several times faster than a portable one, and every chunk of a sealed backup goes through it.
    thread_local CSha256 hash;
    // The 32-byte key is shorter than SHA-256's 64-byte block, so HMAC pads it with zeros. One
    // hasher serves both passes and later calls, so Final has to leave it ready for a new message.
    std::array<unsigned char, 64> pad {};
    std::copy(m_chunkKey.begin(), m_chunkKey.end(), pad.begin());
    for (unsigned char& b : pad)
        b ^= 0x36;
    hash.Update(pad);
    hash.Update(chunk);
    const Sha256Digest inner = hash.Final();
    // Turns the inner pad into the outer one in place: for key byte 0x01, 0x37 becomes 0x5d, which
    // is 0x01 ^ 0x5c.
    for (unsigned char& b : pad)
        b ^= 0x36 ^ 0x5c;
    hash.Update(pad);
    hash.Update(inner);
    const ChunkId id = hash.Final();
    sodium_memzero(pad.data(), pad.size());
    return id;
}

Bytes CRepoKey::Seal(Bytes plain, std::string_view additional) const
{
    const std::size_t length = plain.size();
    // 100 bytes of plaintext become 140: nonce at 0, text at 24, tag at 124. The pointers are
    // taken after both size changes, since either may move the buffer.
    plain.insert(plain.begin(), kNonce, 0);
    plain.resize(kNonce + length + kTag);
    unsigned char* nonce = plain.data();
    unsigned char* text = nonce + kNonce;
    randombytes_buf(nonce, kNonce);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(text, text + length, nullptr, text, length,
                                                        reinterpret_cast<const unsigned char*>(additional.data()),
                                                        additional.size(), nullptr, nonce, m_sealKey.data());
    return plain;
}

std::optional<Bytes> CRepoKey::Open(Bytes sealed, std::string_view additional) const
{
    if (sealed.size() < kNonce + kTag)
        return std::nullopt;
    const std::size_t length = sealed.size() - kNonce - kTag;
    unsigned char* text = sealed.data() + kNonce;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(text, nullptr, text, length, text + length,
                                                            reinterpret_cast<const unsigned char*>(additional.data()),
                                                            additional.size(), sealed.data(), m_sealKey.data())
        != 0)
        return std::nullopt;
    sealed.resize(kNonce + length);
    sealed.erase(sealed.begin(), sealed.begin() + kNonce);
    return sealed;
}

// Writes 33 readable bytes (magic 4, version 1, costs 4 and 8, salt 16), then 72 sealed ones
// (nonce 24, master key 32, tag 16). The costs and salt stay readable because the wrapping key
// cannot be derived without them.
Bytes CRepoKey::KeyMailPayload(std::uint32_t qq, const SSealParams& params, const CSealKey& wrapping) const
{
    Bytes out;
    CByteWriter w(out);
    w.Raw({ reinterpret_cast<const unsigned char*>(kKeyMagic.data()), kKeyMagic.size() });
    w.U8(1);
    w.U32(static_cast<std::uint32_t>(params.m_uOpsLimit));
    w.U64(params.m_uMemLimit);
    w.Raw(params.m_salt);
    Bytes sealed = SealWith(wrapping.Bytes(), m_master, KeyMailBinding(qq, m_id));
    w.Raw(sealed);
    return out;
}

std::optional<SSealParams> KeyMailParams(std::span<const unsigned char> payload)
{
    CByteReader r(payload);
    auto magic = r.Raw(kKeyMagic.size());
    if (r.Failed() || std::memcmp(magic.data(), kKeyMagic.data(), kKeyMagic.size()) != 0 || r.U8() != 1)
        return std::nullopt;
    SSealParams params;
    params.m_uOpsLimit = r.U32();
    params.m_uMemLimit = r.U64();
    r.Array(params.m_salt);
    // The rest must be exactly the 72 bytes of the sealed master key, so truncated or extended
    // payloads are refused before a costly derivation starts.
    if (r.Failed() || r.Left() != kNonce + 32 + kTag || !IsAcceptedSealCost(params.m_uOpsLimit, params.m_uMemLimit))
        return std::nullopt;
    return params;
}

std::optional<CRepoKey> CRepoKey::OpenKeyMail(std::span<const unsigned char> payload, std::uint32_t qq, const RepoId& id,
                                              const CSealKey& wrapping)
{
    // Repeating this check also guarantees that the 33-byte head lies within the payload, as
    // subspan requires.
    if (!KeyMailParams(payload))
        return std::nullopt;
    const std::size_t head = kKeyMagic.size() + 1 + 4 + 8 + 16;
    std::optional<Bytes> master = OpenWith(wrapping.Bytes(), payload.subspan(head), KeyMailBinding(qq, id));
    if (!master || master->size() != 32)
        return std::nullopt;
    CRepoKey key;
    key.m_id = id;
    std::copy(master->begin(), master->end(), key.m_master.begin());
    // The plaintext master key also sits in this temporary buffer, which would otherwise be freed
    // with the key still in it.
    sodium_memzero(master->data(), master->size());
    key.DeriveSubkeys();
    return key;
}

} // namespace yunxia
