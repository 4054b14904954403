/*
 * Reads a signed decimal from the front of a text, after optional white space; whatever follows
 * the digits is ignored.
 */
#include "net/ProtocolText.h"

#include <cctype>

namespace yunxia::net {

bool ReadDecimal(std::string_view text, long long& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    size_t digits = i;
    long long result = 0;
    // Saturate instead of overflowing on absurd input.
    constexpr long long limit = 1LL << 40;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Below 2^40 one more digit stays under 1.1e13; from there on digits are skipped, so a
        // longer number keeps only its leading ones.
        if (result < limit)
            result = result * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digits)
        return false;
    value = negative ? -result : result;
    return true;
}

} // namespace yunxia::net
