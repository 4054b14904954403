/*
 * Pins down the three ways ParseDecimal reads a number from text: the strict form used by default,
 * Canonical and Leading. Each test runs a table of texts with their expected values, where nullopt
 * means the text is refused, then tries single texts against other integer types. The strict and
 * canonical forms refuse a value that does not fit the type; Leading takes the number at the front
 * of the text and wraps or saturates it instead.
 */
#include "platform/Decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace yunxia {
namespace {

using std::nullopt;

// Leading zeros are fine here, so "007" is 7, but a sign, a space or a trailing letter refuses the
// whole text.
TEST(Decimal, StrictTakesDigitsOnlyAndTheWholeRangeOfTheType)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        { "0", 0u }, { "42", 42u }, { "007", 7u }, { "4294967295", 4294967295u },
        { "4294967296", nullopt }, { "99999999999999999999999", nullopt },
        { "", nullopt }, { "-1", nullopt }, { "+1", nullopt }, { " 1", nullopt }, { "1 ", nullopt },
        { "12a", nullopt }, { "20MB", nullopt }, { "1e3", nullopt }, { "0x10", nullopt }, { "-", nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal<std::uint32_t>(c.text), c.value) << '"' << c.text << '"';

    EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    // One above the 64-bit maximum, so the overflow has to be noticed while the digits are being
    // added up.
    EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551616"), nullopt);
    // Cut down to 16 bits, 65536 would become 0; it must be refused instead.
    EXPECT_EQ(ParseDecimal<std::uint16_t>("65536"), nullopt);
}

// The lowest value's magnitude is one more than the highest value, so INT64_MIN cannot be read as
// a positive int64_t and then negated.
TEST(Decimal, StrictTakesOneMinusForSignedTypes)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        { "-1294967296", -1294967296 }, { "-0", 0 }, { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", nullopt },
        { "-9223372036854775809", nullopt }, { "--5", nullopt }, { "+5", nullopt }, { "-", nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal<std::int64_t>(c.text), c.value) << c.text;
    EXPECT_EQ(ParseDecimal<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseDecimal<std::int32_t>("2147483648"), nullopt);
}

// Refuses the spare zeros and the "-0" that the strict form accepts, so two different texts can
// never stand for the same value.
TEST(Decimal, CanonicalHasOneSpellingPerValue)
{
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        { "0", 0 }, { "10", 10 }, { "-7", -7 }, { "-2147483648", INT32_MIN },
        { "00", nullopt }, { "07", nullopt }, { "-0", nullopt }, { "-07", nullopt }, { "", nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal<std::int32_t>(c.text, EDecimalForm::Canonical), c.value) << c.text;
    EXPECT_EQ(ParseDecimal<std::uint64_t>("-1", EDecimalForm::Canonical), nullopt);
}

// Skips leading white space, takes one sign and stops at the first character that is no digit.
// Wrapping adds or removes 4294967296: -1294967296 becomes 3000000000, and 4294967297 becomes 1.
// "- 5" fails because the digits must follow the sign directly.
TEST(Decimal, LeadingReadsLikeAFormattedStreamRead)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        { "3", 3u }, { "12ab", 12u }, { " \t\r\n42", 42u }, { "+8", 8u }, { "7 12", 7u },
        // Into an unsigned 32-bit field a negative or too large value wraps.
        { "-1294967296", 3000000000u }, { "-1", 4294967295u }, { "4294967297", 1u },
        { "x", nullopt }, { "", nullopt }, { "- 5", nullopt }, { "+", nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal<std::uint32_t>(c.text, EDecimalForm::Leading), c.value) << '"' << c.text << '"';
    // Beyond 64 bits the magnitude saturates instead of wrapping around.
    EXPECT_EQ(ParseDecimal<std::int64_t>("123456789012345678901234567890", EDecimalForm::Leading), INT64_MAX);
    EXPECT_EQ(ParseDecimal<std::int64_t>("-123456789012345678901234567890", EDecimalForm::Leading), INT64_MIN);
    EXPECT_EQ(ParseDecimal<std::int64_t>("-12 OK", EDecimalForm::Leading), -12);
}

} // namespace
} // namespace yunxia
