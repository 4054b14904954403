/*
 * Checks base64 text against fixed vectors and a second encoder, and pins the decoder's stop, skip
 * and buffer rules. Enc and Dec build a new coder for each call, so table cases cannot influence
 * one another, while other tests keep one coder to look for state that leaks between calls.
 * Decoded bytes are compared together with the returned count, because the output buffer is larger
 * than the result.
 */
#include "mail/Base64Coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::string Enc(const std::string& bytes)
{
    CBase64Coder coder;
    return coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string Dec(const std::string& text, int* count = nullptr)
{
    CBase64Coder coder;
    // Decode clears strlen + 1 bytes of its output, so the buffer must be one byte longer than the
    // text; this also gives empty text a valid pointer.
    std::vector<unsigned char> out(text.size() + 1, 0xEE);
    int n = coder.Decode(text.c_str(), out.data());
    if (count != nullptr)
        *count = n;
    return std::string(out.begin(), out.begin() + n);
}

// Encoded while this file's statics are initialised, which may be before the coder's own.
const std::string g_strEncodedEarly = Enc("Man");

TEST(Base64Coder, EncodeVectors)
{
    struct Case { std::string in, out; };
    const Case cases[] = {
        { "M", "TQ==" }, { "Ma", "TWE=" }, { "Man", "TWFu" }, { "abc", "YWJj" }, { "", "" },
        { std::string("\0\0", 2), "AAA=" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Enc(c.in), c.out) << c.in;

    // 54 bytes are 18 groups of three and so give 72 characters with no padding; Encode adds no
    // line end of its own.
    std::string bytes;
    for (int i = 0; i < 54; ++i)
        bytes += static_cast<char>(i);
    EXPECT_EQ(Enc(bytes), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1");

    CBase64Coder coder;
    EXPECT_EQ(coder.Encode(nullptr, 5), "");
    EXPECT_EQ(g_strEncodedEarly, "TWFu");
}

TEST(Base64Coder, ReusedObjectCarriesNothingOver)
{
    CBase64Coder coder;
    const unsigned char m[] = "M";
    const unsigned char man[] = "Man";
    EXPECT_EQ(coder.Encode(m, 1), "TQ==");
    EXPECT_EQ(coder.Encode(man, 3), "TWFu");
    std::vector<unsigned char> out(9);
    // TQ carries 12 bits: one byte and four bits left over. Keeping those four would shift the
    // bytes of the next decode.
    EXPECT_EQ(coder.Decode("TQ", out.data()), 1);
    EXPECT_EQ(coder.Decode("TWFu", out.data()), 3);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "Man");
}

TEST(Base64Coder, DecodeStopSkipAndBit7)
{
    struct Case { std::string in; std::string out; };
    // Only whole bytes come out: TW before a stop is 12 bits, so M is returned and four bits are
    // dropped. With the padding skipped, TQ==TWFu is six characters or 36 bits, which gives 4D 04
    // D6 16 and again four unused bits.
    const Case cases[] = {
        { "TWFu", "Man" },
        { "TWE=", "Ma" },
        { "TQ==", "M" },
        { "YWJj", "abc" },
        { "TW\r\nFu", "M" },                                  // stops at CR
        { "TW Fu", "M" },                                     // stops at a blank
        { "\xD4\xD7\xC6\xF5", "Man" },                        // bit 7 looked past
        { "TQ==TWFu", std::string("\x4D\x04\xD6\x16", 4) },   // "=" skipped, stream goes on
        { "T", "" },                                          // 6 bits make no byte
    };
    for (const auto& c : cases) {
        int count = -1;
        EXPECT_EQ(Dec(c.in, &count), c.out) << c.in;
        EXPECT_EQ(count, static_cast<int>(c.out.size())) << c.in;
        // The length-based line decoder follows the same rules.
        std::vector<unsigned char> out(c.in.size() + 1);
        EXPECT_EQ(CBase64Coder::DecodeLine(c.in, out.data()), count) << c.in;
        EXPECT_EQ(std::string(out.begin(), out.begin() + count), c.out) << c.in;
    }
}

TEST(Base64Coder, DecodeClearsExactlyTheRoomItAsksFor)
{
    CBase64Coder coder;
    std::vector<unsigned char> out(12, 0xEE);
    EXPECT_EQ(coder.Decode("", out.data()), 0);
    EXPECT_EQ(out[0], 0xEE); // empty text: untouched
    EXPECT_EQ(coder.Decode(nullptr, out.data()), 0);
    EXPECT_EQ(coder.Decode("TWFu", nullptr), 0);

    // strlen is 4, so bytes 0 to 4 are zeroed; Man then fills 0 to 2, and byte 5 keeps its 0xEE.
    EXPECT_EQ(coder.Decode("TWFu", out.data()), 3);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "Man");
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);    // strlen + 1 bytes cleared
    EXPECT_EQ(out[5], 0xEE); // and no more
}

TEST(Base64Coder, FastEncoderMatchesTheBitwiseOne)
{
    std::mt19937 rng(7);
    CBase64Coder coder;
    for (int length = 0; length < 400; ++length) {
        std::vector<unsigned char> bytes(static_cast<size_t>(length));
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng());
        // The leading x shows that AppendEncoded adds to the string and does not replace it.
        std::string fast = "x";
        CBase64Coder::AppendEncoded(bytes, fast);
        std::string bitwise = "x";
        bitwise += coder.Encode(bytes.data(), length);
        EXPECT_EQ(fast, bitwise) << length;
    }
}

} // namespace
