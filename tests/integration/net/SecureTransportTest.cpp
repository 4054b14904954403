// The default, TLS-required transport against the real Postfix and Dovecot of the harness:
// STARTTLS and smtps backups, STLS and pop3s restores through today's jobs, byte for byte;
// AUTH proven by a refused wrong password; a login in the clear refused by the server.
#include "net/Pop3Session.h"
#include "net/SmtpSession.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "tools/MailServerEnv.h"
#include "tools/TempFolder.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

using namespace yunxia::test;

namespace {

constexpr auto kDeliveryLimit = std::chrono::seconds(20);
// Real servers on a busy machine: a generous silence per reply.
constexpr unsigned kReplyTimeoutMs = 60000;

// Returns void because ASSERT_TRUE needs that. A failure here leaves only this function, and the
// caller goes on.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}


class SecureTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_servers = RequireMailServers();
        if (m_servers.smtp.empty())
            return;
        // The test servers' certificates are checked against this CA file, which SSL_CERT_FILE
        // names for OpenSSL, so an empty path stops the fixture here.
        ASSERT_FALSE(m_servers.caFile.empty()) << "servers.env has no TLS listeners (YUNXIA_TEST_CA_FILE)";
        ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
        ::unsetenv("YUNXIA_MAIL_TLS"); // the default: required
        // The jobs take their settings from globals by way of TakeSnapshot, so the fixture sets
        // each one it relies on instead of trusting what an earlier test left.
        g_settings.m_bMailTlsRequired = true;
        UseWholeBackupMode();
        ClearMailbox("bob");
        yunxia::ResetSessionProfile();
        g_uUserQQ = 13579;
        g_strQQPath = m_qq.Path();
        g_strBackMailName = MailboxAddress("bob");
        g_strBackMailPwd = MailboxPassword("bob");
        g_dwDataSelect = 2; // msg.db
        ASSERT_TRUE(yunxia::MakeFolder(yunxia::PerNumberFolder()));
    }
    // The profile outlives a single test, so it is reset here as well as in SetUp.
    void TearDown() override { yunxia::ResetSessionProfile(); }

    std::string DataPath() const { return yunxia::JoinPath(yunxia::PerNumberFolder(), "msg.db"); }

    SMailServers m_servers;
    CTempFolder m_qq;
};

} // namespace

TEST_F(SecureTransport, BackupsAndRestoresOverEveryTlsFormThroughTheJobs)
{
    struct Case {
        std::string smtp;
        std::string pop3;
    };
    // The rows cover upgraded connections, TLS from the first byte, and addresses with the scheme
    // spelled out. The last row can restore only if the session turns to TLS before it logs in.
    const Case cases[] = {
        { m_servers.smtpStartTls, m_servers.pop3Stls },
        { m_servers.smtps, m_servers.pop3s },
        { "smtp://" + m_servers.smtpStartTls, "pop3://" + m_servers.pop3StlsRemote }, // a login in the clear there is refused
    };
    unsigned seed = 7;
    size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smtp + " / " + c.pop3);
        // Seeds 7, 8 and 9 give 700008, 700009 and 700010 bytes, which leave remainders 0, 1 and 2
        // when divided by 3, so each form of base64 padding occurs once.
        const std::string bytes = RandomBytes(700001 + seed, seed);
        ++seed;
        WriteFile(DataPath(), bytes);
        g_strSMTPServer = c.smtp;
        g_strPOP3Server = c.pop3;
        // Taken after the server addresses are set for this row; the upload and the download then
        // share the same settings.
        const yunxia::SOperationSnapshot snapshot = yunxia::TakeSnapshot();
        ASSERT_EQ(CQQDataJob(snapshot).Upload(), 1);
        // The mailbox is not cleared between rows, so the expected count goes 1, 2, 3. From the
        // second row on, the download has to pick the newest backup, since the older ones hold
        // other bytes.
        ASSERT_TRUE(WaitForMessageCount("bob", ++stored, kDeliveryLimit));

        // Overwriting the file makes sure that a download which writes nothing cannot pass the
        // comparison.
        WriteFile(DataPath(), "old");
        // 1: every selected file was restored, none missing.
        ASSERT_EQ(CQQDataJob(snapshot).Download(), 1);
        // Compared inside EXPECT_TRUE so that a mismatch does not print some 700 KB of binary
        // data.
        EXPECT_TRUE(ReadWholeFile(DataPath()) == bytes);
    }
}

TEST_F(SecureTransport, AuthHappensOverTlsAndAWrongPasswordIsRefused)
{
    for (const std::string& server : { m_servers.smtpStartTls, m_servers.smtps }) {
        SCOPED_TRACE(server);
        // The good login comes first: it shows that the server, the certificate and the account
        // work, which leaves the password as the only difference in the refusal below.
        CSmtpSession good(TlsConnector(kReplyTimeoutMs), server, 25);
        good.SetCredentials(MailboxAddress("bob"), MailboxPassword("bob"));
        ASSERT_TRUE(good.Connect()) << good.FailureReason();
        EXPECT_TRUE(good.IsSecure());
        // 268435456 is 256 * 1024 * 1024. The server announces the figure in its reply to EHLO, so
        // this also shows that the reply was parsed.
        EXPECT_EQ(good.GetServerSizeLimit(), 268435456u); // main.cf's message_size_limit
        EXPECT_TRUE(good.Disconnect());

        CSmtpSession wrong(TlsConnector(kReplyTimeoutMs), server, 25);
        wrong.SetCredentials(MailboxAddress("bob"), "not-the-password");
        EXPECT_FALSE(wrong.Connect());
        EXPECT_EQ(wrong.GetLastError(), "535:Auth error");
        // Only the start is compared: the fixed wording and the reply code, not the server's own
        // text after it.
        EXPECT_EQ(wrong.FailureReason().rfind("服务器回答：535", 0), 0u) << wrong.FailureReason();
    }
    for (const std::string& server : { m_servers.pop3Stls, m_servers.pop3s }) {
        SCOPED_TRACE(server);
        CPop3Session good(TlsConnector(kReplyTimeoutMs));
        ASSERT_TRUE(good.Connect(server, "bob", MailboxPassword("bob"), 110)) << good.FailureReason();
        EXPECT_TRUE(good.IsSecure());
        EXPECT_TRUE(good.Disconnect());
        CPop3Session wrong(TlsConnector(kReplyTimeoutMs));
        EXPECT_FALSE(wrong.Connect(server, "bob", "not-the-password", 110));
        EXPECT_EQ(wrong.FailureReason().rfind("服务器回答：-ERR", 0), 0u) << wrong.FailureReason();
    }
}

TEST_F(SecureTransport, ThePlainDialogueIsRefusedWhereTheServerWantsTls)
{
    // What required TLS protects against: this listener refuses USER/PASS in the clear.
    CPop3Session plain(PlainConnector(kReplyTimeoutMs));
    // Both sessions use the same listener, account and password and differ only in the connector,
    // so the refusal can only come from the missing TLS.
    EXPECT_FALSE(plain.Connect(m_servers.pop3StlsRemote, "bob", MailboxPassword("bob"), 110));
    EXPECT_FALSE(plain.IsSecure());
    CPop3Session secure(TlsConnector(kReplyTimeoutMs));
    EXPECT_TRUE(secure.Connect(m_servers.pop3StlsRemote, "bob", MailboxPassword("bob"), 110)) << secure.FailureReason();
}

TEST_F(SecureTransport, ACertificateForAnotherNameIsRefused)
{
    // The server's certificate names localhost, 127.0.0.1 and 127.0.0.2 only.
    const std::string port = m_servers.smtpStartTls.substr(m_servers.smtpStartTls.rfind(':') + 1);
    CSmtpSession session(TlsConnector(kReplyTimeoutMs), "[::ffff:127.0.0.1]:" + port, 25);
    session.SetCredentials(MailboxAddress("bob"), MailboxPassword("bob"));
    EXPECT_FALSE(session.Connect());
    // The credentials are right and the exact reason is checked, so a failed connection or login
    // cannot pass for the name mismatch.
    EXPECT_EQ(session.FailureReason(), "服务器证书与服务器名称不符");
}
