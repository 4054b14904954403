#pragma once
// Little-endian fixed-width fields for the binary parts of packs and snapshots. The reader
// never reads past its end: a short or malformed record only sets its failure flag.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {

using Bytes = std::vector<unsigned char>;

class CByteWriter {
public:
    explicit CByteWriter(Bytes& out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U32(std::uint32_t v) { Fixed(v, 4); }
    void U64(std::uint64_t v) { Fixed(v, 8); }
    void Raw(std::span<const unsigned char> bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
    void Text(std::string_view text); // one length byte, then the bytes (at most 255)

private:
    void Fixed(std::uint64_t v, int width);
    Bytes& m_out;
};

class CByteReader {
public:
    explicit CByteReader(std::span<const unsigned char> in) : m_in(in) {}
    std::uint8_t U8() { return static_cast<std::uint8_t>(Fixed(1)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
    std::uint64_t U64() { return Fixed(8); }
    // The next n bytes (empty and failed when fewer are left).
    std::span<const unsigned char> Raw(std::size_t n);
    std::string Text();
    template <std::size_t N> void Array(std::array<unsigned char, N>& out)
    {
        auto bytes = Raw(N);
        if (bytes.size() == N)
            std::copy(bytes.begin(), bytes.end(), out.begin());
    }
    std::size_t Left() const { return m_in.size() - m_uAt; }
    bool Failed() const { return m_bFailed; }
    // Whether everything was read, and nothing failed.
    bool AtEnd() const { return !m_bFailed && m_uAt == m_in.size(); }

private:
    std::uint64_t Fixed(int width);
    std::span<const unsigned char> m_in;
    std::size_t m_uAt = 0;
    bool m_bFailed = false;
};

} // namespace yunxia
