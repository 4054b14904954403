/*
 * Writes and reads integers byte by byte, lowest byte first, so the result does not depend on the
 * machine's byte order. All reads go through Raw, which alone checks bounds and moves the
 * position.
 */
#include "repo/ByteCodec.h"

#include <algorithm>

namespace yunxia {

// Width may be at most 8. For example 0x0102 at width 4 is written as 02 01 00 00.
void CByteWriter::Fixed(std::uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        m_out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void CByteWriter::Text(std::string_view text)
{
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    U8(static_cast<std::uint8_t>(n));
    m_out.insert(m_out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::span<const unsigned char> CByteReader::Raw(std::size_t n)
{
    // Failure is sticky: once set, later reads return empty or zero even if enough bytes are left,
    // so a caller can check once at the end.
    if (m_bFailed || Left() < n) {
        m_bFailed = true;
        return {};
    }
    auto bytes = m_in.subspan(m_uAt, n);
    m_uAt += n;
    return bytes;
}

std::uint64_t CByteReader::Fixed(int width)
{
    auto bytes = Raw(static_cast<std::size_t>(width));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return v;
}

std::string CByteReader::Text()
{
    auto bytes = Raw(U8());
    return std::string(bytes.begin(), bytes.end());
}

} // namespace yunxia
