// Backups kept in an IMAP folder of their own, through the real Dovecot: single mails, volume
// sets and sealed sets over imaps and STARTTLS, the folder created on first use, backups sent
// over SMTP before the switch still found in INBOX, and the newest across both folders wins.
#include "OpsServerFixture.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "platform/FileSystem.h"
#include "tools/LogDates.h"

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
        EXPECT_NE(stored.back().find(passphrase.empty() ? "X-Yunxia-File-SHA256: " : "X-Yunxia-Seal: "), std::string::npos);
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
