// The keep rules on fixed dates, and the dates they are read from.
#include "CatalogEntry.h"

#include "ops/ForgetPlan.h"
#include "ops/MailDate.h"
#include "ops/RetentionPolicy.h"
#include "tools/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace yunxia::test {
namespace {

// The rules bucket by local time: these tests fix it to UTC.
class CUtcTest : public ::testing::Test {
    CScopedTimeZone m_zone { "UTC" };
};

std::time_t At(const char* text)
{
    auto when = ParseLocalDateTime(text);
    EXPECT_TRUE(when.has_value()) << text;
    return when.value_or(0);
}

// The numbers (1-based, newest first) of the backups the policy keeps.
std::set<int> Kept(const std::vector<std::time_t>& times, const SRetentionPolicy& policy)
{
    const std::vector<bool> keep = ApplyRetention(times, policy);
    std::set<int> kept;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i])
            kept.insert(static_cast<int>(i) + 1);
    return kept;
}

using CRetentionTest = CUtcTest;

TEST_F(CRetentionTest, KeepsWhatResticKeeps)
{
    // 2026-12-25 is a Friday; 2026-12-21 a Monday; 2025-12-31 a Wednesday of ISO week 2026-W01.
    const std::vector<std::time_t> times = {
        At("2026-12-25 18:00"), // 1
        At("2026-12-25 09:00"), // 2  same day as 1
        At("2026-12-24 20:00"), // 3
        At("2026-12-23 10:00"), // 4
        At("2026-12-21 10:00"), // 5  Monday: still the week of 1
        At("2026-12-20 10:00"), // 6  Sunday: the week before
        At("2026-12-14 10:00"), // 7  Monday of that week
        At("2026-11-30 10:00"), // 8
        At("2026-11-02 10:00"), // 9
        At("2026-10-15 10:00"), // 10
        At("2025-12-31 10:00"), // 11 ISO 2026-W01
        At("2025-12-28 10:00"), // 12 ISO 2025-W52, same month as 11
    };
    struct Case {
        SRetentionPolicy policy;
        std::set<int> kept;
    } cases[] = {
        { { 3, 0, 0, 0 }, { 1, 2, 3 } },
        { { 0, 3, 0, 0 }, { 1, 3, 4 } },
        { { 0, 0, 3, 0 }, { 1, 6, 8 } },
        { { 0, 0, 10, 0 }, { 1, 6, 8, 9, 10, 11, 12 } },
        { { 0, 0, 0, 2 }, { 1, 8 } },
        { { 0, 0, 0, 12 }, { 1, 8, 10, 11 } },
        // Each rule counts on its own; a backup stays when any keeps it.
        { { 1, 2, 0, 2 }, { 1, 3, 8 } },
        { { 2, 7, 4, 6 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { { 0, 2, 2, 1 }, { 1, 3, 6 } },
        // More than there are: everything the buckets distinguish.
        { { 20, 0, 0, 0 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
    };
    for (const Case& c : cases) {
        const SRetentionPolicy& p = c.policy;
        EXPECT_EQ(Kept(times, p), c.kept) << "last " << p.m_nLast << " daily " << p.m_nDaily << " weekly " << p.m_nWeekly
                                          << " monthly " << p.m_nMonthly;
    }
}

TEST_F(CRetentionTest, AnIsoWeekSpansTheTurnOfTheYear)
{
    // Friday 2027-01-01 and Tuesday 2026-12-29 share ISO week 2026-W53; Sunday 2026-12-27 does not.
    const std::vector<std::time_t> times = { At("2027-01-01 08:00"), At("2026-12-29 08:00"), At("2026-12-27 08:00") };
    EXPECT_EQ(Kept(times, { 0, 0, 5, 0 }), (std::set<int> { 1, 3 }));
    EXPECT_EQ(Kept(times, { 0, 0, 0, 5 }), (std::set<int> { 1, 2 }));
    EXPECT_EQ(Kept({}, { 1, 1, 1, 1 }), std::set<int> {});
}

using CMailDateTest = CUtcTest;

TEST_F(CMailDateTest, ReadsTheBackupsDatesAndStandardOnes)
{
    const std::time_t noon = At("2026-12-25 12:00");
    struct Case {
        const char* text;
        std::optional<std::time_t> expected;
    } cases[] = {
        { "Fri, 25 Dec 26 12:00:00 UTC", noon },       // as a backup writes it
        { "Fri, 25 Dec 26 12:00:00 CST", noon },       // a zone name: this machine's local time
        { "Fri, 25 Dec 2026 20:00:00 +0800", noon },
        { "25 Dec 2026 07:30 -0430", noon },
        { "  Fri,  25 dec 2026 12:00:00 GMT", noon },
        { "", std::nullopt },
        { "Fri 25 Dec 2026 12:00:00 +0000", std::nullopt }, // no comma after the day name
        { "25 Dez 2026 12:00:00 +0000", std::nullopt },
        { "32 Dec 2026 12:00:00 +0000", std::nullopt },
        { "30 Feb 2026 12:00:00", std::nullopt },
        { "25 Dec 2026 24:00:00 +0000", std::nullopt },
        { "25 Dec 2026 12:00:00 +08", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMailDate(c.text), c.expected) << c.text;
}

TEST_F(CMailDateTest, ReadsTheTimesAUserTypes)
{
    EXPECT_EQ(ParseLocalDateTime("2026-12-25"), At("2026-12-25 00:00"));
    EXPECT_EQ(LocalDateTimeText(At("2026-12-25 18:53")), "2026-12-25 18:53");
    for (const char* bad : { "2026-12-25T18:53", "2026-12-25 18:53 ", "2026-2-5", "2026-02-30", "2026-12-25 18", "" })
        EXPECT_EQ(ParseLocalDateTime(bad), std::nullopt) << bad;
}

} // namespace
} // namespace yunxia::test

namespace yunxia::test {
namespace {

using CForgetPlanTest = CUtcTest;

TEST_F(CForgetPlanTest, OnlyDatedCompleteBackupsOfTheModesKindCountAndTheNewestStays)
{
    const std::time_t now = At("2026-12-25 12:00");
    SCatalog catalog;
    catalog.m_backups = {
        CatalogEntry("future01", "msg.db", At("2027-06-01 10:00"), EBackupKind::Written, { 9 }), // planted, dated ahead
        CatalogEntry("broken01", "msg.db", At("2026-12-24 10:00"), EBackupKind::VolumeSet, { 8 }, EBackupStatus::Incomplete),
        CatalogEntry("sealed01", "msg.db", At("2026-12-23 10:00"), EBackupKind::Sealed, { 7 }),
        CatalogEntry("undated1", "msg.db", 0, EBackupKind::Written, { 6 }),
        CatalogEntry("msg00005", "msg.db", At("2026-12-22 10:00"), EBackupKind::Written, { 5 }),
        CatalogEntry("msg00004", "msg.db", At("2026-12-21 10:00"), EBackupKind::VolumeSet, { 4 }),
        CatalogEntry("user0003", "user.db", At("2026-12-01 10:00"), EBackupKind::Written, { 3 }),
        CatalogEntry("msg00002", "msg.db", At("2026-12-20 10:00"), EBackupKind::Written, { 2 }),
    };
    auto ids = [](const std::vector<const SBackupEntry*>& backups) {
        std::vector<std::string> out;
        for (const SBackupEntry* backup : backups)
            out.push_back(backup->m_strId);
        return out;
    };
    SForgetPlan plan = PlanForget(catalog, { 1, 0, 0, 0 }, false, now);
    EXPECT_EQ(ids(plan.m_keep), (std::vector<std::string> { "msg00005", "user0003" }));
    EXPECT_EQ(ids(plan.m_remove), (std::vector<std::string> { "msg00004", "msg00002" }));
    EXPECT_EQ(ids(plan.m_untouched), (std::vector<std::string> { "future01", "broken01", "sealed01", "undated1" }));

    // Sealed mode: only the sealed set counts; excluded ones (that did not open) are left alone.
    plan = PlanForget(catalog, { 1, 0, 0, 0 }, true, now);
    EXPECT_EQ(ids(plan.m_keep), std::vector<std::string> { "sealed01" });
    EXPECT_TRUE(plan.m_remove.empty());
    plan = PlanForget(catalog, { 1, 0, 0, 0 }, false, now, { &catalog.m_backups[4] });
    EXPECT_EQ(ids(plan.m_keep), (std::vector<std::string> { "msg00004", "user0003" }));
    EXPECT_EQ(ids(plan.m_remove), std::vector<std::string> { "msg00002" });
}

} // namespace
} // namespace yunxia::test
