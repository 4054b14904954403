// restic's keep rules: every rule walks the backups newest first and keeps one per bucket it
// has not seen yet, until its count is used up.
#include "ops/RetentionPolicy.h"

#include <array>
#include <cstdint>
#include <functional>

namespace yunxia {
namespace {

std::tm LocalParts(std::time_t when)
{
    std::tm parts {};
    localtime_r(&when, &parts);
    return parts;
}

std::int64_t DayBucket(const std::tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }
std::int64_t MonthBucket(const std::tm& t) { return (t.tm_year + 1900) * 100 + (t.tm_mon + 1); }
// The ISO 8601 year and week: the week belongs to the year that holds its Thursday.
std::int64_t WeekBucket(const std::tm& t)
{
    const int weekday = (t.tm_wday + 6) % 7; // Monday 0
    int year = t.tm_year + 1900;
    const int thursdayYday = t.tm_yday - weekday + 3;
    auto daysInYear = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365; };
    int yday = thursdayYday;
    if (yday < 0) {
        --year;
        yday += daysInYear(year);
    } else if (yday >= daysInYear(year)) {
        yday -= daysInYear(year);
        ++year;
    }
    return year * 100 + yday / 7 + 1;
}

} // namespace

std::vector<bool> ApplyRetention(const std::vector<std::time_t>& times, const SRetentionPolicy& policy)
{
    std::vector<bool> keep(times.size(), policy.IsEmpty());
    if (policy.IsEmpty())
        return keep;
    struct SRule {
        int m_nCount;
        std::function<std::int64_t(const std::tm&, std::size_t)> m_bucket;
        std::int64_t m_nLast = -1;
    };
    std::array<SRule, 4> rules { {
        { policy.m_nLast, [](const std::tm&, std::size_t i) { return static_cast<std::int64_t>(i); } },
        { policy.m_nDaily, [](const std::tm& t, std::size_t) { return DayBucket(t); } },
        { policy.m_nWeekly, [](const std::tm& t, std::size_t) { return WeekBucket(t); } },
        { policy.m_nMonthly, [](const std::tm& t, std::size_t) { return MonthBucket(t); } },
    } };
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::tm parts = LocalParts(times[i]);
        for (SRule& rule : rules) {
            if (rule.m_nCount <= 0)
                continue;
            const std::int64_t bucket = rule.m_bucket(parts, i);
            if (bucket != rule.m_nLast) {
                keep[i] = true;
                rule.m_nLast = bucket;
                --rule.m_nCount;
            }
        }
    }
    return keep;
}

} // namespace yunxia
