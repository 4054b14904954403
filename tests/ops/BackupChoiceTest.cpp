// Which backups a restore told to take a chosen one looks at, from a catalog.
#include "CatalogEntry.h"

#include "ops/BackupChoice.h"
#include "volumes/BackupSelector.h"

#include <gtest/gtest.h>

namespace yunxia::test {
namespace {

TEST(CBackupChoiceTest, TakesExactlyTheChosenBackupsOrSaysWhyNot)
{
    SCatalog catalog;
    catalog.m_backups = {
        CatalogEntry("aaaa0005", "msg.db", 500, EBackupKind::Written, { 9 }),
        CatalogEntry("aaaa0004", "msg.db", 400, EBackupKind::VolumeSet, { 8, 7 }, EBackupStatus::Incomplete),
        CatalogEntry("aaaa0003", "msg.db", 300, EBackupKind::VolumeSet, { 6, 5 }),
        CatalogEntry("aaaa0002", "user.db", 200, EBackupKind::Written, { 4 }),
        CatalogEntry("dddd0001", "msg.db", 100, EBackupKind::Written, { 3 }),
        CatalogEntry("dddd0001", "msg.db", 100, EBackupKind::Written, { 2 }),
    };
    const std::list<std::string> both = { "user.db", "msg.db" };
    auto choose = [&](SBackupChoice choice, const std::list<std::string>& wanted = { "user.db", "msg.db" }) {
        return ChooseBackups(catalog, choice, wanted, false, EUnsealedBackups::Refuse);
    };

    // By id: only its mails, only its file; a file no id names is left out without a failure.
    SChosenBackups chosen = choose({ { "aaaa0003" }, std::nullopt });
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 5, 6 }));
    EXPECT_EQ(chosen.m_files, std::vector<std::string> { "msg.db" });
    EXPECT_TRUE(chosen.m_failures.empty());

    chosen = choose({ { "aaaa0003", "aaaa0002" }, std::nullopt });
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 4, 5, 6 }));
    EXPECT_EQ(chosen.m_files.size(), 2u);

    // Unknown, unselected and ambiguous ids fail; nothing stands in for them.
    chosen = choose({ { "ffff0000" }, std::nullopt });
    EXPECT_TRUE(chosen.m_messages.empty());
    ASSERT_EQ(chosen.m_failures.size(), 1u);
    EXPECT_NE(chosen.m_failures[0].second.find("ffff0000"), std::string::npos);
    chosen = choose({ { "aaaa0002" }, std::nullopt }, { "msg.db" });
    EXPECT_TRUE(chosen.m_messages.empty());
    EXPECT_EQ(chosen.m_failures.size(), 1u);
    chosen = choose({ { "dddd0001" }, std::nullopt });
    EXPECT_TRUE(chosen.m_messages.empty());
    ASSERT_EQ(chosen.m_failures.size(), 1u);
    EXPECT_EQ(chosen.m_failures[0].first, "msg.db");

    // By time: each file's newest complete one before it, never an incomplete one.
    chosen = choose({ {}, std::time_t(450) });
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 4, 5, 6 }));
    EXPECT_TRUE(chosen.m_failures.empty());
    chosen = choose({ {}, std::time_t(150) });
    ASSERT_EQ(chosen.m_failures.size(), 1u);
    EXPECT_EQ(chosen.m_failures[0].first, "user.db");
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 3 })) << "by time, the newer of two alike";

    // Without a passphrase, an unsealed backup beside sealed ones only when allowed.
    catalog.m_backups.insert(catalog.m_backups.begin(), CatalogEntry("eeee0006", "msg.db", 600, EBackupKind::Sealed, { 10 }));
    chosen = choose({ { "aaaa0005" }, std::nullopt });
    EXPECT_TRUE(chosen.m_messages.empty());
    EXPECT_EQ(chosen.m_failures.size(), 1u);
    EXPECT_NE(chosen.m_failures[0].second.find(kUnsealedRefusedReason), std::string::npos);
    chosen = ChooseBackups(catalog, { { "aaaa0005" }, std::nullopt }, both, false, EUnsealedBackups::Take);
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 9 }));
    chosen = ChooseBackups(catalog, { {}, std::time_t(700) }, { "msg.db" }, true, EUnsealedBackups::Refuse);
    EXPECT_EQ(chosen.m_messages, (std::set<int> { 10 })) << "with a passphrase, the newest sealed one";
}

} // namespace
} // namespace yunxia::test
