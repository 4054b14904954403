// Many days of mixed backups and unrelated mails in the real Dovecot: listing them, restoring
// an older one, forgetting by a policy, and a forget cut off before QUIT.
#include "OpsServerFixture.h"

#include "CliProcess.h"
#include "../net/RecordingRelay.h"

#include "ops/BackupCatalog.h"
#include "ops/BackupMailbox.h"
#include "ops/ForgetPlan.h"
#include "ops/MailDate.h"
#include "platform/FileSystem.h"
#include "tools/ScopedTimeZone.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace yunxia::test {
namespace {

const std::string kPassphrase = "correct horse battery staple 云匣";
const std::string kOld = "the old data file, byte for byte";

// One backup run as the fixture made it.
struct SRun {
    std::string file;
    std::string day;   // "2026-12-03"
    std::string kind;  // as --json names it
    std::string bytes; // the data file
};

std::vector<std::string> With(std::vector<std::string> list, const std::string& more)
{
    list.push_back(more);
    return list;
}

// "2026-12-03" at 10:00 UTC in the form a mail carries.
std::string MailDateOf(const std::string& day, int hour)
{
    static const char* kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    return day.substr(8, 2) + " " + kMonths[std::stoi(day.substr(5, 2)) - 1] + " " + day.substr(0, 4) + " " +
           (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00 +0000";
}

class CBackupListTest : public COpsServerTest {
protected:
    // Backs up file with bytes (sealed when passphrase is set, as volumes above cap) and
    // returns the mails it stored, dated day at hour.
    std::vector<std::string> BackUpOne(const std::string& file, const std::string& bytes, std::uint64_t cap, bool sealed,
                                       const std::string& day, int hour)
    {
        g_dwDataSelect = file == "msg.db" ? kSelectMsgDb : kSelectUserDb;
        g_settings.m_uMailSizeLimit = cap;
        g_strBackupPassphrase = sealed ? kPassphrase : "";
        WriteData(file, bytes);
        ClearMailbox(kUser);
        RunOperation(true);
        EXPECT_EQ(Result(), 1) << CopyLog();
        // Every mail of the run is stored once the newest says how many there are.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (StoredMessages(kUser).empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string any = StoredMessages(kUser).front();
        const size_t at = any.find("X-Yunxia-Volume-Count: ");
        const size_t count = at == std::string::npos ? 1 : std::stoul(any.substr(at + 23));
        EXPECT_TRUE(WaitForMessageCount(kUser, count, std::chrono::seconds(30)));
        std::vector<std::string> mails;
        for (const std::string& mail : StoredMessages(kUser))
            mails.push_back(WithDate(mail, MailDateOf(day, hour)));
        return mails;
    }

    // Ten days of msg.db (single mails and volume sets, two runs on one day), user.db twice, a
    // sealed set, and three mails that are not ours, delivered oldest first.
    void FillMailbox()
    {
        std::vector<std::string> mailbox;
        auto add = [&](const std::string& file, const std::string& day, int hour, const std::string& kind, unsigned seed) {
            const bool set = kind != "written";
            const std::string bytes = RandomBytes(set ? 700001 : 5000 + seed, seed);
            for (const std::string& mail : BackUpOne(file, bytes, set ? 300000 : 0, kind == "sealed", day, hour))
                mailbox.push_back(mail);
            m_runs.push_back({ file, day + " " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00", kind, bytes });
        };
        add("msg.db", "2026-11-20", 10, "written", 1);
        add("user.db", "2026-11-20", 11, "written", 2);
        add("msg.db", "2026-11-28", 10, "volumes", 3);
        add("msg.db", "2026-12-01", 10, "written", 4);
        mailbox.push_back("From: someone@example.org\r\nSubject: hello\r\nDate: 02 Dec 2026 09:00:00 +0000\r\n\r\nnot a backup\r\n");
        add("msg.db", "2026-12-03", 10, "volumes", 5);
        add("msg.db", "2026-12-05", 10, "written", 6);
        add("msg.db", "2026-12-05", 18, "written", 7);
        add("msg.db", "2026-12-06", 10, "sealed", 8);
        mailbox.push_back("From: x@example.org\r\nSubject: tar999_msg.db\r\nDate: 06 Dec 2026 12:00:00 +0000\r\n\r\nanother number\r\n");
        add("user.db", "2026-12-07", 10, "written", 9);
        add("msg.db", "2026-12-08", 10, "volumes", 10);
        add("msg.db", "2026-12-09", 10, "written", 11);
        mailbox.push_back("From: y@example.org\r\nSubject: lunch\r\n\r\nno date at all\r\n");
        add("msg.db", "2026-12-10", 10, "written", 12);
        g_strBackupPassphrase.clear();
        g_settings.m_uMailSizeLimit = 0;
        ClearMailbox(kUser);
        for (const std::string& mail : mailbox)
            DeliverRaw(kUser, mail);
        ASSERT_TRUE(WaitForMessageCount(kUser, mailbox.size(), std::chrono::seconds(5)));
        m_nMails = mailbox.size();
    }

    static SCatalog Catalog() { return ReadProfileCatalog(); }
    // The catalog's entry made at this time ("YYYY-MM-DD HH:MM") of this file.
    static const SBackupEntry* Find(const SCatalog& catalog, const std::string& file, const std::string& when)
    {
        for (const SBackupEntry& backup : catalog.m_backups)
            if (backup.m_strFile == file && LocalDateTimeText(backup.m_tTime) == when)
                return &backup;
        return nullptr;
    }

    std::vector<std::string> Cli(const std::string& command, std::initializer_list<std::string> more) const
    {
        std::vector<std::string> args = { command, "--qq", "123456", "--mailbox", MailboxAddress(kUser), "--pop3=" + m_servers.pop3 };
        args.insert(args.end(), more);
        return args;
    }
    std::vector<std::string> Env() const { return { "YUNXIA_MAILBOX_PASSWORD=" + MailboxPassword(kUser), "YUNXIA_MAIL_TLS=off", "TZ=UTC" }; }
    // restore --snapshot/--before into the folder holding kOld.
    SCliRun Restore(std::initializer_list<std::string> choice) const
    {
        WriteData("msg.db", kOld);
        WriteData("user.db", kOld);
        // The mailbox holds a sealed set beside the plain ones: those are taken only when allowed.
        std::vector<std::string> args = Cli("restore", { "--qq-path", m_qqFolder.Path(), "--yes", "--allow-unsealed" });
        args.insert(args.end(), choice);
        return RunCli(args, Env());
    }

    std::vector<SRun> m_runs; // oldest first
    size_t m_nMails = 0;
    CScopedTimeZone m_zone { "UTC" }; // the days below are UTC days, here and in the child process
};

TEST_F(CBackupListTest, SnapshotsListsExactlyTheBackupsAndRestoresAnyOfThem)
{
    FillMailbox();
    SCliRun listed = RunCli(Cli("snapshots", { "--json" }), Env());
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Newest first, each with its time, file, kind and a complete status; then the totals.
    size_t at = 0;
    for (auto run = m_runs.rbegin(); run != m_runs.rend(); ++run) {
        const std::string entry = "\"date\":\"" + run->day + "\",\"file\":\"" + run->file + "\"";
        const size_t found = listed.out.find(entry, at);
        ASSERT_NE(found, std::string::npos) << entry << "\n" << listed.out;
        const std::string tail = listed.out.substr(found, listed.out.find('}', found) - found);
        EXPECT_NE(tail.find("\"kind\":\"" + run->kind + "\",\"status\":\"complete\""), std::string::npos) << tail;
        at = found + entry.size();
    }
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '{'), static_cast<long>(m_runs.size()) + 4) << listed.out; // and the totals: ours, needed, other
    EXPECT_NE(listed.out.find("\"other\":{\"mails\":3,"), std::string::npos) << listed.out;
    SCliRun table = RunCli(Cli("snapshots", {}), Env());
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), static_cast<long>(m_runs.size()) + 2) << table.out;

    // An older volume set and an older single mail by id, each file by its own id.
    const SCatalog catalog = Catalog();
    const SBackupEntry* set = Find(catalog, "msg.db", "2026-11-28 10:00");
    const SBackupEntry* user = Find(catalog, "user.db", "2026-11-20 11:00");
    ASSERT_TRUE(set != nullptr && user != nullptr);
    SCliRun restored = Restore({ "--snapshot", set->m_strId + "," + user->m_strId });
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == m_runs[2].bytes);
    EXPECT_TRUE(ReadWholeFile(DataPath("user.db")) == m_runs[1].bytes);

    // The newest before a time: the earlier run of 12-05, not the sealed one nor the later one.
    restored = Restore({ "--before", "2026-12-05 12:00", "--select", "msg" });
    EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == m_runs[5].bytes);
    restored = Restore({ "--before", "2026-11-20", "--select", "msg" });
    EXPECT_EQ(restored.code, 1);
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);

    // A chosen set that is damaged fails with the reason; no other backup stands in for it.
    const SBackupEntry* damaged = Find(catalog, "msg.db", "2026-12-03 10:00");
    ASSERT_NE(damaged, nullptr);
    const std::string path = StoredMessagePaths(kUser).at(static_cast<size_t>(damaged->m_volumes.front().m_nMessage) - 1);
    std::string text = ReadWholeFile(path);
    const size_t base64 = text.find("\n\r\n", text.find("filename=msg.db")) + 13; // lines end in CR LF as delivered
    ASSERT_LT(base64, text.size());
    text[base64] = text[base64] == 'A' ? 'B' : 'A';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The headers still agree; reading the data finds the damage, and only that one.
    SCliRun check = RunCli(Cli("check", {}), Env());
    EXPECT_EQ(check.code, 0) << check.err;
    check = RunCli(Cli("check", { "--read-data" }), Env());
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.err.find("yunxia-cli: check: " + damaged->m_strId + ": msg.db 2026-12-03 10:00: "), 0u) << check.err;
    EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), 1) << check.err;
    restored = Restore({ "--snapshot", damaged->m_strId });
    EXPECT_EQ(restored.code, 1);
    EXPECT_NE(restored.err.find("msg.db"), std::string::npos) << restored.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), kOld) << "a file no id names stays as it was";
    restored = Restore({ "--snapshot", "0badc0de" });
    EXPECT_EQ(restored.code, 1);
    EXPECT_NE(restored.err.find("0badc0de"), std::string::npos) << restored.err;
}

TEST_F(CBackupListTest, ForgetKeepsWhatThePolicyKeepsAndEveryKeptBackupRestores)
{
    FillMailbox();
    SCliRun dry = RunCli(Cli("forget", { "--keep-daily", "3", "--keep-weekly", "2", "--dry-run" }), Env());
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(StoredMessages(kUser).size(), m_nMails);

    SCliRun forget = RunCli(Cli("forget", { "--keep-daily", "3", "--keep-weekly", "2" }), Env());
    ASSERT_EQ(forget.code, 0) << forget.err;
    // It printed what the dry run said it would delete.
    std::string announced = dry.out;
    for (size_t at = announced.find("将删除"); at != std::string::npos; at = announced.find("将删除", at))
        announced.erase(at, std::string("将").size());
    EXPECT_EQ(forget.out, announced);
    EXPECT_NE(forget.out.find("\n删除 "), std::string::npos) << forget.out;

    // msg.db, unsealed: daily 3 keeps 12-10, 12-09, 12-08; weekly 2 keeps the week of 12-07
    // (12-10) and the week of 11-30 (12-05 18:00). user.db: its newest, and the week before.
    // The sealed set, and the mails that are not ours, are not touched.
    const SCatalog catalog = Catalog();
    std::multimap<std::string, std::string> left;
    for (const SBackupEntry& backup : catalog.m_backups)
        left.emplace(backup.m_strFile, LocalDateTimeText(backup.m_tTime));
    const std::multimap<std::string, std::string> expected = {
        { "msg.db", "2026-12-10 10:00" }, { "msg.db", "2026-12-09 10:00" }, { "msg.db", "2026-12-08 10:00" },
        { "msg.db", "2026-12-06 10:00" }, { "msg.db", "2026-12-05 18:00" }, { "user.db", "2026-12-07 10:00" },
        { "user.db", "2026-11-20 11:00" },
    };
    EXPECT_EQ(left, expected) << forget.out;
    EXPECT_EQ(catalog.m_nOtherMails, 3);

    SCliRun check = RunCli(Cli("check", { "--read-data" }), Env());
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    check = RunCli(Cli("check", { "--read-data", "--seal" }), With(Env(), "YUNXIA_BACKUP_PASSPHRASE=" + kPassphrase));
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("（读取并校验了 1 个）"), std::string::npos) << check.out;

    // Every kept unsealed backup still restores, byte for byte.
    for (const SRun& run : m_runs) {
        if (run.kind == "sealed")
            continue;
        const SBackupEntry* kept = Find(catalog, run.file, run.day);
        if (kept == nullptr)
            continue;
        SCliRun restored = Restore({ "--snapshot", kept->m_strId });
        EXPECT_EQ(restored.code, 0) << run.day << restored.err;
        EXPECT_TRUE(ReadWholeFile(DataPath(run.file)) == run.bytes) << run.day;
    }
}

TEST_F(CBackupListTest, ASealedForgetDeletesOnlySetsThatOpenWithThePassphrase)
{
    // Two sealed sets of msg.db, and a copy of the older one under another set id dated newest:
    // whole by its headers, but its seal is bound to the first id, so it does not open: not ours
    // to delete, and no stand-in for the real newest one.
    std::vector<std::string> mailbox;
    const std::vector<std::string> first = BackUpOne("msg.db", RandomBytes(700001, 41), 300000, true, "2026-12-01", 10);
    const std::vector<std::string> second = BackUpOne("msg.db", RandomBytes(700001, 42), 300000, true, "2026-12-03", 10);
    g_strBackupPassphrase.clear();
    g_settings.m_uMailSizeLimit = 0;
    ClearMailbox(kUser);
    for (const std::string& mail : first)
        DeliverRaw(kUser, mail);
    for (std::string mail : first) {
        const size_t at = mail.find("X-Yunxia-Set: ") + 14;
        mail.replace(at, 8, "0badc0de");
        DeliverRaw(kUser, WithDate(mail, MailDateOf("2026-12-04", 10)));
    }
    for (const std::string& mail : second)
        DeliverRaw(kUser, mail);
    ASSERT_TRUE(WaitForMessageCount(kUser, first.size() * 2 + second.size(), std::chrono::seconds(5)));
    const SCatalog before = Catalog();
    ASSERT_EQ(before.m_backups.size(), 3u);

    const std::vector<std::string> env = With(Env(), "YUNXIA_BACKUP_PASSPHRASE=" + kPassphrase);
    SCliRun plain = RunCli(Cli("forget", { "--keep-last", "1" }), Env());
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(Catalog().m_backups.size(), 3u) << "without --seal no sealed set is touched";

    SCliRun sealed = RunCli(Cli("forget", { "--keep-last", "1", "--seal" }), env);
    EXPECT_EQ(sealed.code, 0) << sealed.err;
    EXPECT_EQ(sealed.err.find("yunxia-cli: forget: 0badc0de"), 0u) << sealed.err;
    std::vector<std::string> left;
    for (const SBackupEntry& backup : Catalog().m_backups)
        left.push_back(LocalDateTimeText(backup.m_tTime));
    EXPECT_EQ(left, (std::vector<std::string> { "2026-12-03 10:00", "2026-12-04 10:00" }));
}

TEST_F(CBackupListTest, AForgetCutOffBeforeQuitDeletesNothing)
{
    FillMailbox();
    const std::vector<std::string> before = StoredMessages(kUser);
    CRecordingRelay relay(m_servers.pop3);
    relay.CutBefore("QUIT");
    ASSERT_TRUE(relay.Start());
    g_strPOP3Server = relay.Address();
    const SOperationSnapshot snapshot = TakeSnapshot();
    std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(snapshot);
    ASSERT_TRUE(mailbox->Open()) << mailbox->FailureReason();
    SCatalog catalog;
    std::string reason;
    ASSERT_TRUE(ReadCatalog(*mailbox, 123456, catalog, reason)) << reason;
    const SForgetPlan plan = PlanForget(catalog, { 1, 0, 0, 0 }, false, std::time(nullptr));
    ASSERT_GE(plan.m_remove.size(), 5u);
    EXPECT_FALSE(DeleteBackups(*mailbox, plan.m_remove, reason));
    EXPECT_FALSE(reason.empty());
    const std::vector<std::string> lines = relay.ClientLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DELE 1"), lines.end());
    EXPECT_EQ(StoredMessages(kUser), before);
}

} // namespace
} // namespace yunxia::test
