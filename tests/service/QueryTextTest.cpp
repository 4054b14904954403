/*
 * Checks the two parsers of request text by direct calls, with no service running: one reads a
 * number, the other splits a query string into decoded fields. Either must answer bad input with
 * an empty result.
 */
#include "service/QueryText.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

TEST(QueryTextTest, ReadsNumbersAsTheClientWritesThem)
{
    // A negative text is the same 32 bits read as signed: -1294967296 + 4294967296 = 3000000000.
    // The last two rows lie one past each end of the range.
    const struct {
        const char* text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        { "123457", 123457u },
        { "-1294967296", 3000000000u },
        { "3000000000", 3000000000u },
        { "0", 0u },
        { "", std::nullopt },
        { "12ab", std::nullopt },
        { "+5", std::nullopt },
        { " 5", std::nullopt },
        { "4294967296", std::nullopt },
        { "-2147483649", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseQQNumber(c.text), c.number) << c.text;
}

TEST(QueryTextTest, DecodesPercentEncodedGbkValues)
{
    // "你好" in GBK is C4 E3 BA C3.
    auto fields = ParseQuery("a=%C4%E3%BA%C3&b=x%26y%3Dz%20w&c=one+two&d=&e");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("a"), "你好");
    EXPECT_EQ(fields->at("b"), "x&y=z w");
    EXPECT_EQ(fields->at("c"), "one two");
    EXPECT_EQ(fields->at("d"), "");
    EXPECT_EQ(fields->at("e"), "");
    EXPECT_EQ(fields->size(), 5u);
}

TEST(QueryTextTest, RefusesBrokenQueries)
{
    // In order: an escape cut short, a digit that is not hex, a repeated name, and bytes that are
    // no GBK character.
    for (const char* query : { "a=%4", "a=%G1", "a=1&a=2", "a=%FF%FF" })
        EXPECT_FALSE(ParseQuery(query)) << query;
}

} // namespace
} // namespace yunxia
