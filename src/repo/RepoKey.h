#pragma once
// The key of a sealed repository: a random master key, kept in the mailbox in one key mail,
// wrapped by the Argon2id key of the passphrase. From it come the key of the chunk ids (so a
// provider cannot test whether a known file is in the mailbox) and the key that seals packs and
// snapshots (XChaCha20-Poly1305, with what a mail belongs to bound in as additional data).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "repo/ByteCodec.h"
#include "repo/RepoHeader.h"
#include "volumes/SealKey.h"

namespace yunxia {

using ChunkId = Sha256Digest;

class CRepoKey {
public:
    // A fresh random master key with a fresh id.
    static CRepoKey Generate();

    ~CRepoKey();
    CRepoKey(CRepoKey&& other) noexcept;
    CRepoKey& operator=(CRepoKey&& other) noexcept;
    CRepoKey(const CRepoKey&) = delete;
    CRepoKey& operator=(const CRepoKey&) = delete;

    const RepoId& Id() const { return m_id; }
    // HMAC-SHA-256 of the chunk under the chunk-id key.
    ChunkId ChunkIdOf(std::span<const unsigned char> chunk) const;
    // A random nonce, then the ciphertext and its tag, in plain's own buffer (packs are large).
    Bytes Seal(Bytes plain, std::string_view additional) const;
    // The plaintext, in sealed's own buffer; nothing when the bytes, the additional data or the
    // key differ.
    std::optional<Bytes> Open(Bytes sealed, std::string_view additional) const;

    // The key mail's payload: the costs and salt of wrapping's derivation and the master key
    // sealed under it, bound to the QQ number and this key's id.
    Bytes KeyMailPayload(std::uint32_t qq, const SSealParams& params, const CSealKey& wrapping) const;
    // The master key of a key mail; nothing when it does not open with wrapping.
    static std::optional<CRepoKey> OpenKeyMail(std::span<const unsigned char> payload, std::uint32_t qq, const RepoId& id,
                                               const CSealKey& wrapping);

private:
    CRepoKey() = default;
    RepoId m_id {};
    std::array<unsigned char, 32> m_chunkKey {};
    std::array<unsigned char, 32> m_sealKey {};
    std::array<unsigned char, 32> m_master {};
    void DeriveSubkeys();
};

// The derivation costs and salt a key mail names; nothing when it is not a key mail of ours or
// the costs are not ones the program writes (a forged mail must not burn the processor).
std::optional<SSealParams> KeyMailParams(std::span<const unsigned char> payload);

// The chunk ids of one backup: plain SHA-256 without a passphrase, keyed with one.
class CChunkIds {
public:
    explicit CChunkIds(const CRepoKey* key) : m_key(key) {}
    ChunkId Of(std::span<const unsigned char> chunk) const { return m_key ? m_key->ChunkIdOf(chunk) : Sha256Of(chunk); }

private:
    const CRepoKey* m_key;
};

} // namespace yunxia
