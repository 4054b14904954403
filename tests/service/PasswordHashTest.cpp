// Hash strings are libsodium's crypto_pwhash_str form both ways: databases written by
// earlier versions keep working, and a hash written now verifies with libsodium too.
#include "service/PasswordHash.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace yunxia {
namespace {

TEST(PasswordHashTest, HashesAreTheFormOfLibsodiumBothWays)
{
    // sodium_init returns 1 when the library is already initialised, so any value from 0 up is
    // success.
    ASSERT_GE(sodium_init(), 0);
    char sodiumMade[crypto_pwhash_STRBYTES];
    // 19u << 20 is 19922944 bytes, or 19456 KiB, so with 2 passes this hash has the same cost as
    // the m=19456,t=2 that the last check expects of Standard.
    ASSERT_EQ(crypto_pwhash_str(sodiumMade, "密码 pw", std::string("密码 pw").size(), 2, 19u << 20), 0);
    EXPECT_TRUE(VerifyPassword(sodiumMade, "密码 pw"));
    EXPECT_FALSE(VerifyPassword(sodiumMade, "密码 pW"));

    for (EHashCost cost : { EHashCost::Standard, EHashCost::Minimum }) {
        auto ours = HashPassword("密码 pw", cost);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->rfind("$argon2id$v=19$", 0), 0u) << *ours;
        EXPECT_EQ(crypto_pwhash_str_verify(ours->c_str(), "密码 pw", std::string("密码 pw").size()), 0) << *ours;
        EXPECT_TRUE(VerifyPassword(*ours, "密码 pw"));
        EXPECT_FALSE(VerifyPassword(*ours, ""));
        EXPECT_NE(*HashPassword("密码 pw", cost), *ours) << "the salt is random";
    }
    EXPECT_NE(HashPassword("x", EHashCost::Standard)->find("$m=19456,t=2,p=1$"), std::string::npos);
}

TEST(PasswordHashTest, MalformedHashesNeverVerify)
{
    auto good = *HashPassword("pw", EHashCost::Minimum);
    // Near misses of a real hash: four characters cut off the end, four added, and the type
    // swapped. "$argon2id$" is 10 characters long, so substr(10) keeps everything from v=19 on.
    for (const std::string& bad : { std::string(), std::string("pw"), good.substr(0, good.size() - 4),
             "$argon2i$" + good.substr(10), good + "AAAA", std::string(200, '$') })
        EXPECT_FALSE(VerifyPassword(bad, "pw")) << bad;
}

} // namespace
} // namespace yunxia
