// Mail dates and the dates a user types, both read strictly.
#include "ops/MailDate.h"

#include "platform/LocalTime.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace yunxia {
namespace {

// A cursor over text it does not own: each successful read drops what it consumed from the front.
// A Number or Take that fails consumes nothing. Words point into the original text, which must
// outlive them.
class CReader {
public:
    explicit CReader(std::string_view text) : m_text(text) {}
    void SkipSpace()
    {
        while (!m_text.empty() && (m_text.front() == ' ' || m_text.front() == '\t'))
            m_text.remove_prefix(1);
    }
    // digits: at least min, at most max of them.
    std::optional<int> Number(std::size_t min, std::size_t max)
    {
        // Reading stops after max digits even if more follow: with max 4, "20245" gives 2024 and
        // leaves "5" for the next step to refuse. The callers' max of 4 at most also keeps value
        // far from overflow.
        std::size_t n = 0;
        int value = 0;
        while (n < m_text.size() && n < max && std::isdigit(static_cast<unsigned char>(m_text[n])) != 0)
            value = value * 10 + (m_text[n++] - '0');
        if (n < min)
            return std::nullopt;
        m_text.remove_prefix(n);
        return value;
    }
    bool Take(char c)
    {
        if (m_text.empty() || m_text.front() != c)
            return false;
        m_text.remove_prefix(1);
        return true;
    }
    std::string_view Word()
    {
        std::size_t n = 0;
        while (n < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[n])) != 0)
            ++n;
        std::string_view word = m_text.substr(0, n);
        m_text.remove_prefix(n);
        return word;
    }
    bool AtEnd() const { return m_text.empty(); }
    // The '\0' at the end is neither a letter nor a sign, so callers can test the result without
    // asking AtEnd first.
    char Peek() const { return m_text.empty() ? '\0' : m_text.front(); }

private:
    std::string_view m_text;
};

// Checks each field's range alone: day 31 passes for any month. Second 60 is let through for a
// leap second.
bool ValidParts(const std::tm& t)
{
    return t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour < 24 &&
        t.tm_min >= 0 && t.tm_min < 60 && t.tm_sec >= 0 && t.tm_sec <= 60;
}

// Takes its own copy because mktime normalises the fields in place: 31 Feb comes back as 2 or 3
// March, and the changed day gives it away.
std::optional<std::time_t> Local(std::tm parts)
{
    // A negative value lets mktime decide whether daylight saving applies on that date.
    parts.tm_isdst = -1;
    const int day = parts.tm_mday;
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1) || parts.tm_mday != day)
        return std::nullopt; // 31 Feb and the like
    return when;
}

} // namespace

std::optional<std::time_t> ParseMailDate(std::string_view text)
{
    static constexpr const char* kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    CReader in(text);
    in.SkipSpace();
    // The date proper starts with a digit, so a letter here means a day name. The word itself is
    // not checked, but the comma after it is required.
    if (std::isalpha(static_cast<unsigned char>(in.Peek())) != 0) {
        in.Word();
        in.SkipSpace();
        if (!in.Take(','))
            return std::nullopt;
        in.SkipSpace();
    }
    std::tm parts {};
    auto day = in.Number(1, 2);
    in.SkipSpace();
    const std::string_view month = in.Word();
    in.SkipSpace();
    auto year = in.Number(2, 4);
    in.SkipSpace();
    auto hour = in.Number(2, 2);
    if (!day || !year || !hour || !in.Take(':'))
        return std::nullopt;
    auto minute = in.Number(2, 2);
    // Without a second colon this stays 0; with one, two digits must follow.
    std::optional<int> second = 0;
    if (in.Take(':'))
        second = in.Number(2, 2);
    if (!minute || !second)
        return std::nullopt;
    // Stays -1 when no month matches, which ValidParts then refuses. The length test comes before
    // strncasecmp because the word is a view with no terminator of its own.
    parts.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
        if (month.size() == 3 && strncasecmp(month.data(), kMonths[m], 3) == 0)
            parts.tm_mon = m;
    parts.tm_mday = *day;
    parts.tm_year = (*year < 100 ? 2000 + *year : *year) - 1900;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    if (!ValidParts(parts))
        return std::nullopt;
    in.SkipSpace();
    const char sign = in.Peek();
    if (sign == '+' || sign == '-') {
        in.Take(sign);
        auto zone = in.Number(4, 4);
        if (!zone)
            return std::nullopt;
        // HHMM becomes seconds: for "0830", 8 * 60 + 30 is 510 minutes, or 30600 seconds.
        const long offset = (*zone / 100 * 60 + *zone % 100) * 60L;
        const std::time_t utc = timegm(&parts);
        // A zone ahead of UTC is subtracted: 08:00 +0800 is 00:00 UTC. Text after the zone, such
        // as "(CST)", is not looked at.
        return utc - (sign == '+' ? offset : -offset);
    }
    const std::string_view zone = in.Word();
    if (zone == "UT" || zone == "UTC" || zone == "GMT" || zone == "Z")
        return timegm(&parts);
    return Local(parts);
}

std::optional<std::time_t> ParseLocalDateTime(std::string_view text)
{
    CReader in(text);
    std::tm parts {};
    auto year = in.Number(4, 4);
    if (!year || !in.Take('-'))
        return std::nullopt;
    auto month = in.Number(2, 2);
    if (!month || !in.Take('-'))
        return std::nullopt;
    auto day = in.Number(2, 2);
    if (!day)
        return std::nullopt;
    parts.tm_year = *year - 1900;
    // Month "00" becomes -1 here and is refused by ValidParts below.
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    // A bare date keeps the zeroed time, local midnight. Once anything follows the day, a single
    // space and a full HH:MM are required, so a trailing space alone is refused.
    if (!in.AtEnd()) {
        if (!in.Take(' '))
            return std::nullopt;
        auto hour = in.Number(2, 2);
        if (!hour || !in.Take(':'))
            return std::nullopt;
        auto minute = in.Number(2, 2);
        if (!minute)
            return std::nullopt;
        parts.tm_hour = *hour;
        parts.tm_min = *minute;
    }
    if (!in.AtEnd() || !ValidParts(parts))
        return std::nullopt;
    return Local(parts);
}

std::string LocalDateTimeText(std::time_t when) { return FormatLocalTime(when, "%Y-%m-%d %H:%M"); }

} // namespace yunxia
