/*
 * Encodes and decodes base64 along two paths. Encode and Decode pass bits through m_uBitBuffer and
 * m_nBitsHeld, which they reset before use, so one coder must not serve two calls at once. The
 * static methods keep no state in a coder: EncodeTriples does the bulk by table lookup, EncodeRest
 * pads the final group, and the line methods combine them into CR LF ended lines.
 * AttachmentLinesSize must stay in step with what the line methods write, because buffers and
 * announced mail sizes depend on it.
 */
#include "mail/Base64Coder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Both marks are negative, so neither can be taken for a 6-bit value of 0 to 63. CR and LF count
// as stop, so decoding ends at a line break.
constexpr signed char kStop = -2;
constexpr signed char kSkip = -1;

// Lookup by the low seven bits of a character: its 6-bit value, skip for "=", stop otherwise.
constexpr std::array<signed char, 128> kDecodeTable = Base64ValueTable<128>(kSkip, kStop);

// Two output characters per 12 input bits.
struct PairTable {
    // Entry v holds the characters for the upper and lower 6 bits of v: 66 splits into 1 and 2 and
    // gives "BC".
    std::array<char, 2 * 4096> pairs {};
    PairTable()
    {
        for (int v = 0; v < 4096; ++v) {
            pairs[2 * v] = g_strBase64Alphabet[v >> 6];
            pairs[2 * v + 1] = g_strBase64Alphabet[v & 63];
        }
    }
};

const PairTable& Pairs()
{
    // Built on the first call, so it also works while other static objects are being initialised;
    // concurrent first calls wait for it.
    static const PairTable table;
    return table;
}

} // namespace

int CBase64Coder::ReadBits(int n, int& obtained, int& position)
{
    if (m_nBitsHeld < n) {
        while (position < m_nInputLength) {
            m_uBitBuffer = (m_uBitBuffer << 8) | m_pInput[position];
            ++position;
            m_nBitsHeld += 8;
            if (m_nBitsHeld >= n)
                break;
        }
    }
    // The input ran out: the bits still held are moved to the top of the n-bit value and filled up
    // with zeros, and obtained tells how many are real. The single byte 0x4D gives 19 first, then
    // its last two bits 01 become 010000, or 16, with obtained 2.
    if (m_nBitsHeld < n) {
        obtained = m_nBitsHeld;
        int held = m_nBitsHeld;
        m_nBitsHeld = 0;
        return static_cast<int>((m_uBitBuffer << (n - held)) & ((1u << n) - 1));
    }
    obtained = n;
    m_nBitsHeld -= n;
    return static_cast<int>((m_uBitBuffer >> m_nBitsHeld) & ((1u << n) - 1));
}

void CBase64Coder::WriteBits(unsigned value, int n, unsigned char* out, int& count)
{
    m_uBitBuffer = (m_uBitBuffer << n) | value;
    m_nBitsHeld += n;
    while (m_nBitsHeld > 7) {
        // Bits written earlier are still in the buffer above m_nBitsHeld; the cast drops them.
        out[count] = static_cast<unsigned char>(m_uBitBuffer >> (m_nBitsHeld - 8));
        ++count;
        m_nBitsHeld -= 8;
    }
}

std::string CBase64Coder::Encode(const unsigned char* data, int length)
{
    std::string result;
    if (data == nullptr)
        return result;
    m_pInput = data;
    m_nInputLength = length;
    m_nBitsHeld = 0;
    m_uBitBuffer = 0;
    int position = 0;
    int obtained = 0;
    int value = ReadBits(6, obtained, position);
    while (obtained > 0) {
        result += g_strBase64Alphabet[static_cast<size_t>(value)];
        value = ReadBits(obtained, obtained, position);
    }
    while (result.size() % 4 != 0)
        result += '=';
    return result;
}

int CBase64Coder::Decode(const char* text, unsigned char* out)
{
    m_nBitsHeld = 0;
    m_uBitBuffer = 0;
    if (out == nullptr || text == nullptr)
        return 0;
    const std::string copy = text;
    if (copy.empty())
        return 0;
    std::memset(out, 0, copy.size() + 1);
    int count = 0;
    for (unsigned char c : copy) {
        signed char v = kDecodeTable[c & 0x7F];
        if (v == kStop)
            break;
        if (v == kSkip)
            continue;
        WriteBits(static_cast<unsigned>(v), 6, out, count);
    }
    // Bits short of a whole byte are dropped: "TQ==" carries 12 bits and yields the one byte 0x4D.
    return count;
}

int CBase64Coder::DecodeLine(std::string_view text, unsigned char* out)
{
    unsigned buffer = 0;
    int held = 0;
    int count = 0;
    for (unsigned char c : text) {
        signed char v = kDecodeTable[c & 0x7F];
        if (v == kStop)
            break;
        if (v == kSkip)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        held += 6;
        // Fewer than 8 bits are held before a character adds 6, so at most one byte falls due per
        // character and out never gets more than text.size() bytes.
        if (held > 7) {
            held -= 8;
            out[count++] = static_cast<unsigned char>(buffer >> held);
        }
    }
    return count;
}

char* CBase64Coder::EncodeTriples(const unsigned char* src, size_t triples, char* dst)
{
    const char* pairs = Pairs().pairs.data();
    size_t i = 0;
    // Two triples per step from one 8-byte load; the load reads 2 bytes past the pair, so the
    // step runs only while a third triple follows.
    for (; i + 3 <= triples; i += 2, src += 6, dst += 8) {
        // Once src[0] is the top byte, the shifts by 52, 40, 28 and 16 pick the 48 bits of src[0]
        // to src[5] in order. The low 16 bits are the two bytes read ahead; they are ignored here
        // and encoded later.
        std::uint64_t v;
        std::memcpy(&v, src, 8);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap64(v);
        std::memcpy(dst, pairs + 2 * ((v >> 52) & 0xFFF), 2);
        std::memcpy(dst + 2, pairs + 2 * ((v >> 40) & 0xFFF), 2);
        std::memcpy(dst + 4, pairs + 2 * ((v >> 28) & 0xFFF), 2);
        std::memcpy(dst + 6, pairs + 2 * ((v >> 16) & 0xFFF), 2);
    }
    // Takes the last one or two triples, which the wide load must not touch: of the 18 in a full
    // line, the loop above does 16.
    for (; i < triples; ++i, src += 3, dst += 4) {
        const unsigned v = (unsigned(src[0]) << 16) | (unsigned(src[1]) << 8) | src[2];
        std::memcpy(dst, pairs + 2 * (v >> 12), 2);
        std::memcpy(dst + 2, pairs + 2 * (v & 0xFFF), 2);
    }
    return dst;
}

namespace {

// The 4 characters of a final group of one or two bytes, padded.
char* EncodeRest(const unsigned char* src, size_t rest, char* dst)
{
    if (rest == 1) {
        const unsigned v = unsigned(src[0]) << 16;
        dst[0] = g_strBase64Alphabet[v >> 18];
        dst[1] = g_strBase64Alphabet[(v >> 12) & 63];
        dst[2] = '=';
        dst[3] = '=';
    } else if (rest == 2) {
        const unsigned v = (unsigned(src[0]) << 16) | (unsigned(src[1]) << 8);
        dst[0] = g_strBase64Alphabet[v >> 18];
        dst[1] = g_strBase64Alphabet[(v >> 12) & 63];
        dst[2] = g_strBase64Alphabet[(v >> 6) & 63];
        dst[3] = '=';
    }
    return rest == 0 ? dst : dst + 4;
}

constexpr size_t kLineBytes = 54;

} // namespace

void CBase64Coder::AppendEncoded(std::span<const unsigned char> bytes, std::string& out)
{
    const size_t whole = bytes.size() / 3;
    const size_t rest = bytes.size() % 3;
    const size_t start = out.size();
    out.resize(start + 4 * (whole + (rest != 0 ? 1 : 0)));
    // The resize may have moved the text, so the pointer is taken after it; for the same reason
    // bytes must not point into out.
    char* dst = EncodeTriples(bytes.data(), whole, out.data() + start);
    EncodeRest(bytes.data() + 3 * whole, rest, dst);
}

char* CBase64Coder::EncodeWholeLines(const unsigned char* src, size_t lines, char* dst)
{
    for (size_t line = 0; line < lines; ++line, src += kLineBytes) {
        dst = EncodeTriples(src, kLineBytes / 3, dst);
        *dst++ = '\r';
        *dst++ = '\n';
    }
    return dst;
}

char* CBase64Coder::EncodeLastLine(std::span<const unsigned char> bytes, char* dst)
{
    // For 100 bytes this is one whole line, then 46 bytes as 15 triples and one padded byte, 64
    // characters. For 54 bytes nothing is left after the whole line and only the closing CR LF is
    // added.
    const size_t lines = bytes.size() / kLineBytes;
    dst = EncodeWholeLines(bytes.data(), lines, dst);
    const unsigned char* src = bytes.data() + lines * kLineBytes;
    const size_t left = bytes.size() - lines * kLineBytes;
    dst = EncodeTriples(src, left / 3, dst);
    dst = EncodeRest(src + 3 * (left / 3), left % 3, dst);
    *dst++ = '\r';
    *dst++ = '\n';
    return dst;
}

std::uint64_t CBase64Coder::AttachmentLinesSize(std::uint64_t size)
{
    // Adding 2 before dividing counts a started group as a full one. 100 bytes give 74 + 4 * (48 /
    // 3) + 2 = 140, and 0 bytes give 2, the bare CR LF.
    return (size / kLineBytes) * 74 + 4 * ((size % kLineBytes + 2) / 3) + 2;
}
