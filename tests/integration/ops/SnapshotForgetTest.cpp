// Thirty-four days of incremental backups beside a whole mail, a sealed repository and mails
// that are not ours, in the real Dovecot: listing them, restoring an old day, forgetting by a
// policy with the packs pruned, a prune cut off after each step, and a damaged pack.
#include "OpsServerFixture.h"

#include "CliProcess.h"
#include "../net/RecordingRelay.h"

#include "ops/BackupLink.h"
#include "ops/BackupMailbox.h"
#include "ops/DamagedPacks.h"
#include "ops/ForgetPlan.h"
#include "ops/MailDate.h"
#include "ops/RepoPrune.h"
#include "ops/SnapshotCatalog.h"
#include "platform/FileSystem.h"
#include "tools/ScopedTimeZone.h"
#include "volumes/Sha256.h"

#include <fstream>
#include <map>

namespace yunxia::test {
namespace {

const std::string kPassphrase = "thirty days of 云匣";
const std::string kOld = "the old data file, byte for byte";
constexpr std::size_t kPage = 4096;
constexpr int kDays = 34; // the 33rd snapshot stands alone again

std::string Field(const std::string& message, const std::string& field)
{
    const std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    const std::size_t at = header.find("\r\n" + field + ": ");
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + 4 + field.size();
    return header.substr(start, header.find("\r\n", start) - start);
}


// Day d of November 2026 (d > 30 runs into December), at hour UTC: "DD Mon 2026 HH:00:00 +0000" and "2026-MM-DD HH:00".
std::string MailDay(int d, int hour)
{
    const bool december = d > 30;
    const int day = december ? d - 30 : d;
    return (day < 10 ? "0" : "") + std::to_string(day) + (december ? " Dec" : " Nov") + " 2026 " + (hour < 10 ? "0" : "") +
        std::to_string(hour) + ":00:00 +0000";
}
std::string ListedDay(int d, int hour)
{
    const bool december = d > 30;
    const int day = december ? d - 30 : d;
    return std::string(december ? "2026-12-" : "2026-11-") + (day < 10 ? "0" : "") + std::to_string(day) + " " +
        (hour < 10 ? "0" : "") + std::to_string(hour) + ":00";
}

// The mailbox every test starts from, made once: each entry a stored mail with its Date.
struct SFixture {
    std::vector<std::string> mails;
    std::vector<std::string> msgDays;  // msg.db after each day's incremental backup (index day - 1)
    std::vector<std::string> userDays; // user.db after each sealed backup (days 10 and 20)
    std::string written;               // msg.db in the whole mail of day 15
};

class CSnapshotForgetTest : public COpsServerTest {
protected:
    void SetUp() override
    {
        COpsServerTest::SetUp();
        if (s_fixture.mails.empty())
            MakeFixture();
        ClearMailbox(kUser);
        for (const std::string& mail : s_fixture.mails)
            DeliverRaw(kUser, mail);
        ASSERT_TRUE(WaitForMessageCount(kUser, s_fixture.mails.size(), std::chrono::seconds(5)));
    }

    // Runs one backup and returns its mails as stored, dated day d at hour.
    std::vector<std::string> BackUpDay(const std::string& file, const std::string& bytes, bool incremental, bool sealed,
                                       int d, int hour)
    {
        g_settings.m_bBackupIncremental = incremental;
        g_settings.m_uMailSizeLimit = 100000; // several packs for the first backup
        g_strBackupPassphrase = sealed ? kPassphrase : "";
        g_dwDataSelect = file == "msg.db" ? kSelectMsgDb : kSelectUserDb;
        WriteData(file, bytes);
        const size_t before = StoredMessages(kUser).size();
        const std::string log = RunOperation(true);
        EXPECT_EQ(Result(), 1) << log;
        const std::optional<SSentSummary> sent = SentSummary(log);
        EXPECT_TRUE(WaitForMessageCount(kUser, before + (sent ? sent->mails : 1), std::chrono::seconds(30)));
        const std::vector<std::string> stored = StoredMessages(kUser);
        std::vector<std::string> mails;
        for (size_t i = before; i < stored.size(); ++i)
            mails.push_back(WithDate(stored[i], MailDay(d, hour)));
        return mails;
    }

    // msg.db: 48 pages; each day rewrites its first two, every fifth day adds one. A day's pack
    // is dead once the next day rewrote those pages, except for the page it added.
    void MakeFixture()
    {
        ClearMailbox(kUser);
        std::string db = RandomBytes(48 * kPage, 5);
        std::vector<std::string> mails;
        auto keep = [&](std::vector<std::string> more) { mails.insert(mails.end(), more.begin(), more.end()); };
        for (int d = 1; d <= kDays; ++d) {
            db.replace(0, 2 * kPage, RandomBytes(2 * kPage, 100 + static_cast<unsigned>(d)));
            if (d % 5 == 0)
                db += RandomBytes(kPage, 200 + static_cast<unsigned>(d));
            keep(BackUpDay("msg.db", db, true, false, d, 10));
            s_fixture.msgDays.push_back(db);
            if (d == 10 || d == 20) {
                const std::string user = RandomBytes(3 * kPage + 17, 300 + static_cast<unsigned>(d));
                keep(BackUpDay("user.db", user, true, true, d, 11));
                s_fixture.userDays.push_back(user);
            }
            if (d == 15) {
                s_fixture.written = RandomBytes(5000, 15);
                keep(BackUpDay("msg.db", s_fixture.written, false, false, d, 12));
                mails.push_back("From: someone@example.org\r\nSubject: hello\r\nDate: " + MailDay(d, 13) + "\r\n\r\nnot a backup\r\n");
            }
        }
        mails.push_back("From: x@example.org\r\nSubject: tar123456 msg.db snapshot 99\r\n\r\nlooks like ours, is not\r\n");
        g_strBackupPassphrase.clear();
        s_fixture.mails = mails;
        g_settings.m_bBackupIncremental = false;
    }

    std::vector<std::string> Cli(const std::string& command, std::initializer_list<std::string> more, bool imap = false) const
    {
        std::vector<std::string> args = { command, "--qq", "123456", "--mailbox", MailboxAddress(kUser),
                                          imap ? "--imap=" + m_servers.imap : "--pop3=" + m_servers.pop3 };
        args.insert(args.end(), more);
        return args;
    }
    std::vector<std::string> Env(bool sealed = false) const
    {
        std::vector<std::string> env = { "YUNXIA_MAILBOX_PASSWORD=" + MailboxPassword(kUser), "YUNXIA_MAIL_TLS=off", "TZ=UTC" };
        if (sealed)
            env.push_back("YUNXIA_BACKUP_PASSPHRASE=" + kPassphrase);
        return env;
    }
    SCliRun Restore(std::initializer_list<std::string> choice, bool sealed = false) const
    {
        WriteData("msg.db", kOld);
        WriteData("user.db", kOld);
        std::vector<std::string> args = Cli("restore", { "--qq-path", m_qqFolder.Path(), "--yes", "--allow-unsealed" });
        if (sealed)
            args.push_back("--seal");
        args.insert(args.end(), choice);
        return RunCli(args, Env(sealed));
    }
    static const SBackupEntry* Find(const SCatalog& catalog, const std::string& file, const std::string& when)
    {
        for (const SBackupEntry& backup : catalog.m_backups)
            if (backup.m_strFile == file && LocalDateTimeText(backup.m_tTime) == when)
                return &backup;
        return nullptr;
    }
    // Every incremental msg.db backup the catalog lists comes back byte for byte.
    void ExpectEveryListedDayRestores(const SCatalog& catalog)
    {
        for (int d = 1; d <= kDays; ++d) {
            const SBackupEntry* kept = Find(catalog, "msg.db", ListedDay(d, 10));
            if (kept == nullptr)
                continue;
            SCliRun restored = Restore({ "--snapshot", kept->m_strId });
            EXPECT_EQ(restored.code, 0) << d << restored.out << restored.err;
            EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == s_fixture.msgDays[static_cast<size_t>(d - 1)]) << d;
        }
    }
    static size_t StoredOfKind(const std::string& kind)
    {
        size_t n = 0;
        for (const std::string& mail : StoredMessages(kUser))
            n += Field(mail, "X-Yunxia-Repo-Kind") == kind ? 1 : 0;
        return n;
    }
    // The dates of the listed backups of file.
    static std::vector<std::string> Listed(const SCatalog& catalog, const std::string& file)
    {
        std::vector<std::string> when;
        for (const SBackupEntry& backup : catalog.m_backups)
            if (backup.m_strFile == file)
                when.push_back(LocalDateTimeText(backup.m_tTime));
        return when;
    }

    static SFixture s_fixture;
    CScopedTimeZone m_zone { "UTC" };
};

SFixture CSnapshotForgetTest::s_fixture;

TEST_F(CSnapshotForgetTest, SnapshotsListsThemAndAnOldDayRestoresByteForByte)
{
    SCliRun listed = RunCli(Cli("snapshots", { "--json", "--seal" }), Env(true));
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Newest first: each day's snapshot complete with its file's size, the sealed ones, the
    // whole mail; the mails not ours counted apart.
    for (int d = kDays; d >= 1; --d) {
        const std::string entry = "\"date\":\"" + ListedDay(d, 10) + "\",\"file\":\"msg.db\",\"size\":" +
            std::to_string(s_fixture.msgDays[static_cast<size_t>(d - 1)].size()) + ",\"kind\":\"incremental\",\"status\":\"complete\"";
        const size_t found = listed.out.find(entry);
        ASSERT_NE(found, std::string::npos) << entry << "\n" << listed.out;
    }
    for (int d : { 10, 20 })
        EXPECT_NE(listed.out.find("\"date\":\"" + ListedDay(d, 11) + "\",\"file\":\"user.db\",\"size\":" + std::to_string(3 * kPage + 17) +
                                  ",\"kind\":\"sealed-incremental\",\"status\":\"complete\""),
                  std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"date\":\"" + ListedDay(15, 12) + "\",\"file\":\"msg.db\",\"size\":0,\"kind\":\"written\""),
              std::string::npos) << listed.out;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '{'), kDays + 3 + 4) << listed.out;
    EXPECT_NE(listed.out.find("\"ours\":{\"mails\":" + std::to_string(s_fixture.mails.size() - 2) + ","), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"other\":{\"mails\":2,"), std::string::npos) << listed.out;
    // Without the passphrase the sealed ones are listed as their headers tell.
    SCliRun plain = RunCli(Cli("snapshots", { "--json" }), Env());
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.out.find("\"date\":\"" + ListedDay(20, 11) + "\",\"file\":\"user.db\",\"size\":0,\"kind\":\"sealed-incremental\""),
              std::string::npos) << plain.out;

    const SCatalog catalog = ReadProfileCatalog();
    const SBackupEntry* third = Find(catalog, "msg.db", ListedDay(3, 10));
    ASSERT_NE(third, nullptr);
    SCliRun restored = Restore({ "--snapshot", third->m_strId });
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == s_fixture.msgDays[2]);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), kOld) << "a file no id names stays as it was";
    // The newest before a time, whatever its kind: the whole mail at 12:00 on day 15, then day 14.
    restored = Restore({ "--before", ListedDay(15, 13), "--select", "msg" });
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == s_fixture.written);
    restored = Restore({ "--before", ListedDay(15, 9), "--select", "msg" });
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == s_fixture.msgDays[13]);
    const SBackupEntry* sealed = Find(catalog, "user.db", ListedDay(10, 11));
    ASSERT_NE(sealed, nullptr);
    restored = Restore({ "--snapshot", sealed->m_strId }, true);
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("user.db")) == s_fixture.userDays[0]);
}

TEST_F(CSnapshotForgetTest, ADamagedPackIsNamedByCheckAndItsSnapshotFailsWithoutStandIn)
{
    // Day 4's pack holds only the two pages day 4 wrote: its snapshot alone needs it.
    const SCatalog catalog = ReadProfileCatalog(); // a POP3 session moves the files to cur/
    const std::vector<std::string> paths = StoredMessagePaths(kUser);
    const std::vector<std::string> stored = StoredMessages(kUser);
    const SBackupEntry* fourth = Find(catalog, "msg.db", ListedDay(4, 10));
    ASSERT_NE(fourth, nullptr);
    size_t pack = stored.size();
    for (size_t i = 0; i < stored.size(); ++i)
        if (Field(stored[i], "X-Yunxia-Repo-Kind") == "pack" && Field(stored[i], "Date") == MailDay(4, 10))
            pack = i;
    ASSERT_LT(pack, stored.size());
    std::string text = ReadWholeFile(paths[pack]);
    const size_t base64 = text.find("\n\r\n", text.find("filename=")) + 13; // lines end in CR LF as delivered
    ASSERT_LT(base64, text.size());
    text[base64] = text[base64] == 'A' ? 'B' : 'A';
    std::ofstream(paths[pack], std::ios::binary | std::ios::trunc) << text;

    SCliRun check = RunCli(Cli("check", {}), Env());
    EXPECT_EQ(check.code, 0) << check.err;
    CTempFolder cache; // this machine's: the next backup here will not name the pack again
    std::vector<std::string> env = Env();
    env.push_back("XDG_CACHE_HOME=" + cache.Path());
    check = RunCli(Cli("check", { "--read-data" }), env);
    EXPECT_EQ(check.code, 1) << check.out;
    RepoId damaged {};
    ASSERT_TRUE(ParseHex(Field(stored[pack], "X-Yunxia-Id"), damaged));
    EXPECT_EQ(ReadDamagedPacks(cache.Path(), 123456), (DamagedPacks { { "msg.db", damaged } }));
    EXPECT_EQ(check.err.find("yunxia-cli: check: " + fourth->m_strId + ": msg.db " + ListedDay(4, 10) + ": 数据包 " +
                             Field(stored[pack], "X-Yunxia-Id").substr(0, 8) + " 损坏"),
              0u) << check.err;
    EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), 1) << check.err;
    SCliRun restored = Restore({ "--snapshot", fourth->m_strId });
    EXPECT_EQ(restored.code, 1);
    EXPECT_NE(restored.err.find("损坏"), std::string::npos) << restored.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
}

TEST_F(CSnapshotForgetTest, ForgetKeepsThePolicysBackupsWithTheirChainsAndPrunesDeadPacks)
{
    // Weekly 2 keeps day 29, written relative to days 28 .. 1: they stay with it.
    SCliRun dry = RunCli(Cli("forget", { "--keep-daily", "2", "--keep-weekly", "2", "--dry-run" }), Env());
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("其中 28 个增量备份因被保留的增量备份所依据而保留"), std::string::npos) << dry.out;
    EXPECT_EQ(StoredMessages(kUser).size(), s_fixture.mails.size());

    // Daily 2 keeps days 34 and 33; 33 stands alone, so days 1 .. 32 and the whole mail go,
    // and the packs only they named. The sealed repository is not this forget's kind.
    const size_t packsBefore = StoredOfKind("pack");
    dry = RunCli(Cli("forget", { "--keep-daily", "2", "--dry-run" }), Env());
    SCliRun forget = RunCli(Cli("forget", { "--keep-daily", "2" }), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    std::string announced = dry.out;
    for (size_t at = announced.find("将删除"); at != std::string::npos; at = announced.find("将删除", at))
        announced.erase(at, std::string("将").size());
    EXPECT_EQ(forget.out, announced);
    EXPECT_NE(forget.out.find("删除数据包 "), std::string::npos) << forget.out;

    SCatalog catalog = ReadProfileCatalog();
    EXPECT_EQ(Listed(catalog, "msg.db"), (std::vector<std::string> { ListedDay(34, 10), ListedDay(33, 10) }));
    EXPECT_EQ(Listed(catalog, "user.db"), (std::vector<std::string> { ListedDay(20, 11), ListedDay(10, 11) }));
    EXPECT_EQ(catalog.m_nOtherMails, 2);
    EXPECT_LT(StoredOfKind("pack"), packsBefore);
    EXPECT_EQ(StoredOfKind("snapshot"), 4u);
    EXPECT_EQ(StoredOfKind("key"), 1u);
    // Nothing of ours is left that no backup needs.
    SCliRun listed = RunCli(Cli("snapshots", { "--json", "--seal" }), Env(true));
    const size_t ours = listed.out.find("\"ours\":"), needed = listed.out.find("\"needed\":");
    ASSERT_TRUE(ours != std::string::npos && needed != std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.substr(ours + 7, listed.out.find('}', ours) - ours - 7),
              listed.out.substr(needed + 9, listed.out.find('}', needed) - needed - 9)) << listed.out;
    SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    ExpectEveryListedDayRestores(catalog);

    // Sealed: the newer snapshot is written relative to the older, so both stay, and the key.
    forget = RunCli(Cli("forget", { "--keep-last", "1", "--seal" }), Env(true));
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    EXPECT_NE(forget.out.find("其中 1 个增量备份"), std::string::npos) << forget.out;
    check = RunCli(Cli("check", { "--read-data", "--seal" }), Env(true));
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("（读取并校验了 2 个）"), std::string::npos) << check.out;
    EXPECT_EQ(StoredOfKind("key"), 1u);
}

TEST_F(CSnapshotForgetTest, AMostlyDeadPackIsRewrittenBeforeTheOldOneGoes)
{
    // Day 5's pack holds the two pages it rewrote (dead by day 6) and the page it added (kept):
    // its live third goes into a new pack of the same id, and the old mail is deleted.
    auto packOfDay = [](int d) {
        for (const std::string& mail : StoredMessages(kUser))
            if (Field(mail, "X-Yunxia-Repo-Kind") == "pack" && Field(mail, "Date") == MailDay(d, 10))
                return Field(mail, "X-Yunxia-Id");
        return std::string();
    };
    const std::string id = packOfDay(5);
    ASSERT_FALSE(id.empty());
    auto mailsOf = [&id] {
        std::vector<std::string> sizes;
        for (const std::string& mail : StoredMessages(kUser))
            if (Field(mail, "X-Yunxia-Id") == id)
                sizes.push_back(Field(mail, "X-Yunxia-Payload-Size"));
        return sizes;
    };
    const std::vector<std::string> before = mailsOf();
    ASSERT_EQ(before.size(), 1u);
    SCliRun forget = RunCli(Cli("forget", { "--keep-daily", "2", "--smtp=" + m_servers.smtp }), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    EXPECT_NE(forget.out.find("大半不再需要的数据包 " + id.substr(0, 8)), std::string::npos) << forget.out;
    EXPECT_NE(forget.out.find("重新打包 "), std::string::npos) << forget.out;
    const std::vector<std::string> after = mailsOf();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LT(std::stoul(after.front()), std::stoul(before.front()) / 2);
    SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    ExpectEveryListedDayRestores(ReadProfileCatalog());
    // Done once: a second forget finds nothing more to rewrite.
    forget = RunCli(Cli("forget", { "--keep-daily", "2", "--smtp=" + m_servers.smtp }), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    EXPECT_EQ(forget.out.find("重新打包 "), std::string::npos) << forget.out;
}

TEST_F(CSnapshotForgetTest, TwoSnapshotsOnOneParentAreEachListedCheckedAndForgottenThroughIt)
{
    // A backup that did not see the one before it (still on its way into the mailbox) writes its
    // snapshot on the same parent as that one: read in order, their parent is not the one read last.
    ClearMailbox(kUser);
    std::vector<std::string> days { RandomBytes(48 * kPage, 7) };
    std::vector<std::vector<std::string>> mails { BackUpDay("msg.db", days[0], true, false, 1, 10) };
    days.push_back(days[0]);
    days[1].replace(0, kPage, RandomBytes(kPage, 71));
    mails.push_back(BackUpDay("msg.db", days[1], true, false, 2, 10));
    ClearMailbox(kUser);
    for (const std::string& mail : mails[0])
        DeliverRaw(kUser, mail);
    ASSERT_TRUE(WaitForMessageCount(kUser, mails[0].size(), std::chrono::seconds(5)));
    days.push_back(days[1]);
    days[2].replace(kPage, kPage, RandomBytes(kPage, 72));
    mails.push_back(BackUpDay("msg.db", days[2], true, false, 3, 10));
    ClearMailbox(kUser);
    for (const auto& day : mails)
        for (const std::string& mail : day)
            DeliverRaw(kUser, mail);
    ASSERT_TRUE(WaitForMessageCount(kUser, mails[0].size() + mails[1].size() + mails[2].size(), std::chrono::seconds(5)));
    g_strBackupPassphrase.clear();

    auto expectEachRestores = [&](std::initializer_list<int> listed) {
        const SCatalog catalog = ReadProfileCatalog();
        EXPECT_EQ(catalog.m_backups.size(), listed.size());
        for (int d : listed) {
            const SBackupEntry* backup = Find(catalog, "msg.db", ListedDay(d, 10));
            ASSERT_NE(backup, nullptr) << d;
            SCliRun restored = Restore({ "--snapshot", backup->m_strId });
            EXPECT_EQ(restored.code, 0) << d << restored.out << restored.err;
            EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == days[static_cast<size_t>(d - 1)]) << d;
        }
        SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("（读取并校验了 " + std::to_string(listed.size()) + " 个）"), std::string::npos) << check.out;
    };
    SCliRun listed = RunCli(Cli("snapshots", { "--json" }), Env());
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (int d : { 1, 2, 3 })
        EXPECT_NE(listed.out.find("\"date\":\"" + ListedDay(d, 10) + "\",\"file\":\"msg.db\",\"size\":" +
                                  std::to_string(days[0].size()) + ",\"kind\":\"incremental\",\"status\":\"complete\""),
                  std::string::npos) << d << listed.out;
    expectEachRestores({ 1, 2, 3 });

    // The newest stays with its parent; its sibling goes, and the pack only the sibling named.
    const size_t packs = StoredOfKind("pack");
    SCliRun forget = RunCli(Cli("forget", { "--keep-last", "1" }), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    EXPECT_NE(forget.out.find("其中 1 个增量备份因被保留的增量备份所依据而保留"), std::string::npos) << forget.out;
    EXPECT_EQ(StoredOfKind("snapshot"), 2u);
    EXPECT_EQ(StoredOfKind("pack"), packs - 1) << forget.out;
    expectEachRestores({ 1, 3 });
}

TEST_F(CSnapshotForgetTest, OverImapTheForgetExpungesOnlyOurMails)
{
    SCliRun forget = RunCli(Cli("forget", { "--keep-daily", "2" }, true), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    const std::vector<std::string> stored = StoredMessages(kUser);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const std::string& m) { return m.find("not a backup") != std::string::npos; }), 1);
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const std::string& m) { return m.find("looks like ours") != std::string::npos; }), 1);
    SCliRun check = RunCli(Cli("check", { "--read-data" }, true), Env());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    ExpectEveryListedDayRestores(ReadProfileCatalog());
}

TEST_F(CSnapshotForgetTest, APruneCutOffAfterEachStepLeavesEveryKeptBackupRestorable)
{
    // The forget's steps in this process, each session through a relay that cuts it before
    // QUIT: first the snapshots' session, then (the snapshots gone) the packs' one, then (the
    // rewritten packs sent) the one that deletes the packs they replace.
    for (int cut : { 1, 2, 3 }) {
        SCOPED_TRACE(cut);
        if (cut != 1) {
            ClearMailbox(kUser);
            for (const std::string& mail : s_fixture.mails)
                DeliverRaw(kUser, mail);
            ASSERT_TRUE(WaitForMessageCount(kUser, s_fixture.mails.size(), std::chrono::seconds(5)));
        }
        const std::string direct = g_strPOP3Server = m_servers.pop3;
        CRecordingRelay relay(m_servers.pop3);
        relay.CutBefore("QUIT");
        ASSERT_TRUE(relay.Start());
        if (cut == 1)
            g_strPOP3Server = relay.Address();
        g_strBackupPassphrase.clear();
        SOperationSnapshot snapshot = TakeSnapshot();
        std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(snapshot);
        ASSERT_TRUE(mailbox->Open()) << mailbox->FailureReason();
        SCatalog catalog;
        SRepoView view;
        std::string reason;
        ASSERT_TRUE(ReadCatalog(*mailbox, 123456, catalog, reason) && ResolveSnapshots(*mailbox, "", catalog, view, reason)) << reason;
        SForgetPlan plan = PlanForget(catalog, { 0, 2, 0, 0 }, false, std::time(nullptr) + 365 * 86400);
        std::vector<const SBackupEntry*> chained;
        KeepChains(plan, view, chained);
        const SPrunePlan prune = PlanPrune(catalog, plan, view, false);
        std::vector<SRepack> repack; // planned as the forget does, before anything is deleted
        ASSERT_TRUE(PlanRepack(*mailbox, catalog, plan, view, false, repack, reason)) << reason;
        ASSERT_EQ(plan.m_keep.size(), 2u);
        ASSERT_FALSE(prune.m_packs.empty());
        const std::vector<std::string> before = StoredMessages(kUser);
        const bool first = DeleteBackups(*mailbox, plan.m_remove, reason);
        EXPECT_EQ(first, cut != 1) << reason;
        if (cut == 1) {
            EXPECT_EQ(StoredMessages(kUser), before) << "a session cut before QUIT deletes nothing";
        } else {
            EXPECT_EQ(StoredOfKind("snapshot"), 4u);
            if (cut == 2)
                snapshot.m_strPOP3Server = relay.Address();
            std::unique_ptr<IBackupMailbox> again = MakeBackupMailbox(snapshot);
            const size_t packs = StoredOfKind("pack");
            EXPECT_EQ(DeletePacks(*again, 123456, prune.m_packs, nullptr, reason), cut == 3) << reason;
            EXPECT_EQ(StoredOfKind("pack") == packs, cut == 2);
        }
        if (cut == 3) {
            ASSERT_FALSE(repack.empty());
            std::unique_ptr<IBackupMailbox> read = MakeBackupMailbox(snapshot);
            CBackupLink link(snapshot);
            ASSERT_TRUE(read->Open() && link.Connect());
            const size_t stored = StoredMessages(kUser).size();
            const size_t packs = StoredOfKind("pack");
            std::vector<SRepacked> sent;
            ASSERT_TRUE(RewritePacks(*read, link.Drop(), snapshot.m_strBackMailName, repack, view.m_keys, sent, reason)) << reason;
            link.Disconnect();
            read->Close();
            ASSERT_FALSE(sent.empty());
            ASSERT_TRUE(WaitForMessageCount(kUser, stored + sent.size(), std::chrono::seconds(30)));
            snapshot.m_strPOP3Server = relay.Address();
            std::unique_ptr<IBackupMailbox> again = MakeBackupMailbox(snapshot);
            std::size_t confirmed = 0;
            EXPECT_FALSE(DeleteRepacked(*again, 123456, sent, confirmed, reason));
            EXPECT_EQ(confirmed, sent.size());
            EXPECT_EQ(StoredOfKind("pack"), packs + sent.size()) << "old and new side by side";
        }
        g_strPOP3Server = direct;
        // Whatever was cut, what the policy keeps restores and the repository checks whole.
        SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        for (int d : { 33, 34 }) {
            SCliRun restored = Restore({ "--before", ListedDay(d, 11), "--select", "msg" });
            EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
            EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == s_fixture.msgDays[static_cast<size_t>(d - 1)]) << d;
        }
    }
    // The next forget finishes the rewrite cut off: each pack one mail again, the newer.
    const size_t packs = StoredOfKind("pack");
    SCliRun forget = RunCli(Cli("forget", { "--keep-daily", "2", "--smtp=" + m_servers.smtp }), Env());
    ASSERT_EQ(forget.code, 0) << forget.out << forget.err;
    EXPECT_LT(StoredOfKind("pack"), packs) << forget.out;
    std::map<std::string, int> mailsOfPack;
    for (const std::string& mail : StoredMessages(kUser))
        if (Field(mail, "X-Yunxia-Repo-Kind") == "pack")
            ++mailsOfPack[Field(mail, "X-Yunxia-Id")];
    for (const auto& [id, count] : mailsOfPack)
        EXPECT_EQ(count, 1) << id;
    SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

} // namespace
} // namespace yunxia::test
