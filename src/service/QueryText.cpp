/*
 * Turns the text of an account request into checked values, giving nullopt for the whole input
 * once one piece is malformed. ParseQuery cuts the raw text at its separators first and decodes
 * each piece afterwards, so an escaped "&" or "=" stays data. ParseQQNumber and SignedDecimal
 * convert between decimal text and the 32-bit value.
 */
#include "service/QueryText.h"

#include "platform/Decimal.h"
#include "platform/Gbk.h"


namespace yunxia {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: for "%4" at the end, i + 2 equals the size and
            // the escape is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            int hi = HexDigit(text[i + 1]);
            int lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query)
{
    std::map<std::string, std::string> fields;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // npos + 1 would wrap to 0 and yield the same text forever, so the last pair leaves an
        // empty view instead.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        std::size_t eq = pair.find('=');
        auto key = PercentDecode(pair.substr(0, eq));
        // A pair without "=" becomes a key with an empty value.
        auto raw = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !raw)
            return std::nullopt;
        auto value = GbkToUtf8(*raw);
        if (!value)
            return std::nullopt;
        if (!fields.emplace(std::move(*key), std::move(*value)).second)
            return std::nullopt;
    }
    return fields;
}

std::optional<std::uint32_t> ParseQQNumber(std::string_view text)
{
    // Written signed by the client ("%d"), unsigned by hand: either reads.
    const auto value = ParseDecimal<std::int64_t>(text);
    if (!value || *value < -2147483648LL || *value > 4294967295LL)
        return std::nullopt;
    // The conversion is modulo 2^32, so "-1" and "4294967295" give the same number.
    return static_cast<std::uint32_t>(*value);
}

std::string SignedDecimal(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

} // namespace yunxia
