#pragma once
// The strict reading of our own X-Yunxia- fields from a header block that anyone may have
// written: names matched without regard to case, folded lines joined, a repeated or overlong
// field noted, reading stopped at the end of the header block; linear in the text's length.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {

// No value we write is longer; a longer one is not ours.
inline constexpr std::size_t kMaxHeaderValue = 256;

struct SHeaderFields {
    std::vector<std::optional<std::string>> m_values; // by the index of the name asked for, trimmed
    std::string_view m_repeated;                      // a name that came twice, if any
    bool m_bTooLong = false;
};

// Blanks and tabs off both ends.
std::string_view TrimBlanks(std::string_view text);

SHeaderFields ReadHeaderFields(std::string_view headerText, std::span<const std::string_view> names);

// Decimal without sign or leading zeros.
bool ParseHeaderCount(std::string_view text, std::uint64_t& value);
// The QQ number as the jobs write it: "%d" of the 32-bit value.
bool ParseSignedQQ(std::string_view text, std::uint32_t& qq);

} // namespace yunxia
