// Required TLS over IMAP against scripted peers: STARTTLS (capabilities asked again over it),
// imaps from the first byte, and no secret before a verified handshake.
#include "net/ImapSession.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestCertificates.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

using yunxia::test::CScriptedPeer;
using yunxia::test::CTrustTestCa;
using yunxia::test::ECertificate;
using yunxia::test::ServerIdentity;

namespace {

constexpr unsigned kTimeoutMs = 2000;

// Looks for the login commands as well as the password, because AUTHENTICATE PLAIN sends the
// password in base64, where a search for its plain text finds nothing.
bool HoldsSecret(const std::string& clearText)
{
    return clearText.find("LOGIN") != std::string::npos || clearText.find("AUTHENTICATE") != std::string::npos ||
        clearText.find("alice-secret") != std::string::npos;
}

} // namespace

TEST(SecureImapSession, StartTlsThenCapabilitiesAgain)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    // The greeting forbids login for now, so the session has to encrypt before it can go on.
    peer.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n");
    // A response planted behind the go-ahead, in the clear, is never read.
    peer.Expect("Y1 STARTTLS").Send("Y1 OK Begin TLS negotiation now.\r\n* BYE planted\r\n").StartTls(ServerIdentity(ECertificate::Good));
    // What the clear-text greeting claimed counts for nothing now.
    peer.Expect("Y2 CAPABILITY").Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR\r\nY2 OK\r\n");
    // AUTH=PLAIN and SASL-IR were announced only inside TLS, so this form of login proves the
    // second list is in use. The base64 answer is left open by the prefix match.
    peer.ExpectPrefix("Y3 AUTHENTICATE PLAIN ").Send("Y3 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in\r\n");
    peer.Expect("Y4 LOGOUT").Send("* BYE\r\nY4 OK\r\n");
    ASSERT_TRUE(peer.Start());
    CImapSession session(yunxia::test::TlsConnector(kTimeoutMs));
    ASSERT_TRUE(session.Connect("imap://" + peer.Address(), "alice", "alice-secret")) << session.FailureReason();
    EXPECT_TRUE(session.IsSecure());
    // LITERAL+ appears first in the login reply, so that reply must have updated the list.
    EXPECT_TRUE(session.HasCapability("LITERAL+"));
    EXPECT_TRUE(session.Logout());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    // STARTTLS is the one line sent in the clear; the command tagged Y2 and those after it went
    // through TLS.
    EXPECT_EQ(peer.ClearText(), "Y1 STARTTLS\r\n");
}

TEST(SecureImapSession, ImplicitTls)
{
    CTrustTestCa trust;
    CScriptedPeer peer;
    // The handshake is scripted before the greeting, so the server's first words are already
    // encrypted.
    peer.StartTls(ServerIdentity(ECertificate::Good)).Send("* OK [CAPABILITY IMAP4rev1] hi\r\n");
    // The greeting lists no AUTH=PLAIN, so the session uses LOGIN, and it sends no CAPABILITY
    // because the greeting already had a list.
    peer.Expect("Y1 LOGIN \"alice\" \"alice-secret\"").Send("Y1 OK [CAPABILITY IMAP4rev1] in\r\n");
    peer.Expect("Y2 LOGOUT").Send("Y2 OK\r\n");
    ASSERT_TRUE(peer.Start());
    CImapSession session(yunxia::test::TlsConnector(kTimeoutMs));
    ASSERT_TRUE(session.Connect("imaps://" + peer.Address(), "alice", "alice-secret")) << session.FailureReason();
    EXPECT_TRUE(session.IsSecure());
    EXPECT_TRUE(session.Logout());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    EXPECT_EQ(peer.ClearText(), "");
}

TEST(SecureImapSession, NoSecretWithoutAVerifiedHandshake)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> script;
        std::string reason; // FailureReason() starts with this
    };
    // Each script stops the session at another point: no offer, a refused command, a handshake
    // that presents a certificate for the wrong name, and a greeting that claims a login has
    // already happened. STARTTLS is not allowed once logged in, so a PREAUTH greeting cannot be
    // upgraded.
    const Case cases[] = {
        { "no STARTTLS offered", [](CScriptedPeer& p) { p.Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n").Expect("Y1 LOGOUT").Send("Y1 OK\r\n"); },
          "服务器没有提供 STARTTLS 加密" },
        { "STARTTLS refused",
          [](CScriptedPeer& p) { p.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n").Expect("Y1 STARTTLS").Send("Y1 BAD not now\r\n").Expect("Y2 LOGOUT").Send("Y2 OK\r\n"); },
          "服务器回答：BAD not now" },
        { "certificate for another name",
          [](CScriptedPeer& p) {
              p.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n").Expect("Y1 STARTTLS").Send("Y1 OK go\r\n");
              p.StartTls(ServerIdentity(ECertificate::OtherName));
          },
          "服务器证书与服务器名称不符" },
        { "PREAUTH in the clear", [](CScriptedPeer& p) { p.Send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n"); },
          "服务器在加密之前就已登录" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrustTestCa trust;
        CScriptedPeer peer;
        c.script(peer);
        ASSERT_TRUE(peer.Start());
        CImapSession session(yunxia::test::TlsConnector(kTimeoutMs));
        EXPECT_FALSE(session.Connect("imap://" + peer.Address(), "alice", "alice-secret"));
        // rfind limited to position 0 is a test for a prefix; more detail may follow the expected
        // words.
        EXPECT_EQ(session.FailureReason().rfind(c.reason, 0), 0u) << session.FailureReason();
        peer.Finish();
        EXPECT_FALSE(HoldsSecret(peer.Received())) << peer.Received();
    }
}
