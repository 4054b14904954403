/*
 * Checks the repo key against libsodium called directly, so that the format is pinned by a second
 * implementation. A passphrase and the seal parameters derive a CSealKey, which wraps the master
 * key inside the key mail. The master key in turn yields subkey 1 for chunk ids and subkey 2 for
 * sealing. The key mail names its parameters in the open, because a reader needs them to derive
 * the key that opens it.
 */
#include "repo/RepoKey.h"

#include <gtest/gtest.h>
#include <sodium/crypto_aead_xchacha20poly1305.h>
#include <sodium/crypto_auth_hmacsha256.h>
#include <sodium/crypto_kdf.h>
#include <sodium/randombytes.h>

namespace yunxia {
namespace {

TEST(RepoKey, TheKeyMailOpensOnlyWithItsPassphraseNumberAndId)
{
    std::string error;
    const SSealParams params = NewSealParams();
    const std::optional<CSealKey> right = CSealKey::Derive("passphrase", params, error);
    const std::optional<CSealKey> wrong = CSealKey::Derive("passphrasf", params, error);
    // Both derivations must succeed, or the refusal of the wrong key below would prove nothing.
    ASSERT_TRUE(right && wrong) << error;
    const CRepoKey key = CRepoKey::Generate();
    const Bytes payload = key.KeyMailPayload(123456, params, *right);

    const std::optional<SSealParams> named = KeyMailParams(payload);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, params);
    const std::optional<CRepoKey> opened = CRepoKey::OpenKeyMail(payload, 123456, key.Id(), *right);
    ASSERT_TRUE(opened);
    const Bytes page(4096, 7);
    // Equal chunk ids and a seal that opens show that both subkeys came back, without comparing
    // the master key itself.
    EXPECT_EQ(opened->ChunkIdOf(page), key.ChunkIdOf(page));
    EXPECT_EQ(*opened->Open(key.Seal(page, "ad"), "ad"), page);

    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 123456, key.Id(), *wrong));
    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 654321, key.Id(), *right));
    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 123456, NewRepoId(), *right));
}

// Packs and snapshots are sealed in their own buffers and chunk ids are computed without
// libsodium; the bytes must stay what the format names (libsodium's combined form, HMAC-SHA-256)
// under the keys the key mail holds, so that sealed mailboxes written before still open.
TEST(RepoKey, SealedBytesAreTheCombinedFormUnderTheKeyMailsMasterKey)
{
    std::string error;
    const SSealParams params = NewSealParams();
    const std::optional<CSealKey> wrapping = CSealKey::Derive("passphrase", params, error);
    ASSERT_TRUE(wrapping) << error;
    const CRepoKey key = CRepoKey::Generate();
    const Bytes mail = key.KeyMailPayload(123456, params, *wrapping);
    // The master key, as the format describes the key mail.
    const std::size_t head = 4 + 1 + 4 + 8 + 16;
    // The associated data must match byte for byte, newlines included. It holds the number and the
    // key id, which is why a mail opened under another number or id fails.
    const std::string keyAd = "yunxia-key 1\nqq=123456\nkey=" + RepoIdText(key.Id()) + "\n";
    unsigned char master[32];
    unsigned long long length = 0;
    // The head is 33 bytes, the nonce the next 24, and from byte 57 on comes the ciphertext with
    // its 16-byte tag. The output buffer has room for exactly the 32-byte master key.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(master, &length, nullptr, mail.data() + head + 24, mail.size() - head - 24,
                                                         reinterpret_cast<const unsigned char*>(keyAd.data()), keyAd.size(),
                                                         mail.data() + head, wrapping->Bytes()),
              0);
    unsigned char sealKey[32];
    // The subkey number and the eight-character context both enter the derivation; changing either
    // gives another key and old seals stop opening.
    crypto_kdf_derive_from_key(sealKey, sizeof sealKey, 2, "yxrepo01", master);
    // Chunk ids: HMAC-SHA-256 under subkey 1, whatever computes it.
    unsigned char chunkKey[32];
    crypto_kdf_derive_from_key(chunkKey, sizeof chunkKey, 1, "yxrepo01", master);
    // HMAC-SHA-256 works in blocks of 64 bytes, so 63 and 64 sit on either side of a block edge,
    // and 0 covers the empty page.
    for (const std::size_t size : { 0u, 1u, 63u, 64u, 4096u }) {
        const Bytes page(size, static_cast<unsigned char>(size));
        ChunkId expected;
        crypto_auth_hmacsha256(expected.data(), page.data(), page.size(), chunkKey);
        EXPECT_EQ(key.ChunkIdOf(page), expected) << size;
    }

    const Bytes plain(100000, 9);
    const std::string ad = "yunxia-pack 1\n";
    const Bytes sealed = key.Seal(plain, ad);
    // 24 bytes of nonce in front and 16 of tag behind: 100000 bytes become 100040.
    ASSERT_EQ(sealed.size(), plain.size() + 24u + 16u);
    Bytes opened(plain.size());
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &length, nullptr, sealed.data() + 24, sealed.size() - 24,
                                                         reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                         sealed.data(), sealKey),
              0);
    EXPECT_EQ(opened, plain);

    // The other direction: bytes sealed by libsodium alone must open through CRepoKey.
    Bytes written(24 + plain.size() + 16);
    randombytes_buf(written.data(), 24);
    crypto_aead_xchacha20poly1305_ietf_encrypt(written.data() + 24, &length, plain.data(), plain.size(),
                                               reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                               written.data(), sealKey);
    EXPECT_EQ(key.Open(written, ad), plain);
    written[written.size() / 2] ^= 1;
    EXPECT_FALSE(key.Open(written, ad));
}

TEST(RepoKey, OnlyTheCostsTheProgramWritesAreAccepted)
{
    std::string error;
    SSealParams params = NewSealParams();
    // Derived once with the normal costs. KeyMailParams reads the costs without opening the mail,
    // so the loop never runs a derivation at 1 GiB.
    const std::optional<CSealKey> wrapping = CSealKey::Derive("passphrase", params, error);
    ASSERT_TRUE(wrapping) << error;
    const CRepoKey key = CRepoKey::Generate();
    struct SCost {
        std::uint64_t ops, mem;
        bool accepted;
    };
    // Operations of 2 to 4 and memory of 16 to 48 MiB pass. Each refused pair has just one value
    // out of range, so neither limit can hide behind the other.
    for (const SCost& c : { SCost { 3, 32u << 20, true }, SCost { 2, 16u << 20, true }, SCost { 4, 48u << 20, true },
                            SCost { 1, 32u << 20, false }, SCost { 5, 32u << 20, false },
                            SCost { 3, 1ull << 30, false }, SCost { 3, 8u << 20, false } }) {
        SCOPED_TRACE(std::to_string(c.ops) + " / " + std::to_string(c.mem));
        params.m_uOpsLimit = c.ops;
        params.m_uMemLimit = c.mem;
        EXPECT_EQ(KeyMailParams(key.KeyMailPayload(1, params, *wrapping)).has_value(), c.accepted);
    }
    // One byte short is refused even when the costs are acceptable.
    Bytes cut = key.KeyMailPayload(1, NewSealParams(), *wrapping);
    cut.pop_back();
    EXPECT_FALSE(KeyMailParams(cut));
}

} // namespace
} // namespace yunxia
