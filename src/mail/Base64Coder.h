#pragma once
// Base64 of RFC 2045 without line breaks; decoding takes one line at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The interface of a transfer coder.
class CContentCoder {
public:
    virtual ~CContentCoder() = default;
    // Decodes NUL-terminated text into out, which must hold strlen(text) + 1 bytes; returns
    // the count written. Null or empty input gives 0 and leaves out untouched.
    virtual int Decode(const char* text, unsigned char* out) = 0;
    // Encodes length bytes; null data gives "".
    virtual std::string Encode(const unsigned char* data, int length) = 0;
};

class CBase64Coder final : public CContentCoder {
public:
    int Decode(const char* text, unsigned char* out) override;
    std::string Encode(const unsigned char* data, int length) override;

    // Appends the encoding of bytes to out without an intermediate string; same output as
    // Encode. Used on the hot path of attachment bodies.
    static void AppendEncoded(std::span<const unsigned char> bytes, std::string& out);
    // Writes 4 characters for each of the triples (3 * triples bytes at src); returns the end.
    static char* EncodeTriples(const unsigned char* src, size_t triples, char* dst);
    // Writes the attachment layout of bytes (54 a line: 72 characters and CR LF each, the
    // last line shorter and padded, or empty when bytes.size() is a multiple of 54, also
    // ended by CR LF) into dst, which needs AttachmentLinesSize(bytes.size()); returns the end.
    // Called chunk by chunk, every chunk but the last must hold whole lines.
    static char* EncodeWholeLines(const unsigned char* src, size_t lines, char* dst);
    static char* EncodeLastLine(std::span<const unsigned char> bytes, char* dst);
    // Characters of the attachment lines of size bytes (last line and its CR LF included).
    static std::uint64_t AttachmentLinesSize(std::uint64_t size);
    // Decodes text of a known length (no NUL needed) into out, which needs text.size() bytes;
    // the same stop and skip rules as Decode, without clearing out first.
    static int DecodeLine(std::string_view text, unsigned char* out);

private:
    int ReadBits(int n, int& obtained, int& position);
    void WriteBits(unsigned value, int n, unsigned char* out, int& count);

    int m_nInputLength;
    int m_nBitsHeld;
    unsigned m_uBitBuffer;
    const unsigned char* m_pInput;
};

// Constant-initialised, so coders used by other static initialisers already see it.
inline constexpr std::string_view g_strBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lookup of the first N character codes: each alphabet character's 6-bit value, pad for "=",
// other for everything else. Decoders choose N and what pad and other mean to them.
template <std::size_t N>
constexpr std::array<signed char, N> Base64ValueTable(signed char pad, signed char other)
{
    std::array<signed char, N> table {};
    for (auto& entry : table)
        entry = other;
    for (std::size_t j = 0; j < g_strBase64Alphabet.size(); ++j)
        table[static_cast<unsigned char>(g_strBase64Alphabet[j])] = static_cast<signed char>(j);
    table['='] = pad;
    return table;
}
