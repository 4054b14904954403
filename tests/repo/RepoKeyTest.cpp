#include "repo/RepoKey.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

TEST(RepoKey, TheKeyMailOpensOnlyWithItsPassphraseNumberAndId)
{
    std::string error;
    const SSealParams params = NewSealParams();
    const std::optional<CSealKey> right = CSealKey::Derive("passphrase", params, error);
    const std::optional<CSealKey> wrong = CSealKey::Derive("passphrasf", params, error);
    ASSERT_TRUE(right && wrong) << error;
    const CRepoKey key = CRepoKey::Generate();
    const Bytes payload = key.KeyMailPayload(123456, params, *right);

    const std::optional<SSealParams> named = KeyMailParams(payload);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, params);
    const std::optional<CRepoKey> opened = CRepoKey::OpenKeyMail(payload, 123456, key.Id(), *right);
    ASSERT_TRUE(opened);
    const Bytes page(4096, 7);
    EXPECT_EQ(opened->ChunkIdOf(page), key.ChunkIdOf(page));
    EXPECT_EQ(*opened->Open(key.Seal(page, "ad"), "ad"), page);

    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 123456, key.Id(), *wrong));
    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 654321, key.Id(), *right));
    EXPECT_FALSE(CRepoKey::OpenKeyMail(payload, 123456, NewRepoId(), *right));
}

TEST(RepoKey, OnlyTheCostsTheProgramWritesAreAccepted)
{
    std::string error;
    SSealParams params = NewSealParams();
    const std::optional<CSealKey> wrapping = CSealKey::Derive("passphrase", params, error);
    ASSERT_TRUE(wrapping) << error;
    const CRepoKey key = CRepoKey::Generate();
    struct SCost {
        std::uint64_t ops, mem;
        bool accepted;
    };
    for (const SCost& c : { SCost { 3, 32u << 20, true }, SCost { 2, 16u << 20, true }, SCost { 4, 48u << 20, true },
                            SCost { 1, 32u << 20, false }, SCost { 5, 32u << 20, false },
                            SCost { 3, 1ull << 30, false }, SCost { 3, 8u << 20, false } }) {
        SCOPED_TRACE(std::to_string(c.ops) + " / " + std::to_string(c.mem));
        params.m_uOpsLimit = c.ops;
        params.m_uMemLimit = c.mem;
        EXPECT_EQ(KeyMailParams(key.KeyMailPayload(1, params, *wrapping)).has_value(), c.accepted);
    }
    Bytes cut = key.KeyMailPayload(1, NewSealParams(), *wrapping);
    cut.pop_back();
    EXPECT_FALSE(KeyMailParams(cut));
}

} // namespace
} // namespace yunxia
