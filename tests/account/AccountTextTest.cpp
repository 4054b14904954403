#include "account/AccountText.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

TEST(AccountTextTest, EncodesEveryByteOfTheGbkFormButTheSafeOnes)
{
    const struct {
        const char* value;
        const char* encoded;
    } cases[] = {
        { "Az09-_.", "Az09-_." },
        { "a&b=c", "a%26b%3Dc" },
        { "# %+/?@~*'", "%23%20%25%2B%2F%3F%40%7E%2A%27" },
        { "密码", "%C3%DC%C2%EB" },
        { "\x01\x7f", "%01%7F" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeQueryValue(c.value), std::string(c.encoded)) << c.value;
    // An emoji has no GBK form.
    EXPECT_FALSE(EncodeQueryValue("a\xF0\x9F\x98\x80"));
}

TEST(AccountTextTest, AnswerCountsUpToTheLimitAndTheFirstNul)
{
    EXPECT_EQ(AnswerText("tarok and more", 5), "tarok");
    EXPECT_EQ(AnswerText(std::string("tar\0ok", 6), 100), "tar");
    EXPECT_EQ(AnswerText("\xC4\xE3\xBA\xC3", 100), "你好");
    // A character cut by the limit, and bytes that are not GBK, become U+FFFD.
    EXPECT_EQ(AnswerText("ok\xC4\xE3\xBA\xC3", 5), "ok你\xEF\xBF\xBD");
    EXPECT_EQ(AnswerText("a\xFF" "b", 100), "a\xEF\xBF\xBD" "b");
}

} // namespace
} // namespace yunxia
