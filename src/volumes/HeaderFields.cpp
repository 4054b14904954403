/*
 * Extracts requested fields from raw header text in one pass over its lines, joining folded lines
 * to the field they continue. Problems are noted in the result while reading goes on, so callers
 * have to look at m_repeated and m_bTooLong as well as the values. The number parsers leave their
 * output untouched on failure.
 */
#include "volumes/HeaderFields.h"

#include "platform/Decimal.h"

namespace yunxia {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

} // namespace

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

SHeaderFields ReadHeaderFields(std::string_view text, std::span<const std::string_view> names)
{
    SHeaderFields fields;
    fields.m_values.resize(names.size());
    auto& values = fields.m_values;
    std::optional<std::size_t> current; // the field continuation lines belong to, if ours
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Stopping here keeps body text that imitates a field from being read as one.
        if (line.empty())
            break; // the end of the header block
        if (line.front() == ' ' || line.front() == '\t') {
            if (current) {
                std::string& value = *values[*current];
                // The line's leading blank is counted here and makes up for the joining space, so
                // a value never grows beyond kMaxHeaderValue.
                if (value.size() + line.size() > kMaxHeaderValue)
                    fields.m_bTooLong = true;
                else
                    value.append(" ").append(TrimBlanks(line));
            }
            continue;
        }
        // Otherwise the continuation lines of a field not asked for would be added to the previous
        // one.
        current.reset();
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = TrimBlanks(line.substr(0, colon));
        for (std::size_t f = 0; f < names.size(); ++f) {
            if (!SameName(name, names[f]))
                continue;
            // The first value stays, and current stays empty, so the repeat's continuation lines
            // are dropped too.
            if (values[f]) {
                fields.m_repeated = names[f];
                break;
            }
            std::string_view value = TrimBlanks(line.substr(colon + 1));
            if (value.size() > kMaxHeaderValue) {
                fields.m_bTooLong = true;
                break;
            }
            values[f] = std::string(value);
            current = f;
            break;
        }
    }
    // A continuation line of blanks alone still appends its joining space, which is removed here.
    for (auto& v : values)
        if (v)
            v = std::string(TrimBlanks(*v));
    return fields;
}

bool ParseHeaderCount(std::string_view s, std::uint64_t& value)
{
    const auto parsed = ParseDecimal<std::uint64_t>(s, EDecimalForm::Canonical);
    if (parsed)
        value = *parsed;
    return parsed.has_value();
}

// Numbers above 2147483647 appear negative: "-1294967296" gives 3000000000.
bool ParseSignedQQ(std::string_view s, std::uint32_t& qq)
{
    const auto parsed = ParseDecimal<std::int32_t>(s, EDecimalForm::Canonical);
    if (parsed)
        qq = static_cast<std::uint32_t>(*parsed);
    return parsed.has_value();
}

} // namespace yunxia
