// IMAP session against a scripted peer: transcripts of the backup and restore dialogues, and
// what real servers will not do on demand (refusals, BYE, broken literals, no STARTTLS).
#include "mail/Base64Coder.h"
#include "mail/MailStream.h"
#include "net/ImapSession.h"
#include "tools/CollectingSink.h"
#include "tools/ChunkedMailSource.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <functional>

using yunxia::test::CChunkedMailSource;
using yunxia::test::CCollectingSink;
using yunxia::test::CScriptedPeer;
using yunxia::test::Concat;
using Lines = std::vector<std::string>;

namespace {

// The failure text counts whole seconds, so this 300 ms limit is reported as 1 second.
constexpr unsigned kShortTimeoutMs = 300;
// Tagged Y2 because it directly follows the login; commands of tests that use ScriptLogin
// therefore start at Y3.
const std::string kId = std::string("Y2 ID (\"name\" \"yunxia\" \"version\" \"") + YUNXIA_VERSION + "\")";

// Greeting and LOGIN; the server offers ID, so ID follows.
void ScriptLogin(CScriptedPeer& peer, const std::string& extra = "")
{
    // The extra text goes straight behind ID, so it must begin with a blank.
    peer.Send("* OK [CAPABILITY IMAP4rev1 ID" + extra + "] Dovecot ready.\r\n");
    peer.Expect("Y1 LOGIN \"alice\" \"alice-secret\"").Send("Y1 OK [CAPABILITY IMAP4rev1 ID UIDPLUS" + extra + "] Logged in\r\n");
    peer.Expect(kId).Send("* ID (\"name\" \"Dovecot\")\r\nY2 OK ID completed.\r\n");
}
const Lines kLoginLines = { "Y1 LOGIN \"alice\" \"alice-secret\"", kId };

std::string Server(const CScriptedPeer& peer) { return "imap://" + peer.Address(); }

// 44 bytes without a final line end: Append has to add one, while a fetch must return exactly
// these bytes.
const std::string kMail = "Subject: tar10001_msg.db\r\n\r\nbody line\r\n--B--";

} // namespace

TEST(ImapSession, RestoreDialogue)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("Y3 LIST \"\" \"&TpFTI1kHTv0-\"")
        .Send("* LIST (\\HasNoChildren) \".\" \"&TpFTI1kHTv0-\"\r\nY3 OK List completed.\r\n");
    // Of these untagged lines, EXISTS gives the message count that Examine returns. EXAMINE opens
    // the folder read-only, so a restore does not alter it.
    peer.Expect("Y4 EXAMINE \"&TpFTI1kHTv0-\"")
        .Send("* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 17] UIDs valid\r\nY4 OK [READ-ONLY] Examine completed\r\n");
    // Untagged news between a command and its reply changes nothing of the reply.
    peer.Expect("Y5 UID SEARCH OR HEADER Subject \"tar10001\" HEADER X-Yunxia-QQ \"10001\"")
        .Send("* 4 EXISTS\r\n* SEARCH 9 7\r\n* 1 EXPUNGE\r\nY5 OK Search completed\r\n");
    // The search result 9 7 is asked for as 7,9. BODY.PEEK reads without marking a mail as seen.
    // The reply mixes both ways of sending a string, a 12-byte literal for 7 and a quoted string
    // for 9, with a line that has only flags and no UID, which must not produce a header entry.
    peer.Expect("Y6 UID FETCH 7,9 (UID RFC822.SIZE BODY.PEEK[HEADER])")
        .Send("* 2 FETCH (UID 7 RFC822.SIZE 120 BODY[HEADER] {12}\r\nSubject: a\r\n)\r\n"
              "* 3 FETCH (FLAGS (\\Seen))\r\n"
              "* 3 FETCH (UID 9 RFC822.SIZE " + std::to_string(kMail.size()) + " BODY[HEADER] \"Subject: b\")\r\n"
              "Y6 OK Fetch completed.\r\n");
    const std::string body = "* 3 FETCH (UID 9 BODY[] {" + std::to_string(kMail.size()) + "}\r\n" + kMail + ")\r\n";
    // One byte at a time puts a read boundary at each possible place: inside the literal's length,
    // between CR and LF, and at the end of the mail.
    peer.Expect("Y7 UID FETCH 9 (BODY.PEEK[])").SendByteByByte(body + "Y7 OK Fetch completed.\r\n");
    peer.Expect("Y8 LOGOUT").Send("* BYE Logging out\r\nY8 OK Logout completed.\r\n");
    ASSERT_TRUE(peer.Start());

    CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
    ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret")) << session.FailureReason();
    // UIDPLUS came only with the login reply, and names are matched without regard to case.
    EXPECT_TRUE(session.HasCapability("uidplus"));
    bool exists = false;
    ASSERT_TRUE(session.FolderExists("&TpFTI1kHTv0-", exists));
    EXPECT_TRUE(exists);
    std::uint32_t messages = 0;
    ASSERT_TRUE(session.Examine("&TpFTI1kHTv0-", messages));
    EXPECT_EQ(messages, 3u);
    std::vector<std::uint32_t> uids;
    ASSERT_TRUE(session.UidSearch("OR HEADER Subject \"tar10001\" HEADER X-Yunxia-QQ \"10001\"", uids));
    EXPECT_EQ(uids, (std::vector<std::uint32_t> { 7, 9 }));
    std::vector<CImapSession::SHeader> headers;
    ASSERT_TRUE(session.FetchHeaders(uids, headers));
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].m_uUid, 7u);
    EXPECT_EQ(headers[0].m_uSize, 120u);
    EXPECT_EQ(headers[0].m_strHeader, "Subject: a\r\n");
    EXPECT_EQ(headers[1].m_strHeader, "Subject: b");
    CCollectingSink sink;
    ASSERT_TRUE(session.FetchBody(9, headers[1].m_uSize, sink)) << session.FailureReason();
    EXPECT_EQ(sink.m_text, kMail);
    EXPECT_TRUE(session.Logout());

    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    // The full list is compared, so an extra command fails the test even if the peer would have
    // put up with it.
    EXPECT_EQ(peer.Lines(), Concat(kLoginLines, { "Y3 LIST \"\" \"&TpFTI1kHTv0-\"", "Y4 EXAMINE \"&TpFTI1kHTv0-\"",
        "Y5 UID SEARCH OR HEADER Subject \"tar10001\" HEADER X-Yunxia-QQ \"10001\"",
        "Y6 UID FETCH 7,9 (UID RFC822.SIZE BODY.PEEK[HEADER])", "Y7 UID FETCH 9 (BODY.PEEK[])", "Y8 LOGOUT" }));
}

TEST(ImapSession, AppendStreamsTheMailAsSmtpStoresIt)
{
    // A synchronizing literal waits for "+"; LITERAL+ sends at once.
    for (const bool literalPlus : { false, true }) {
        SCOPED_TRACE(literalPlus ? "LITERAL+" : "synchronizing");
        // Two more than the mail's 44 bytes, for the line end Append adds: 46 is announced before
        // the first byte is sent, so it has to be exact.
        const std::string size = std::to_string(kMail.size() + 2);
        CScriptedPeer peer;
        ScriptLogin(peer, literalPlus ? " LITERAL+" : "");
        peer.Expect("Y3 CREATE \"A&-B\"").Send("Y3 OK Create completed\r\n");
        peer.Expect("Y4 SUBSCRIBE \"A&-B\"").Send("Y4 NO Subscriptions are off\r\n");
        peer.Expect("Y5 APPEND \"A&-B\" (\\Seen) {" + size + (literalPlus ? "+}" : "}"));
        // Without LITERAL+ the client may send the literal only after this go-ahead.
        if (!literalPlus)
            peer.Send("+ OK\r\n");
        // The peer reads the mail as lines. The added CR LF completes --B--, and the last empty
        // line is the CR LF that ends the APPEND command itself, outside the announced size.
        peer.Expect("Subject: tar10001_msg.db").Expect("").Expect("body line").Expect("--B--").Expect("");
        // APPENDUID carries the folder's UIDVALIDITY, 1, and then the new mail's UID, 44; the
        // second is what Append returns.
        peer.Send("* 5 EXISTS\r\nY5 OK [APPENDUID 1 44] Append completed.\r\n");
        peer.Expect("Y6 LOGOUT").Send("* BYE\r\nY6 OK\r\n");
        ASSERT_TRUE(peer.Start());

        CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
        ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret")) << session.FailureReason();
        EXPECT_TRUE(session.CreateFolder("A&-B")); // a refused SUBSCRIBE does not matter
        CChunkedMailSource source(kMail, {});
        std::optional<std::uint32_t> uid;
        ASSERT_TRUE(session.Append("A&-B", source, uid)) << session.FailureReason();
        EXPECT_EQ(uid, 44u);
        EXPECT_TRUE(session.Logout());
        EXPECT_TRUE(peer.Finish()) << peer.Failure();
        EXPECT_NE(peer.Received().find("} \r\n"), 0u);
        EXPECT_NE(peer.Received().find("}\r\n" + kMail + "\r\n\r\nY6 LOGOUT"), std::string::npos);
    }
}

TEST(ImapSession, AppendThatCannotFinishClosesTheConnection)
{
    CScriptedPeer peer;
    ScriptLogin(peer, " LITERAL+");
    peer.ExpectPrefix("Y3 APPEND");
    ASSERT_TRUE(peer.Start());
    CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
    ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret"));
    CChunkedMailSource source(kMail, {}, "读取文件出错");
    std::optional<std::uint32_t> uid;
    EXPECT_FALSE(session.Append("F", source, uid));
    EXPECT_EQ(session.FailureReason(), "读取文件出错");
    // 46 bytes were promised. With fewer sent, the server would take the next command for the rest
    // of the mail, so the connection cannot be used again.
    EXPECT_FALSE(session.IsUsable());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    // The literal never got its last bytes, and nothing followed: the server stores nothing.
    EXPECT_EQ(peer.Received().find("Y4"), std::string::npos);
}

TEST(ImapSession, LoginForms)
{
    auto b64 = [](const std::string& text) {
        std::string out;
        CBase64Coder::AppendEncoded({ reinterpret_cast<const unsigned char*>(text.data()), text.size() }, out);
        return out;
    };
    struct Case {
        const char* name;
        std::string capabilities;
        std::string password;
        std::function<void(CScriptedPeer&)> login;
        // Y2 fits a login that takes one command; a form that needs another names its own tag.
        std::string logout = "Y2 LOGOUT";
    };
    // PLAIN joins an empty first field, the user and the password with NUL bytes. The length 7 is
    // needed because the literal would otherwise be cut at its first NUL, leaving nothing.
    const std::string plain = b64(std::string("\0alice\0", 7) + "密码");
    // The form follows from capabilities and password. With no AUTH=PLAIN, ASCII text goes in
    // quotes with the quote and backslash escaped, and 8-bit text goes as a literal: the two
    // characters are 6 bytes in UTF-8, hence {6}. With AUTH=PLAIN, SASL-IR decides whether the
    // base64 answer shares the command line or waits for a plus sign.
    const Case cases[] = {
        { "quoted with escapes", "", R"(p"a\ss)",
          [](CScriptedPeer& p) { p.Expect(R"(Y1 LOGIN "alice" "p\"a\\ss")").Send("Y1 OK [CAPABILITY IMAP4rev1] in\r\n"); } },
        { "8-bit password as a literal", "", "密码",
          [](CScriptedPeer& p) { p.Expect("Y1 LOGIN \"alice\" {6}").Send("+ go on\r\n").Expect("密码").Send("Y1 OK [CAPABILITY IMAP4rev1] in\r\n"); } },
        { "AUTHENTICATE PLAIN with the first answer", " AUTH=PLAIN SASL-IR", "密码",
          [&](CScriptedPeer& p) { p.Expect("Y1 AUTHENTICATE PLAIN " + plain).Send("Y1 OK [CAPABILITY IMAP4rev1] in\r\n"); } },
        { "AUTHENTICATE PLAIN after a continuation", " AUTH=PLAIN", "密码",
          [&](CScriptedPeer& p) {
              p.Expect("Y1 AUTHENTICATE PLAIN").Send("+ \r\n").Expect(plain).Send("Y1 OK in\r\n");
              // The login reply above brings no capability list, so the session asks for one, and
              // the logout moves to Y3.
              p.Expect("Y2 CAPABILITY").Send("* CAPABILITY IMAP4rev1\r\nY2 OK\r\n");
          },
          "Y3 LOGOUT" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        peer.Send("* OK [CAPABILITY IMAP4rev1" + c.capabilities + "] hi\r\n");
        c.login(peer);
        peer.Expect(c.logout).Send("* BYE\r\n" + c.logout.substr(0, 2) + " OK\r\n");
        ASSERT_TRUE(peer.Start());
        CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
        EXPECT_TRUE(session.Connect(Server(peer), "alice", c.password)) << session.FailureReason();
        EXPECT_FALSE(session.HasCapability("ID")); // none offered, none sent
        EXPECT_TRUE(session.Logout());
        EXPECT_TRUE(peer.Finish()) << peer.Failure();
    }
}

TEST(ImapSession, RefusalsCarryTheServersWords)
{
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> script;
        std::string reason;
        // Whether the last line sent was LOGOUT, that is, whether the session still saw a dialogue
        // it could end politely.
        bool sawLogout;
    };
    // A refused login leaves the dialogue in step and is ended with LOGOUT; so does LOGINDISABLED,
    // where LOGOUT is already Y1 because no login was sent. After a BYE, an unknown tag or a
    // greeting that is not IMAP, nothing more is sent.
    const Case cases[] = {
        { "greeting BYE", [](CScriptedPeer& p) { p.Send("* BYE Too many connections\r\n"); },
          "服务器回答：BYE Too many connections", false },
        { "login refused",
          [](CScriptedPeer& p) {
              p.Send("* OK [CAPABILITY IMAP4rev1] hi\r\n").Expect("Y1 LOGIN \"alice\" \"alice-secret\"");
              p.Send("Y1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n").Expect("Y2 LOGOUT").Send("* BYE\r\nY2 OK\r\n");
          },
          "服务器回答：NO [AUTHENTICATIONFAILED] Authentication failed.", true },
        { "login in the clear disabled",
          [](CScriptedPeer& p) { p.Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n").Expect("Y1 LOGOUT").Send("Y1 OK\r\n"); },
          "服务器不允许未加密的登录", true },
        { "BYE instead of a reply",
          [](CScriptedPeer& p) { p.Send("* OK [CAPABILITY IMAP4rev1] hi\r\n").ExpectPrefix("Y1 LOGIN").Send("* BYE Server shutting down\r\n").Close(); },
          "服务器回答：BYE Server shutting down", false },
        { "someone else's tag",
          [](CScriptedPeer& p) { p.Send("* OK [CAPABILITY IMAP4rev1] hi\r\n").ExpectPrefix("Y1 LOGIN").Send("A7 OK fine\r\n"); },
          "服务器的应答无法理解", false },
        { "greeting not IMAP", [](CScriptedPeer& p) { p.Send("+OK POP3 ready\r\n"); }, "服务器回答：+OK POP3 ready", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        c.script(peer);
        ASSERT_TRUE(peer.Start());
        CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
        EXPECT_FALSE(session.Connect(Server(peer), "alice", "alice-secret"));
        EXPECT_EQ(session.FailureReason(), c.reason);
        peer.Finish();
        const Lines lines = peer.Lines();
        // The list is empty when the greeting already failed, so back() needs the check in front.
        EXPECT_EQ(!lines.empty() && lines.back().find("LOGOUT") != std::string::npos, c.sawLogout);
    }
}

TEST(ImapSession, UnsafeLoginUntilIdAndRefusedExamine)
{
    // NetEase refuses EXAMINE until the client names itself: the ID goes out after the login.
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("Y3 EXAMINE \"INBOX\"").Send("* 2 EXISTS\r\nY3 OK [READ-ONLY] done\r\n");
    peer.Expect("Y4 EXAMINE \"Other\"").Send("Y4 NO [UNAVAILABLE] Unsafe Login. Please contact kefu@188.com for help\r\n");
    peer.Expect("Y5 LOGOUT").Send("Y5 OK\r\n");
    ASSERT_TRUE(peer.Start());
    CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
    ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret"));
    std::uint32_t messages = 0;
    EXPECT_TRUE(session.Examine("INBOX", messages));
    // The NO is about this one command, and its text, response code included, becomes the failure
    // reason.
    EXPECT_FALSE(session.Examine("Other", messages));
    EXPECT_EQ(session.FailureReason(), "服务器回答：NO [UNAVAILABLE] Unsafe Login. Please contact kefu@188.com for help");
    EXPECT_TRUE(session.IsUsable()); // a refusal keeps the dialogue in step
    EXPECT_TRUE(session.Logout());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST(ImapSession, BrokenBodiesFailWithAReason)
{
    const std::string mail(400, 'm');
    struct Case {
        const char* name;
        std::string reply;
        // Size the listing gave for the mail, passed to FetchBody as its upper limit.
        std::uint64_t listedSize;
        std::string reason;
        bool silent = false;
        bool close = false;
    };
    // In the first case the BYE is still inside the literal: 100 + 2 + 18 of 400 bytes have
    // arrived, so it counts as mail and the reason is the close. In the second, the text after the
    // 100 bytes is not valid reply syntax. In the third, 400 bytes exceed the listed 399 by one
    // and are refused. The last reply is an OK with no FETCH line, so OK alone does not mean a
    // mail was delivered.
    const Case cases[] = {
        { "BYE in the middle of the literal", "* 1 FETCH (UID 5 BODY[] {400}\r\n" + mail.substr(0, 100) + "\r\n* BYE going down\r\n",
          400, "服务器关闭了连接", false, true },
        { "literal longer than announced", "* 1 FETCH (UID 5 BODY[] {100}\r\n" + mail.substr(0, 100) + "Zm9v+/rest)\r\nY3 OK\r\n",
          400, "服务器的应答无法理解" },
        { "literal larger than the message", "* 1 FETCH (UID 5 BODY[] {400}\r\n" + mail + ")\r\nY3 OK\r\n", 399,
          "服务器送来的邮件比它报的大小还大" },
        { "silence inside the literal", "* 1 FETCH (UID 5 BODY[] {400}\r\n" + mail.substr(0, 10), 400, "服务器 1 秒内没有应答", true },
        { "message gone", "Y3 OK [EXPUNGEISSUED] nothing\r\n", 400, "服务器上已没有这封邮件" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        peer.Expect("Y3 UID FETCH 5 (BODY.PEEK[])").Send(c.reply);
        // The pause outlasts the 300 ms limit, so the session gives up before the script goes on.
        if (c.silent)
            peer.Pause(CScriptedPeer::Ms(1000));
        if (c.close)
            peer.Close();
        ASSERT_TRUE(peer.Start());
        CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
        ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret"));
        CCollectingSink sink;
        EXPECT_FALSE(session.FetchBody(5, c.listedSize, sink));
        EXPECT_EQ(session.FailureReason(), c.reason);
        EXPECT_LT(sink.m_text.size(), mail.size()); // never a whole mail
        // Called whatever state the failure left; its result is not checked because some cases
        // have lost the connection.
        session.Logout();
        peer.Finish();
    }
}

TEST(ImapSession, RefusingSinkLeavesTheSessionInStep)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    // The reply head takes 30 bytes and the mail 44, so the split at 40 falls inside the literal.
    peer.Expect("Y3 UID FETCH 5 (BODY.PEEK[])")
        .SendSplit("* 1 FETCH (UID 5 BODY[] {" + std::to_string(kMail.size()) + "}\r\n" + kMail + ")\r\nY3 OK done\r\n", { 40, 50 });
    peer.Expect("Y4 LOGOUT").Send("* BYE\r\nY4 OK\r\n");
    ASSERT_TRUE(peer.Start());
    CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
    ASSERT_TRUE(session.Connect(Server(peer), "alice", "alice-secret"));
    // Built with 0, the sink makes FetchBody fail on the receiving side. The session still has to
    // read the rest of the literal and the tagged reply, or leftovers of Y3 would be taken for the
    // answer to Y4.
    CCollectingSink sink(0);
    EXPECT_FALSE(session.FetchBody(5, kMail.size(), sink));
    EXPECT_TRUE(session.IsUsable());
    EXPECT_TRUE(session.Logout());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST(ImapSession, UnsafeTextIsRefusedBeforeConnecting)
{
    CImapSession session(yunxia::test::PlainConnector(kShortTimeoutMs));
    // The line break would end the LOGIN line and turn the rest into a command of its own, so such
    // a name is refused. The reason given names the text, not the address, at which no peer was
    // started.
    EXPECT_FALSE(session.Connect("imap://127.0.0.1:1", "alice\r\nA1 DELETE INBOX", "x"));
    EXPECT_EQ(session.FailureReason(), "用户名或密码中含有回车、换行或空字符");
    EXPECT_FALSE(session.Connect("pop3://127.0.0.1:1", "alice", "x"));
    EXPECT_EQ(session.FailureReason(), "收信服务器“pop3://127.0.0.1:1”不是 IMAP 服务器");
}
