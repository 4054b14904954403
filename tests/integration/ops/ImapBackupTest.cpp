// Backups kept in an IMAP folder of their own, through the real Dovecot: single mails, volume
// sets and sealed sets over imaps and STARTTLS, the folder created on first use, backups sent
// over SMTP before the switch still found in INBOX, and the newest across both folders wins.
#include "OpsServerFixture.h"

#include "ops/BackupCatalog.h"
#include "ops/BackupMailbox.h"
#include "ops/ForgetPlan.h"
#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "platform/FileSystem.h"
#include "tools/LogDates.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace yunxia::test {
namespace {

const std::string kFolder = "&TpFTI1kHTv0-"; // 云匣备份, the default

std::string BodyOf(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

class CImapBackupTest : public COpsServerTest {
protected:
    void SetUp() override
    {
        COpsServerTest::SetUp();
        if (m_servers.smtp.empty())
            return;
        ASSERT_FALSE(m_servers.imaps.empty()) << "servers.env has no IMAP listeners (YUNXIA_TEST_IMAPS)";
        RemoveMailFolder(kUser, kFolder);
        UseImap(m_servers.imaps);
    }
    void TearDown() override
    {
        const SSettings defaults;
        g_settings.m_uMailSizeLimit = defaults.m_uMailSizeLimit;
        g_settings.m_strImapFolder = defaults.m_strImapFolder;
        if (!m_servers.smtp.empty())
            RemoveMailFolder(kUser, kFolder);
        COpsServerTest::TearDown();
    }
    // The receive server becomes IMAP, TLS required; the send server points nowhere useful.
    void UseImap(const std::string& server)
    {
        ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
        ::unsetenv("YUNXIA_MAIL_TLS");
        g_settings.m_bMailTlsRequired = true;
        g_strPOP3Server = server;
        g_strSMTPServer = "127.0.0.1:1";
    }
    // The log of a restore, the dates of the backups it took masked.
    std::string Restore()
    {
        RunOperation(false);
        return WithDatesMasked(CopyLog());
    }
};

TEST_F(CImapBackupTest, RoundTripOverImapsAndStartTls)
{
    const std::string folder = PerNumberFolder();
    for (const std::string& server : { m_servers.imaps, m_servers.imapStartTls }) {
        SCOPED_TRACE(server);
        ClearMailbox(kUser);
        RemoveMailFolder(kUser, kFolder);
        UseImap(server);
        const std::string user = RandomBytes(55, 1);
        const std::string msg = RandomBytes(3 * 1024 * 1024 + 7, 2);
        WriteData("user.db", user);
        WriteData("msg.db", msg);

        RunOperation(true);
        ASSERT_EQ(Result(), 1) << CopyLog();
        EXPECT_EQ(CopyLog(), BackupLog(SentBlock("个人信息") + SentBlock("聊天记录")));
        // APPEND stores at once, in the folder it created, and nothing in INBOX.
        const std::vector<std::string> stored = StoredFolderMessages(kUser, kFolder);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_TRUE(StoredMessages(kUser).empty());
        EXPECT_NE(stored[0].find("\r\nSubject: tar123456_user.db\r\n"), std::string::npos);
        EXPECT_EQ(BodyOf(stored[1]), BodyOf(ComposeBackupMail("tar123456_msg.db", "msg.db", msg)) + "\r\n");

        RemoveData();
        EXPECT_EQ(Restore(), RestoreLog(folder, kLoginLines + RestoredBlock("聊天记录") + RestoredBlock("个人信息")));
        EXPECT_EQ(Result(), 1);
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), user);
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), msg);
        EXPECT_EQ(DataFiles(), (std::vector<std::string> { "msg.db", "user.db" }));
    }
}

TEST_F(CImapBackupTest, VolumeAndSealedSets)
{
    g_dwDataSelect = kSelectMsgDb;
    g_settings.m_uMailSizeLimit = 300000;
    for (const std::string passphrase : { "", "correct horse battery staple 云匣" }) {
        SCOPED_TRACE(passphrase);
        g_strBackupPassphrase = passphrase;
        const std::string bytes = RandomBytes(700000, 3);
        WriteData("msg.db", bytes);
        const size_t before = StoredFolderMessages(kUser, kFolder).size();
        RunOperation(true);
        ASSERT_EQ(Result(), 1) << CopyLog();
        const std::vector<std::string> stored = StoredFolderMessages(kUser, kFolder);
        EXPECT_GE(stored.size(), before + 3); // one mail per volume
        // The volumes arrive over two connections, in any order.
        const std::string mark = passphrase.empty() ? "X-Yunxia-File-SHA256: " : "X-Yunxia-Seal: ";
        EXPECT_TRUE(std::any_of(stored.begin() + static_cast<std::ptrdiff_t>(before), stored.end(),
                                [&](const std::string& message) { return message.find(mark) != std::string::npos; }));
        const std::string kind =
            (passphrase.empty() ? "分为 " : "加密，分为 ") + std::to_string(stored.size() - before) + " 封邮件";

        WriteData("msg.db", "the old data");
        EXPECT_EQ(Restore(), RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录", kind)));
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), bytes);
    }
}

TEST_F(CImapBackupTest, OldSmtpBackupsInInboxStillRestoreAndTheNewestWins)
{
    g_dwDataSelect = kSelectMsgDb;
    // A backup of the SMTP days, in INBOX.
    UsePlainMailDialogue();
    g_strSMTPServer = m_servers.smtp;
    g_strPOP3Server = m_servers.pop3;
    const std::string old = RandomBytes(2000, 4);
    WriteData("msg.db", old);
    BackUp(1);

    // Switched to IMAP: the folder does not exist yet, INBOX is searched all the same.
    UseImap(m_servers.imap);
    UsePlainMailDialogue(); // the legacy IMAP listener
    WriteData("msg.db", "changed");
    Restore();
    EXPECT_EQ(Result(), 1) << CopyLog();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), old);
    EXPECT_FALSE(MailFolderExists(kUser, kFolder)); // a restore creates nothing

    // The first backup over IMAP is newer than the old one.
    const std::string ours = RandomBytes(3000, 5);
    WriteData("msg.db", ours);
    RunOperation(true);
    ASSERT_EQ(Result(), 1) << CopyLog();
    WriteData("msg.db", "changed");
    Restore();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), ours);

    // A mail in INBOX dated a day later wins over the folder's.
    const std::string later = RandomBytes(4000, 6);
    std::string planted = ComposeBackupMail("tar123456_msg.db", "msg.db", later);
    const size_t date = planted.find("\r\nDate: ") + 2;
    char tomorrow[64];
    const std::time_t when = std::time(nullptr) + 86400;
    std::strftime(tomorrow, sizeof tomorrow, "Date: %a, %d %b %Y %H:%M:%S +0000", std::gmtime(&when));
    planted.replace(date, planted.find("\r\n", date) - date, tomorrow);
    DeliverRaw(kUser, planted);
    Restore();
    EXPECT_EQ(Result(), 1) << CopyLog();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), later);
}

TEST_F(CImapBackupTest, FolderNamesAndPop3ReadsWhatImapPutInInbox)
{
    g_dwDataSelect = kSelectUserDb;
    // An ASCII name with "&" travels as "&-".
    g_settings.m_strImapFolder = "QQ & backups";
    RemoveMailFolder(kUser, "QQ &- backups");
    const std::string first = RandomBytes(100, 7);
    WriteData("user.db", first);
    RunOperation(true);
    ASSERT_EQ(Result(), 1) << CopyLog();
    EXPECT_EQ(StoredFolderMessages(kUser, "QQ &- backups").size(), 1u);
    RemoveData();
    Restore();
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), first);
    RemoveMailFolder(kUser, "QQ &- backups");

    // Kept in INBOX, an IMAP backup restores over POP3 too.
    g_settings.m_strImapFolder = "INBOX";
    const std::string second = RandomBytes(200, 8);
    WriteData("user.db", second);
    RunOperation(true);
    ASSERT_EQ(Result(), 1) << CopyLog();
    ASSERT_EQ(StoredMessages(kUser).size(), 1u);
    UsePlainMailDialogue();
    g_strPOP3Server = m_servers.pop3;
    RemoveData();
    Restore();
    EXPECT_EQ(Result(), 1) << CopyLog();
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), second);
}

} // namespace
} // namespace yunxia::test

namespace yunxia::test {
namespace {

using CImapCatalogTest = CImapBackupTest;

// The backups in the IMAP folder and in INBOX are listed and any of them restores; forget
// deletes only its own messages, not another one already flagged \Deleted.
TEST_F(CImapCatalogTest, ListsRestoresAndForgetsOnlyOurMessages)
{
    g_dwDataSelect = kSelectMsgDb;
    const std::string inboxBytes = RandomBytes(3000, 30);
    std::string planted = ComposeBackupMail("tar123456_msg.db", "msg.db", inboxBytes);
    const size_t date = planted.find("\nDate: ") + 1;
    planted = planted.substr(0, date) + "Date: 01 Jan 2026 10:00:00 +0000" + planted.substr(planted.find("\r\n", date));
    DeliverRaw(kUser, planted);
    DeliverRaw(kUser, "From: x@example.org\r\nSubject: tar123456 lunch\r\n\r\nnot ours, and flagged deleted\r\n");
    // The second one flagged \Deleted (Maildir's T) by somebody else's mail program.
    const std::string unrelated = StoredMessagePaths(kUser).back();
    const std::string maildir = unrelated.substr(0, unrelated.rfind("/new/"));
    ASSERT_EQ(std::rename(unrelated.c_str(), (maildir + "/cur/" + unrelated.substr(unrelated.rfind('/') + 1) + ":2,T").c_str()), 0);

    const std::string older = RandomBytes(4000, 31);
    const std::string newer = RandomBytes(4100, 32); // APPEND adds no Message-ID: Date and size tell them apart
    for (const std::string& bytes : { older, newer }) {
        WriteData("msg.db", bytes);
        RunOperation(true);
        ASSERT_EQ(Result(), 1) << CopyLog();
    }
    auto catalog = [] { return ReadProfileCatalog(); };
    const SCatalog listed = catalog();
    ASSERT_EQ(listed.m_backups.size(), 3u);
    EXPECT_EQ(listed.m_nOtherMails, 1); // the search's candidate that is no backup

    g_backupChoice.m_ids = { listed.m_backups[1].m_strId };
    WriteData("msg.db", "changed");
    RunOperation(false);
    EXPECT_EQ(Result(), 1) << CopyLog();
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == older);
    g_backupChoice = {};

    const SOperationSnapshot snapshot = TakeSnapshot();
    std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(snapshot);
    ASSERT_TRUE(mailbox->Open());
    std::string reason;
    const SForgetPlan plan = PlanForget(listed, { 1, 0, 0, 0 }, false, std::time(nullptr));
    ASSERT_EQ(plan.m_remove.size(), 2u);
    EXPECT_TRUE(DeleteBackups(*mailbox, plan.m_remove, reason)) << reason;
    const SCatalog left = catalog();
    ASSERT_EQ(left.m_backups.size(), 1u);
    EXPECT_EQ(left.m_backups[0].m_strId, listed.m_backups[0].m_strId);
    EXPECT_EQ(StoredFolderMessages(kUser, kFolder).size(), 1u);
    const std::vector<std::string> inbox = StoredMessages(kUser);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_NE(inbox[0].find("flagged deleted"), std::string::npos);
}

} // namespace
} // namespace yunxia::test
