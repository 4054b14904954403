// Required TLS against scripted peers: a bad certificate, a missing or refused upgrade, a
// dropped handshake each fail the login before any secret leaves; a good one carries it.
#include "mail/Base64Coder.h"
#include "net/Pop3Session.h"
#include "net/SmtpSession.h"
#include "net/TlsTransport.h"
#include "platform/Cancellation.h"
#include "tools/ChunkedMailSource.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestConnectors.h"
#include "tools/TestCertificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

using yunxia::test::CChunkedMailSource;
using yunxia::test::CScriptedPeer;
using yunxia::test::CTrustTestCa;
using yunxia::test::ECertificate;
using yunxia::test::ServerIdentity;
using Lines = std::vector<std::string>;

namespace {

// The tests script a mail server as a chain of Expect and Send steps on a CScriptedPeer, with
// StartTls marking where clear text ends, then point an SMTP or POP3 session at its address.
// BadUpgrades() gives both protocols the same table of failing handshakes. Order matters: queue
// the steps, call Start(), run the session, then call Finish() before reading ClearText() or
// Lines() to see what the client gave away. The last test goes below the sessions and drives
// CTlsTransport on a bare socket. The short time-out suits exchanges that are answered at once;
// the cancel test passes its own long one.
constexpr unsigned kShortTimeoutMs = 2000;

// Encodes by length, not up to a terminator, so text with NUL bytes inside, such as the AUTH PLAIN
// login below, goes through whole.
std::string B64(const std::string& text)
{
    CBase64Coder coder;
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Offers STARTTLS but no AUTH, so a client has to upgrade and send EHLO again before it can learn
// how to log in.
const char* kEhloOffer = "250-mx.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
// The reverse of the offer above: AUTH without STARTTLS. Sent after the upgrade it is the normal
// reply; sent in the clear it tempts the client to log in unencrypted.
const char* kEhloSecure = "250-mx.test\r\n250-SIZE 10240000\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";

// True as soon as one line begins a login. An AUTH, USER or PASS command counts by its prefix,
// even with no secret in it yet; the Base64 answers to AUTH LOGIN have no such prefix and are
// compared whole.
bool HasSecret(const Lines& lines)
{
    for (const auto& line : lines) {
        // rfind(x, 0) can match only at position 0, so this is a prefix test: "AUTH LOGIN"
        // matches, "250 AUTH" does not.
        if (line.rfind("AUTH", 0) == 0 || line == B64("alice") || line == B64("alice-secret") ||
            line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0)
            return true;
    }
    return false;
}

// One way for the upgrade to fail. The tests add cases of their own whose upgrade does nothing,
// because there the script ends the attempt before any handshake.
struct SBadTls {
    // Shown in the trace, and also compared by the tests to choose the script for the cases they
    // add, so renaming a case means changing that comparison too.
    const char* name;
    std::function<void(CScriptedPeer&)> upgrade; // what the peer does where TLS should start
    std::string reason;                          // FailureReason() starts with this
};

std::vector<SBadTls> BadUpgrades()
{
    // kind is captured by value because the returned function runs long after this call has ended;
    // a reference to the parameter would dangle.
    auto handshakeWith = [](ECertificate kind) { return [kind](CScriptedPeer& p) { p.StartTls(ServerIdentity(kind)); }; };
    return {
        { "certificate for another name", handshakeWith(ECertificate::OtherName), "服务器证书与服务器名称不符" },
        { "expired certificate", handshakeWith(ECertificate::Expired), "服务器证书已过期" },
        { "untrusted CA", handshakeWith(ECertificate::Untrusted), "服务器证书不受信任（私有 CA 签发的证书，可用 SSL_CERT_FILE 指定该 CA 的证书文件）" },
        { "dropped mid-handshake", [](CScriptedPeer& p) { p.DropHandshake(); }, "TLS 握手" },
    };
}

} // namespace

// Walks the whole path: clear greeting and EHLO, upgrade, second EHLO, login, one mail, QUIT. The
// peer expects a fresh EHLO inside TLS because the clear one may not be relied on.
TEST(SecureSmtpSession, StartTlsCarriesTheLoginAndNoSecretGoesOutBefore)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    peer.Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test").Send(kEhloOffer);
    // A reply planted behind the go-ahead, in the clear, must not be read as the secure EHLO's.
    peer.Expect("STARTTLS").Send("220 2.0.0 Ready to start TLS\r\n250 planted\r\n").StartTls(ServerIdentity(ECertificate::Good));
    peer.Expect("EHLO client.test").Send(kEhloSecure);
    // The server offers both PLAIN and LOGIN, and the script accepts only LOGIN. The name sent is
    // "alice", the part of the credentials' address before the "@".
    peer.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n").Expect(B64("alice")).Send("334 UGFzc3dvcmQ6\r\n");
    peer.Expect(B64("alice-secret")).Send("235 2.7.0 Authentication successful\r\n");
    // The mail is 20 bytes: 10 for "Subject: x", 4 for the two line ends, 4 for "body" and 2 for
    // its line end. With the 2 added, the client must announce SIZE=22.
    peer.Expect("MAIL From: <alice@yunxia.test> SIZE=" + std::to_string(std::string("Subject: x\r\n\r\nbody\r\n").size() + 2));
    peer.Send("250 Ok\r\n").Expect("RCPT TO: <alice@yunxia.test>").Send("250 Ok\r\n");
    // SkipUntil passes over the mail's own lines up to the lone dot that ends DATA.
    peer.Expect("DATA").Send("354 go\r\n").SkipUntil(".").Send("250 queued\r\n").Expect("QUIT").Send("221 bye\r\n");
    ASSERT_TRUE(peer.Start());

    CSmtpSession session(yunxia::test::TlsConnector(kShortTimeoutMs), peer.Address(), 25);
    session.SetCredentials("alice@yunxia.test", "alice-secret");
    session.SetHeloName("client.test");
    ASSERT_TRUE(session.Connect()) << session.FailureReason();
    EXPECT_TRUE(session.IsSecure());
    EXPECT_EQ(session.GetServerSizeLimit(), 10240000u);
    CChunkedMailSource mail("Subject: x\r\n\r\nbody\r\n");
    EXPECT_TRUE(session.SendMail("alice@yunxia.test", { "alice@yunxia.test" }, mail)) << session.GetLastError();
    EXPECT_TRUE(session.Disconnect());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    // Exactly these two commands may travel unencrypted; anything else sent before the handshake
    // would make the texts differ.
    EXPECT_EQ(peer.ClearText(), "EHLO client.test\r\nSTARTTLS\r\n");
}

TEST(SecureSmtpSession, AuthPlainWhenLoginIsNotOffered)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    peer.StartTls(ServerIdentity(ECertificate::Good)).Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test");
    peer.Send("250-mx.test\r\n250 AUTH PLAIN\r\n");
    // The length is given because the text starts with a NUL and holds another: 1 + 5 + 1 + 12 =
    // 19 bytes. Built from the bare literal, the string would end before its first character.
    peer.Expect("AUTH PLAIN " + B64(std::string("\0alice\0alice-secret", 19))).Send("235 2.7.0 ok\r\n");
    peer.Expect("QUIT").Send("221 bye\r\n");
    ASSERT_TRUE(peer.Start());
    CSmtpSession session(yunxia::test::TlsConnector(kShortTimeoutMs), "smtps://" + peer.Address(), 25);
    // The address carries the peer's port, which must win over the 25 passed to the constructor.
    EXPECT_EQ(session.GetPort(), peer.Port());
    session.SetCredentials("alice@yunxia.test", "alice-secret");
    session.SetHeloName("client.test");
    ASSERT_TRUE(session.Connect()) << session.FailureReason();
    // This EHLO reply has no SIZE line, and the limit is then reported as 0.
    EXPECT_EQ(session.GetServerSizeLimit(), 0u);
    EXPECT_TRUE(session.Disconnect());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    EXPECT_EQ(peer.ClearText(), "");
}

TEST(SecureSmtpSession, EveryBrokenUpgradeFailsBeforeAnySecret)
{
    std::vector<SBadTls> cases = BadUpgrades();
    // Must be taken before the two cases below are added: it marks the end of the handshake
    // failures, the 4 from BadUpgrades().
    const size_t handshakeCases = cases.size(); // these also apply to smtps://
    cases.push_back({ "no STARTTLS offered", [](CScriptedPeer&) {}, "服务器没有提供 STARTTLS 加密" });
    cases.push_back({ "STARTTLS refused", [](CScriptedPeer&) {}, "服务器回答：454 4.7.0 TLS not available" });
    for (const SBadTls& c : cases) {
        for (bool implicit : { false, true }) {
            if (implicit && static_cast<size_t>(&c - cases.data()) >= handshakeCases)
                continue;
            SCOPED_TRACE(std::string(c.name) + (implicit ? " (smtps)" : " (STARTTLS)"));
            CTrustTestCa trust;
            CScriptedPeer peer;
            if (implicit) {
                c.upgrade(peer);
            } else {
                peer.Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test");
                if (std::string(c.name) == "no STARTTLS offered") {
                    // AUTH is on offer in the clear but STARTTLS is not: the client must give up
                    // rather than log in.
                    peer.Send(kEhloSecure);
                } else if (std::string(c.name) == "STARTTLS refused") {
                    peer.Send(kEhloOffer).Expect("STARTTLS").Send("454 4.7.0 TLS not available\r\n");
                } else {
                    peer.Send(kEhloOffer).Expect("STARTTLS").Send("220 go ahead\r\n");
                    c.upgrade(peer);
                }
            }
            // The script goes on as if the upgrade had worked and offers AUTH, so a client that
            // carried on regardless would have an opening to send its login.
            peer.Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test").Send(kEhloSecure);
            ASSERT_TRUE(peer.Start());
            CSmtpSession session(yunxia::test::TlsConnector(kShortTimeoutMs), (implicit ? "smtps://" : "") + peer.Address(), 25);
            session.SetCredentials("alice@yunxia.test", "alice-secret");
            session.SetHeloName("client.test");
            EXPECT_FALSE(session.Connect());
            // Compares only the start of the reason, since the rest may vary. On a mismatch rfind
            // gives npos, which is not 0 either.
            EXPECT_EQ(session.FailureReason().rfind(c.reason, 0), 0u) << session.FailureReason();
            CChunkedMailSource mail("Subject: x\r\n\r\n");
            // A session whose Connect() failed must refuse to send, not merely report the failure
            // once.
            EXPECT_FALSE(session.SendMail("alice@yunxia.test", { "alice@yunxia.test" }, mail));
            // The result is not checked: a client that gives up rightly leaves the script
            // unfinished.
            peer.Finish();
            EXPECT_FALSE(HasSecret(peer.Lines()));
        }
    }
}

TEST(SecureSmtpSession, NoAuthOfferedOrAuthRefusedFailsTheLogin)
{
    // Here TLS itself succeeds and the login fails. rest continues the script after the EHLO
    // reply, and both error texts are compared whole, not by their start.
    struct Case {
        const char* name;
        std::string ehlo;
        std::function<void(CScriptedPeer&)> rest;
        std::string lastError;
        std::string reason;
    };
    // In the first case the two-line EHLO reply must appear in the reason joined by a space into
    // one line. In the last, the refusal follows the password, and only then does the reason add
    // the hint about login names.
    const Case cases[] = {
        { "no AUTH after STARTTLS", "250-mx.test\r\n250 SIZE 100\r\n", [](CScriptedPeer&) {}, "SMTP server with no auth",
          "服务器没有提供 AUTH LOGIN 或 AUTH PLAIN 登录（服务器回答：250-mx.test 250 SIZE 100）" },
        { "AUTH LOGIN refused", "250-mx.test\r\n250 AUTH LOGIN\r\n",
          [](CScriptedPeer& p) { p.Expect("AUTH LOGIN").Send("504 5.5.4 Unrecognized authentication type\r\n"); },
          "504:Auth error", "服务器回答：504 5.5.4 Unrecognized authentication type" },
        { "password refused", "250-mx.test\r\n250 AUTH LOGIN\r\n",
          [](CScriptedPeer& p) {
              p.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n").Expect(B64("alice")).Send("334 UGFzc3dvcmQ6\r\n");
              p.Expect(B64("alice-secret")).Send("535 5.7.8 Error: authentication failed: bad\r\n");
          },
          "535:Auth error",
          "服务器回答：535 5.7.8 Error: authentication failed: bad（登录名是备份邮箱“@”前面的部分；有些邮箱服务商要求用完整的邮箱地址登录）" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrustTestCa trust;
        CScriptedPeer peer;
        peer.StartTls(ServerIdentity(ECertificate::Good)).Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test").Send(c.ehlo);
        c.rest(peer);
        ASSERT_TRUE(peer.Start());
        CSmtpSession session(yunxia::test::TlsConnector(kShortTimeoutMs), "smtps://" + peer.Address(), 25);
        session.SetCredentials("alice@yunxia.test", "alice-secret");
        session.SetHeloName("client.test");
        EXPECT_FALSE(session.Connect());
        EXPECT_EQ(session.GetLastError(), c.lastError);
        EXPECT_EQ(session.FailureReason(), c.reason);
        peer.Finish();
        for (const auto& line : peer.Lines())
            EXPECT_NE(line.rfind("MAIL", 0), 0u); // never goes on unauthenticated
    }
}

// The same login over both kinds of POP3 encryption. The STLS script expects USER straight after
// the handshake, with no second CAPA.
TEST(SecurePop3Session, StlsAndPop3sCarryTheLogin)
{
    CTrustTestCa trust;
    CScriptedPeer stls;
    stls.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.\r\n");
    stls.Expect("STLS").Send("+OK Begin TLS negotiation now.\r\n").StartTls(ServerIdentity(ECertificate::Good));
    stls.Expect("USER alice").Send("+OK\r\n").Expect("PASS alice-secret").Send("+OK Logged in.\r\n");
    stls.Expect("QUIT").Send("+OK bye\r\n");
    CScriptedPeer implicit;
    implicit.StartTls(ServerIdentity(ECertificate::Good)).Send("+OK ready\r\n");
    implicit.Expect("USER alice").Send("+OK\r\n").Expect("PASS alice-secret").Send("+OK Logged in.\r\n");
    implicit.Expect("QUIT").Send("+OK bye\r\n");
    ASSERT_TRUE(stls.Start());
    ASSERT_TRUE(implicit.Start());
    // The scheme is in capitals here and in small letters in the cancel test, so both spellings
    // must be accepted.
    for (const std::string& server : { stls.Address(), "POP3S://" + implicit.Address() }) {
        CPop3Session session(yunxia::test::TlsConnector(kShortTimeoutMs));
        ASSERT_TRUE(session.Connect(server, "alice", "alice-secret", 110)) << session.FailureReason();
        EXPECT_TRUE(session.IsSecure());
        EXPECT_TRUE(session.Disconnect());
    }
    EXPECT_TRUE(stls.Finish()) << stls.Failure();
    EXPECT_TRUE(implicit.Finish()) << implicit.Failure();
    EXPECT_EQ(stls.ClearText(), "CAPA\r\nSTLS\r\n");
    EXPECT_EQ(implicit.ClearText(), "");
}

TEST(SecurePop3Session, EveryBrokenUpgradeFailsBeforeUserAndPass)
{
    std::vector<SBadTls> cases = BadUpgrades();
    cases.push_back({ "no STLS offered", [](CScriptedPeer&) {}, "服务器没有提供 STLS 加密" });
    // A server that rejects CAPA must be treated like one that does not list STLS: same reason,
    // and no login in the clear.
    cases.push_back({ "no CAPA", [](CScriptedPeer&) {}, "服务器没有提供 STLS 加密" });
    cases.push_back({ "STLS refused", [](CScriptedPeer&) {}, "服务器回答：-ERR TLS support isn't enabled." });
    for (const SBadTls& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        CTrustTestCa trust;
        CScriptedPeer peer;
        peer.Send("+OK ready\r\n").Expect("CAPA");
        // For these named cases the script itself is the failure, and their empty upgrade is never
        // called; only the cases from BadUpgrades() reach the last branch.
        if (name == "no STLS offered")
            peer.Send("+OK\r\nTOP\r\nUSER\r\n.\r\n");
        else if (name == "no CAPA")
            peer.Send("-ERR Unknown command\r\n");
        else if (name == "STLS refused")
            peer.Send("+OK\r\nSTLS\r\n.\r\n").Expect("STLS").Send("-ERR TLS support isn't enabled.\r\n");
        else {
            peer.Send("+OK\r\nSTLS\r\n.\r\n").Expect("STLS").Send("+OK go\r\n");
            c.upgrade(peer);
        }
        peer.Expect("QUIT").Send("+OK bye\r\n"); // nothing secret follows a refused upgrade
        ASSERT_TRUE(peer.Start());
        CPop3Session session(yunxia::test::TlsConnector(kShortTimeoutMs));
        EXPECT_FALSE(session.Connect(peer.Address(), "alice", "alice-secret", 110));
        EXPECT_EQ(session.FailureReason().rfind(c.reason, 0), 0u) << session.FailureReason();
        peer.Finish();
        EXPECT_FALSE(HasSecret(peer.Lines()));
    }
}

// Writing to a connection the other side has closed can raise SIGPIPE, which by default ends the
// process. The test passes only if the loss comes back as an ordinary error.
TEST(SecureSmtpSession, AServerThatGoesAwayMidMailFailsTheMailWithoutKillingUs)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    peer.StartTls(ServerIdentity(ECertificate::Good)).Send("220 mx.test ESMTP\r\n").Expect("EHLO client.test");
    peer.Send("250 mx.test\r\n").Expect("MAIL From: <alice@yunxia.test>").Send("250 Ok\r\n");
    peer.Expect("RCPT TO: <alice@yunxia.test>").Send("250 Ok\r\n").Expect("DATA").Send("354 go\r\n").Close();
    ASSERT_TRUE(peer.Start());
    CSmtpSession session(yunxia::test::TlsConnector(kShortTimeoutMs), "smtps://" + peer.Address(), 25);
    session.SetHeloName("client.test"); // no credentials: nothing to log in with
    ASSERT_TRUE(session.Connect()) << session.FailureReason();
    // 32 << 20 is 33,554,432 bytes, meant to outgrow what socket buffers can swallow, so that the
    // loss shows while the body is still being written.
    CChunkedMailSource mail("Subject: x\r\n\r\n" + std::string(32 << 20, 'B'));
    EXPECT_FALSE(session.SendMail("alice@yunxia.test", { "alice@yunxia.test" }, mail));
    EXPECT_EQ(session.GetLastError(), "Socket Error");
    EXPECT_FALSE(session.FailureReason().empty());
}

TEST(SecurePop3Session, CancelUnblocksAWaitOverTls)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    peer.StartTls(ServerIdentity(ECertificate::Good)).Pause(CScriptedPeer::Ms(30000));
    ASSERT_TRUE(peer.Start());
    yunxia::CCancelFlag flag;
    // The future from std::async waits for its task when destroyed, and it is declared after peer
    // and flag. Even if an ASSERT returns early, both outlive the thread that uses them by
    // reference.
    auto result = std::async(std::launch::async, [&] {
        yunxia::CThreadCancelScope scope(&flag);
        CPop3Session session(yunxia::test::TlsConnector(60000));
        return session.Connect("pop3s://" + peer.Address(), "alice", "alice-secret", 110);
    });
    ASSERT_TRUE(peer.WaitConnected(CScriptedPeer::Ms(5000)));
    flag.Cancel();
    // 20 seconds is less than the peer's pause of 30 and the session's time-out of 60, so a result
    // in time can only come from the cancel.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    peer.Finish();
}

// Drives the transport directly so that the name to check can be chosen freely, apart from the
// address connected to.
TEST(TlsTransport, NamesComeFromTheAltNamesAndWildcardsOnlyAsWholeLabels)
{
    struct Case {
        ECertificate kind;
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        { ECertificate::Good, "localhost", true },
        { ECertificate::CommonNameOnly, "localhost", false }, // CN=localhost, no subjectAltName
        { ECertificate::PartialWildcard, "ab.example.test", false }, // a*.example.test
    };
    CTrustTestCa trust;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CScriptedPeer peer;
        peer.StartTls(ServerIdentity(c.kind));
        ASSERT_TRUE(peer.Start());
        CRawSocket socket;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port()));
        yunxia::net::CTlsTransport tls;
        EXPECT_EQ(tls.Start(socket.Handle(), c.host, kShortTimeoutMs), c.accepted) << tls.Reason();
        EXPECT_EQ(tls.Reason(), c.accepted ? "" : "服务器证书与服务器名称不符");
        // The TLS layer is stopped before the socket beneath it is closed, while the handle it was
        // given is still valid.
        tls.Stop();
        socket.Close();
        peer.Finish();
    }
}
