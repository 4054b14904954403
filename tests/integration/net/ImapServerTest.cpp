// The IMAP session against the real Dovecot of the harness: every listener and its TLS, a
// refused password and a refused login in the clear, and a mail stored and read back byte
// for byte in a folder named in Chinese.
#include "mail/MailStream.h"
#include "net/ImapSession.h"
#include "tools/MailServerEnv.h"
#include "tools/CollectingSink.h"
#include "tools/ChunkedMailSource.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace yunxia::test;

namespace {

constexpr unsigned kReplyTimeoutMs = 60000;
const std::string kUser = "dave";
// Written in the modified UTF-7 that IMAP uses for mailbox names, where & opens and - closes an
// encoded run.
const std::string kFolder = "&TpFTI1kHTv0-"; // 云匣备份

class ImapServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_servers = RequireMailServers();
        // Without mail servers there is nothing to prepare; TearDown tests the same condition
        // before it touches the folder.
        if (m_servers.smtp.empty())
            return;
        ASSERT_FALSE(m_servers.imaps.empty()) << "servers.env has no IMAP listeners (YUNXIA_TEST_IMAPS)";
        ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
        // Cleared before the test as well as after it, since an aborted run may leave mail behind.
        // The tests count on an empty INBOX and on a folder that does not exist yet.
        ClearMailbox(kUser);
        RemoveMailFolder(kUser, kFolder);
    }
    void TearDown() override
    {
        if (!m_servers.smtp.empty())
            RemoveMailFolder(kUser, kFolder);
    }
    SMailServers m_servers;
};

TEST_F(ImapServer, EveryListenerLogsInWithItsTls)
{
    struct Case {
        const char* name;
        std::string server;
        // What the connector demands, while the next field is what the session must report once
        // connected.
        bool tlsRequired;
        bool secure;
    };
    const Case cases[] = {
        { "imaps", m_servers.imaps, true, true },
        { "STARTTLS", m_servers.imapStartTls, true, true },
        { "STARTTLS from 127.0.0.2", m_servers.imapStartTlsRemote, true, true },
        { "legacy plain", m_servers.imap, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImapSession session(SocketConnector(c.tlsRequired, kReplyTimeoutMs));
        ASSERT_TRUE(session.Connect(c.server, kUser, MailboxPassword(kUser))) << session.FailureReason();
        EXPECT_EQ(session.IsSecure(), c.secure);
        // Starts at a wrong value, so the 0 expected below must have been written by Examine.
        std::uint32_t messages = 99;
        EXPECT_TRUE(session.Examine("INBOX", messages)) << session.FailureReason();
        EXPECT_EQ(messages, 0u);
        EXPECT_TRUE(session.Logout());
    }
}

TEST_F(ImapServer, RefusedLogins)
{
    CImapSession wrong(TlsConnector(kReplyTimeoutMs));
    EXPECT_FALSE(wrong.Connect(m_servers.imaps, kUser, "wrong"));
    // Compares only the beginning of the reason, leaving the server free in how it words the rest.
    EXPECT_EQ(wrong.FailureReason().rfind("服务器回答：NO [AUTHENTICATIONFAILED]", 0), 0u) << wrong.FailureReason();

    // Dovecot refuses a login in the clear from 127.0.0.1 to 127.0.0.2.
    CImapSession clear(PlainConnector(kReplyTimeoutMs));
    // The same listener accepts this user and password over TLS in the test above, so the missing
    // encryption is what gets the login refused.
    EXPECT_FALSE(clear.Connect(m_servers.imapStartTlsRemote, kUser, MailboxPassword(kUser)));
    EXPECT_EQ(clear.FailureReason(), "服务器不允许未加密的登录");
}

TEST_F(ImapServer, AppendedMailComesBackByteForByte)
{
    // A fixed seed makes the same mail on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string mail = "From: dave@yunxia.test\r\nSubject: tar24680_msg.db\r\nX-Yunxia-QQ: 24680\r\n\r\n";
    // Each line is 72 characters plus CRLF, so the body comes to 20000 * 74 = 1480000 bytes. That
    // takes many 64 KiB pieces, with cuts falling inside lines.
    for (int line = 0; line < 20000; ++line) {
        for (int i = 0; i < 72; ++i)
            mail += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random() % 64];
        mail += "\r\n";
    }
    // Ends without CRLF on purpose: the size and text checks below expect the stored mail to be
    // two bytes longer.
    mail += "--end--";

    CImapSession session(TlsConnector(kReplyTimeoutMs));
    ASSERT_TRUE(session.Connect(m_servers.imaps, kUser, MailboxPassword(kUser))) << session.FailureReason();
    // Starts as true, so the first check passes only if the call really set it to false.
    bool exists = true;
    ASSERT_TRUE(session.FolderExists(kFolder, exists));
    EXPECT_FALSE(exists);
    ASSERT_TRUE(session.CreateFolder(kFolder)) << session.FailureReason();
    ASSERT_TRUE(session.FolderExists(kFolder, exists));
    EXPECT_TRUE(exists);
    CChunkedMailSource source = CChunkedMailSource::Every(mail, 64 * 1024);
    std::optional<std::uint32_t> uid;
    ASSERT_TRUE(session.Append(kFolder, source, uid)) << session.FailureReason();
    ASSERT_TRUE(uid.has_value()); // Dovecot offers UIDPLUS

    std::uint32_t messages = 0;
    ASSERT_TRUE(session.Examine(kFolder, messages));
    EXPECT_EQ(messages, 1u);
    std::vector<std::uint32_t> uids;
    // The mail matches both halves of the OR, yet its UID must be listed once. The Subject half
    // matches on part of the value, "tar24680" within "tar24680_msg.db".
    ASSERT_TRUE(session.UidSearch("OR HEADER Subject \"tar24680\" HEADER X-Yunxia-QQ \"24680\"", uids));
    EXPECT_EQ(uids, std::vector<std::uint32_t> { *uid });
    // The vector still holds the UID found before, so this also checks that a search without hits
    // empties it.
    ASSERT_TRUE(session.UidSearch("HEADER Subject \"tar13579\"", uids));
    EXPECT_TRUE(uids.empty());
    std::vector<CImapSession::SHeader> headers;
    ASSERT_TRUE(session.FetchHeaders({ *uid }, headers));
    ASSERT_EQ(headers.size(), 1u);
    // The header includes the blank line that ends it, hence the 4 bytes added to the position
    // found.
    EXPECT_EQ(headers[0].m_strHeader, mail.substr(0, mail.find("\r\n\r\n") + 4));
    EXPECT_EQ(headers[0].m_uSize, mail.size() + 2);
    CCollectingSink sink;
    ASSERT_TRUE(session.FetchBody(*uid, headers[0].m_uSize, sink)) << session.FailureReason();
    EXPECT_EQ(sink.m_text, mail + "\r\n"); // what an SMTP server would have stored
    EXPECT_TRUE(session.Logout());

    // Looks at what the server stored without going through the session, so a mistake made alike
    // in appending and fetching would still show.
    const std::vector<std::string> stored = StoredFolderMessages(kUser, kFolder);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], mail + "\r\n");
    EXPECT_TRUE(StoredMessages(kUser).empty()); // nothing went to INBOX
}

} // namespace
