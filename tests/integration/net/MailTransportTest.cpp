// The transport against the real Postfix and Dovecot: a backup mail goes out over SMTP and
// comes back over POP3 byte for byte; refused logins fail the way the sessions promise.
#include "RecordingRelay.h"
#include "mail/Base64Coder.h"
#include "mail/BackupMailSource.h"
#include "mail/FileByteSource.h"
#include "net/Pop3Session.h"
#include "net/SmtpSession.h"
#include "tools/BackupMail.h"
#include "tools/MailServerEnv.h"
#include "tools/TempFolder.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

using namespace yunxia::test;
using Lines = std::vector<std::string>;

namespace {

// SMTP acceptance comes before the message reaches the mailbox, so the test waits up to this long
// for it to appear.
constexpr auto kDeliveryLimit = std::chrono::seconds(20);
// Real servers on a busy machine: a generous silence per reply.
constexpr unsigned kReplyTimeoutMs = 60000;

std::string Base64(const std::string& text)
{
    CBase64Coder coder;
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Bytes that exercise every base64 remainder and look nothing like text.
std::string SampleBytes(size_t size)
{
    // The seed is fixed and the standard defines the generator's output, so a failing run can be
    // repeated with the same bytes.
    std::mt19937 random(20240601);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    // The explicit length 5 is needed because the literal starts with a NUL, which would otherwise
    // end it at once. The dots after line breaks put SMTP's and POP3's end-of-message pattern into
    // the raw data.
    bytes.replace(0, 5, std::string("\0.\r\n.", 5));
    return bytes;
}

class MailTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_servers = RequireMailServers();
        // Without a server address nothing may touch a mailbox, so SetUp stops here.
        if (m_servers.smtp.empty())
            return;
        // Emptying the mailbox first lets a test count from zero: the one message awaited after a
        // send can only be its own.
        ClearMailbox("alice");
    }

    SMailServers m_servers;
    CTempFolder m_folder;
};

} // namespace

TEST_F(MailTransport, BackupMailGoesOutAndComesBackWhole)
{
    // 300001 is 3 * 100000 + 1, so the last base64 group holds a single byte and ends in two
    // padding signs.
    const std::string bytes = SampleBytes(300001);
    const std::string path = m_folder.WriteFile("msg.db", bytes);
    const std::string address = MailboxAddress("alice");

    // Composed from the file as it is sent, as the backup does.
    yunxia::SBackupMailFields fields;
    fields.m_strMailbox = address;
    fields.m_strSubject = "tar10001_msg.db";
    fields.m_strAttachmentName = "msg.db";
    yunxia::CFileByteSource file(path);
    yunxia::CBackupMailSource mail(fields, file);

    CSmtpSession smtp(PlainConnector(kReplyTimeoutMs), m_servers.smtp, 25);
    smtp.SetCredentials(address, MailboxPassword("alice"));
    ASSERT_TRUE(smtp.Connect()) << smtp.GetLastError();
    EXPECT_EQ(smtp.GetLastError(), "OK"); // authenticated, not "with no auth"
    ASSERT_TRUE(smtp.SendMail(address, { address }, mail)) << smtp.GetLastError();
    EXPECT_TRUE(smtp.Disconnect()) << smtp.GetLastError();
    // A POP3 session works on the messages present at login, so the mail has to be there before
    // Connect.
    ASSERT_TRUE(WaitForMessageCount("alice", 1, kDeliveryLimit));

    CPop3Session pop3(PlainConnector(kReplyTimeoutMs));
    ASSERT_TRUE(pop3.Connect(m_servers.pop3, "alice", MailboxPassword("alice"), 110)) << pop3.GetLastResponse();
    EXPECT_TRUE(pop3.Noop());
    int count = 0;
    int total = 0;
    ASSERT_TRUE(pop3.Stat(count, total));
    EXPECT_EQ(count, 1);
    int size = 0;
    ASSERT_TRUE(pop3.GetMessageSize(1, size));
    // With one message in the mailbox, its size and the total from Stat must be the same number.
    EXPECT_EQ(size, total);
    std::string header;
    ASSERT_TRUE(pop3.Top(1, header));
    EXPECT_NE(header.find("\r\nSubject: tar10001_msg.db\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("This is Yur QQ msg"), std::string::npos); // TOP n 0: no body
    std::string message;
    ASSERT_TRUE(pop3.Retrieve(1, message));
    EXPECT_TRUE(pop3.Disconnect());

    const std::string composed = ComposeBackupMail(address, "tar10001_msg.db", "msg.db", bytes);
    // Only the part after the first blank line is compared, because mail servers add header lines
    // of their own on the way.
    EXPECT_NE(message.find(composed.substr(composed.find("\r\n\r\n") + 4)), std::string::npos); // stored unchanged
    EXPECT_EQ(DecodeAttachment(message, "msg.db"), bytes);
}

TEST_F(MailTransport, WrongSmtpPasswordIsRefusedWithoutQuit)
{
    CRecordingRelay relay(m_servers.smtp);
    ASSERT_TRUE(relay.Start());
    // The relay's address carries its own port, which has to win over the 25 for the dialogue to
    // be recorded at all.
    CSmtpSession smtp(PlainConnector(kReplyTimeoutMs), relay.Address(), 25);
    smtp.SetHeloName("client.test");
    smtp.SetCredentials(MailboxAddress("alice"), "not-the-password");
    EXPECT_FALSE(smtp.Connect());
    EXPECT_EQ(smtp.GetLastError(), "535:Auth error");
    // The list is complete, so a QUIT after the refusal would fail it. ClientLines waits for the
    // connection to end while smtp is still in scope, so the failed Connect must close the socket
    // itself or the relay sits out its idle limit.
    EXPECT_EQ(relay.ClientLines(),
        Lines({ "HELO client.test", "auth login", Base64("alice"), Base64("not-the-password") }));
}

TEST_F(MailTransport, WrongPop3PasswordIsRefusedAndQuits)
{
    CRecordingRelay relay(m_servers.pop3);
    ASSERT_TRUE(relay.Start());
    CPop3Session pop3(PlainConnector(kReplyTimeoutMs));
    EXPECT_FALSE(pop3.Connect(relay.Address(), "alice", "not-the-password", 110));
    EXPECT_EQ(pop3.GetLastErrorCode(), EPROTONOSUPPORT);
    // rfind with position 0 matches only at the start, so the reply must begin with -ERR whatever
    // text follows.
    EXPECT_EQ(pop3.GetLastResponse().rfind("-ERR", 0), 0u) << pop3.GetLastResponse();
    // Unlike the SMTP session, this one still says QUIT after the refused password.
    EXPECT_EQ(relay.ClientLines(), Lines({ "USER alice", "PASS not-the-password", "QUIT" }));
}
