// SMTP session against a scripted peer: each test reads as a transcript.
#include "mail/Base64Coder.h"
#include "net/DotStuffing.h"
#include "net/SmtpSession.h"
#include "tools/ChunkedMailSource.h"
#include "tools/MailServerEnv.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using yunxia::test::CChunkedMailSource;
using yunxia::test::CScriptedPeer;
using yunxia::test::Concat;
using Lines = std::vector<std::string>;

namespace {

// Replies and sends the dialogue waits for: what a loaded machine surely meets. Only the tests
// of the time-out itself use the short one.
constexpr unsigned kReplyLimitMs = 30000;
// A test on this limit really waits about two seconds. kSilentUntilTheEnd must stay far above it,
// or the peer would go on with its script before the session gives up.
constexpr unsigned kShortTimeoutMs = 2000;
// A peer's silence that outlasts any time-out: the pause ends when the test finishes the peer.
constexpr CScriptedPeer::Ms kSilentUntilTheEnd { 120000 };

// The length goes along with the bytes, so no terminating NUL is needed. "alice" becomes
// "YWxpY2U=", the line the client must send as its user name.
std::string B64(const std::string& text)
{
    CBase64Coder coder;
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string User() { return B64("alice"); }
std::string Pass() { return B64("alice-secret"); }

std::unique_ptr<CSmtpSession> SessionFor(const CScriptedPeer& peer, const std::string& mailbox = "alice@yunxia.test",
                                        unsigned timeoutMs = kReplyLimitMs)
{
    auto session = std::make_unique<CSmtpSession>(yunxia::test::PlainConnector(timeoutMs), peer.Address(), 25);
    session->SetCredentials(mailbox, "alice-secret");
    session->SetHeloName("client.test");
    return session;
}

// Greeting, HELO and an accepted AUTH LOGIN.
void ScriptLogin(CScriptedPeer& peer)
{
    // In SMTP the server speaks first, so the script opens with a Send. From then on each Expect
    // waits for one client line, and the Send after it is the answer.
    peer.Send("220 mx.test ESMTP\r\n").Expect("HELO client.test").Send("250 mx.test\r\n");
    peer.Expect("auth login").Send("334 VXNlcm5hbWU6\r\n").Expect(User()).Send("334 UGFzc3dvcmQ6\r\n");
    peer.Expect(Pass()).Send("235 2.7.0 Authentication successful\r\n");
}

// MAIL and RCPT of a mail from alice to herself, both accepted.
void ScriptEnvelope(CScriptedPeer& peer)
{
    // Case matters: the transcripts compare these lines exactly, so "MAIL From" and "RCPT TO" must
    // stay spelled as the session writes them.
    peer.Expect("MAIL From: <alice@yunxia.test>").Send("250 Ok\r\n");
    peer.Expect("RCPT TO: <alice@yunxia.test>").Send("250 Ok\r\n");
}

// That envelope, then the whole mail text taken and queued.
void ScriptQueuedMail(CScriptedPeer& peer)
{
    ScriptEnvelope(peer);
    // SkipUntil takes the text lines up to one that is a lone dot. It can't stop too early, as a
    // lone dot of the text itself travels as "..".
    peer.Expect("DATA").Send("354 go\r\n").SkipUntil(".").Send("250 queued\r\n");
}

// Ends with the empty line between header and text, so kBody starts at the beginning of a line.
const std::string kHeader = "From: alice@yunxia.test\r\nSubject: tar10001_user.db\r\n\r\n";
// The middle line must arrive as "..hidden". The last one has no line break, so the session has to
// add one before the end mark.
const std::string kBody = "first line\r\n.hidden\r\nlast line";

// One mail from alice, its text whole in one chunk.
bool Send(CSmtpSession& session, const std::vector<std::string>& recipients = { "alice@yunxia.test" },
          const std::string& text = kHeader + kBody, const std::string& from = "alice@yunxia.test")
{
    // A new source for each call, so a second Send in a test starts at the beginning of the text
    // again.
    CChunkedMailSource source(text);
    return session.SendMail(from, recipients, source);
}

// The text as the data phase must carry it, worked out line by line: a "." more in front of
// every line that starts with one (a line starts the text and follows every LF).
std::string Transparent(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The flag is looked at before c is copied and then set from c itself, so just the first
        // dot of a line is doubled: "a\n..b" becomes "a\n...b". A CR alone starts no line.
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The client's half of ScriptLogin, line for line; a change to one needs the same change to the
// other.
Lines LoginLines() { return { "HELO client.test", "auth login", User(), Pass() }; }

} // namespace

TEST(SmtpSession, SendsOneMailInTheWrittenDialogue)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("MAIL From: <alice@yunxia.test>").Send("250 2.1.0 Ok\r\n");
    peer.Expect("RCPT TO: <alice@yunxia.test>").Send("250 2.1.5 Ok\r\n");
    peer.Expect("RCPT TO: <bob@yunxia.test>").Send("250 2.1.5 Ok\r\n");
    peer.Expect("DATA").Send("354 End data with <CR><LF>.<CR><LF>\r\n");
    peer.SkipUntil(".").Send("250 2.0.0 Ok: queued\r\n");
    peer.Expect("QUIT").Send("221 2.0.0 Bye\r\n");
    ASSERT_TRUE(peer.Start());

    auto session = SessionFor(peer);
    EXPECT_EQ(session->GetServerName(), "127.0.0.1");
    EXPECT_EQ(session->GetPort(), peer.Port());
    session->SetServer(nullptr, 99); // a null host changes nothing
    EXPECT_EQ(session->GetPort(), peer.Port());

    ASSERT_TRUE(session->Connect()) << session->GetLastError();
    EXPECT_TRUE(session->Connect()); // already connected: nothing sent
    EXPECT_TRUE(Send(*session, { "alice@yunxia.test", "bob@yunxia.test" })) << session->GetLastError();
    EXPECT_TRUE(session->Disconnect());
    EXPECT_TRUE(session->Disconnect()); // not connected: nothing sent
    // Refused before anything is written: the transcript below ends at QUIT.
    EXPECT_FALSE(Send(*session));
    EXPECT_EQ(session->GetLastError(), "Must be connected");
    session.reset();

    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    // The peer records lines as they arrive, hence "..hidden" with its doubled dot. The single
    // HELO and the single QUIT prove that the second Connect and the second Disconnect sent
    // nothing.
    Lines expected = Concat(LoginLines(),
        { "MAIL From: <alice@yunxia.test>", "RCPT TO: <alice@yunxia.test>", "RCPT TO: <bob@yunxia.test>", "DATA",
          "From: alice@yunxia.test", "Subject: tar10001_user.db", "", "first line", "..hidden", "last line", ".",
          "QUIT" });
    EXPECT_EQ(peer.Lines(), expected);
}

TEST(SmtpSession, SendMailBeforeConnectSendsNothing)
{
    // No peer runs in this test, so both answers must come from the session's own state.
    CSmtpSession session(yunxia::test::PlainConnector(kReplyLimitMs), "127.0.0.1", 1);
    EXPECT_FALSE(Send(session));
    EXPECT_EQ(session.GetLastError(), "Must be connected");
    EXPECT_TRUE(session.Disconnect());
}

TEST(SmtpSession, ConnectOutcomes)
{
    // lines is what the client sent, in order. timeoutMs stands last with a default, so a row
    // names it just when it needs the short limit.
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> script;
        std::string mailbox;
        bool connected;
        std::string lastError;
        Lines lines;
        unsigned timeoutMs = kReplyLimitMs;
    };
    // Three MiB without a line break, so no reply line ever gets complete. The row's script
    // captures this string by reference, so it must outlive the loop below.
    const std::string huge(3 << 20, 'x');
    // Several errors start with the reply code, as "501:SMTP server error" does, but a bad
    // greeting and a refused user name give a fixed text without one. The expected string
    // therefore depends on the step that fails.
    const Case cases[] = {
        { "greeting 554", [](CScriptedPeer& p) { p.Send("554 no service\r\n"); }, "alice@yunxia.test", false,
          "Server didn't respond", {} },
        { "silent greeting", [](CScriptedPeer& p) { p.Pause(kSilentUntilTheEnd); }, "alice@yunxia.test", false,
          "Server didn't respond", {}, kShortTimeoutMs },
        { "endless greeting line", [&](CScriptedPeer& p) { p.Send(huge); }, "alice@yunxia.test", false,
          "Server didn't respond", {} },
        { "HELO refused",
          [](CScriptedPeer& p) { p.Send("220 mx\r\n").Expect("HELO client.test").Send("501 5.5.2 bad name\r\n"); },
          "alice@yunxia.test", false, "501:SMTP server error", { "HELO client.test" } },
        // A close before any byte of the reply is an empty reply, whose code reads as 0.
        { "closed while HELO reply awaited", [](CScriptedPeer& p) { p.Send("220 mx\r\n").Expect("HELO client.test").Close(); },
          "alice@yunxia.test", false, "0:SMTP server error", { "HELO client.test" } },
        // A reply cut off after its first line is not a 250, although it starts like one.
        { "closed in the middle of the HELO reply",
          [](CScriptedPeer& p) { p.Send("220 mx\r\n").Expect("HELO client.test").Send("250-mx.test\r\n250-SIZE").Close(); },
          "alice@yunxia.test", false, "Socket Error", { "HELO client.test" } },
        { "user name refused",
          [](CScriptedPeer& p) {
              p.Send("220 mx\r\n").Expect("HELO client.test").Send("250 mx\r\n");
              // The same 535 as in the next row, one step earlier: after the user name it gives
              // "Unknown Error", after the password "535:Auth error".
              p.Expect("auth login").Send("334 VXNlcm5hbWU6\r\n").Expect(User()).Send("535 5.7.8 no\r\n");
          },
          "alice@yunxia.test", false, "Unknown Error", { "HELO client.test", "auth login", User() } },
        { "password refused",
          [](CScriptedPeer& p) {
              p.Send("220 mx\r\n").Expect("HELO client.test").Send("250 mx\r\n");
              p.Expect("auth login").Send("334 VXNlcm5hbWU6\r\n").Expect(User()).Send("334 UGFzc3dvcmQ6\r\n");
              p.Expect(Pass()).Send("535 5.7.8 Error: authentication failed\r\n");
          },
          "alice@yunxia.test", false, "535:Auth error", LoginLines() },
        { "auth login not offered",
          [](CScriptedPeer& p) {
              p.Send("220 mx\r\n").Expect("HELO client.test").Send("250 mx\r\n");
              // A server without this login still counts as connected: Connect returns true and
              // leaves a note in the last error, so GetLastError alone doesn't tell failure. QUIT
              // follows because the destructor ends an open session.
              p.Expect("auth login").Send("502 5.5.1 not implemented\r\n").Expect("QUIT").Send("221 bye\r\n");
          },
          "alice@yunxia.test", true, "SMTP server with no auth", { "HELO client.test", "auth login", "QUIT" } },
        { "mailbox without at sign sends the whole address as the user, as POP3 does",
          [](CScriptedPeer& p) {
              p.Send("220 mx\r\n").Expect("HELO client.test").Send("250 mx\r\n");
              // With no at sign to cut at, the whole mailbox is the user name, so the login lines
              // equal those of the full address.
              p.Expect("auth login").Send("334 VXNlcm5hbWU6\r\n").Expect(User()).Send("334 UGFzc3dvcmQ6\r\n");
              p.Expect(Pass()).Send("235 ok\r\n").Expect("QUIT").Send("221 bye\r\n");
          },
          "alice", true, "OK", Concat(LoginLines(), { "QUIT" }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        c.script(peer);
        ASSERT_TRUE(peer.Start());
        auto session = SessionFor(peer, c.mailbox, c.timeoutMs);
        EXPECT_EQ(session->Connect(), c.connected);
        EXPECT_EQ(session->GetLastError(), c.lastError);
        // The last error is read first, since the session is gone after this. Destroying it sends
        // QUIT in the rows that connected.
        session.reset();
        peer.Finish();
        // The rows that fail to connect expect no QUIT: a failed Connect must leave nothing for
        // the destructor to send.
        EXPECT_EQ(peer.Lines(), c.lines);
    }
}

TEST(SmtpSession, ReadsMultiLineRepliesSplitAnywhere)
{
    // A hyphen after the code announces more lines; a blank there marks the last one.
    const std::string greeting = "220-mx.test first\r\n220-second\r\n220 ready\r\n";
    // The last line is the bare code, with neither blank nor text, and must end the reply all the
    // same.
    const std::string heloReply = "250-mx.test\r\n250-SIZE 300000000\r\n250\r\n";
    // Every split of the greeting, then the HELO reply one byte at a time: each reply must be
    // read whole, or its continuation lines would answer the next command.
    for (size_t cut = 1; cut < greeting.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CScriptedPeer peer;
        // The cuts run from 1 to 41 in the 42-byte greeting, so neither piece is empty. At 18, for
        // one, the CR of the first line arrives without its LF.
        peer.SendSplit(greeting, { cut }).Expect("HELO client.test").SendByteByByte(heloReply);
        // If reading stopped at the first line, "502 5.5.1 offered" would be taken as the answer
        // to QUIT in place of the 221.
        peer.Expect("auth login").Send("502-5.5.1 not\r\n502 5.5.1 offered\r\n");
        // The cuts at 1 and 3 split the code itself and then part the code from its text.
        peer.Expect("QUIT").SendSplit("221 bye\r\n", { 1, 3 });
        ASSERT_TRUE(peer.Start());
        auto session = SessionFor(peer);
        EXPECT_TRUE(session->Connect()) << session->GetLastError();
        // Here QUIT goes out on request and not from the destructor, so its result can be checked
        // too; the reset afterwards sends nothing more.
        EXPECT_TRUE(session->Disconnect()) << session->GetLastError();
        session.reset();
        EXPECT_TRUE(peer.Finish()) << peer.Failure();
        EXPECT_EQ(peer.Lines(), Lines({ "HELO client.test", "auth login", "QUIT" }));
    }
}

TEST(SmtpSession, OneRefusedRecipientDoesNotStopTheMail)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    ScriptEnvelope(peer);
    // The refusal stands between two accepted recipients, so the session must both go on to the
    // next RCPT and still reach DATA.
    peer.Expect("RCPT TO: <nobody@yunxia.test>").Send("550 5.1.1 User unknown\r\n");
    peer.Expect("RCPT TO: <bob@yunxia.test>").Send("250 Ok\r\n");
    peer.Expect("DATA").Send("354 go\r\n").SkipUntil(".").Send("250 queued\r\n");
    peer.Expect("QUIT").Send("221 bye\r\n");
    ASSERT_TRUE(peer.Start());
    // Declared after peer, so at the end of the test the session is destroyed first and sends its
    // QUIT while the peer still exists.
    auto session = SessionFor(peer);
    ASSERT_TRUE(session->Connect());
    EXPECT_TRUE(Send(*session, { "alice@yunxia.test", "nobody@yunxia.test", "bob@yunxia.test" }));
    // The mail went out, yet the error of the refused recipient stays readable. Success must be
    // judged by SendMail's result, not by the last error.
    EXPECT_EQ(session->GetLastError(), "550:SMTP server error");
}

TEST(SmtpSession, TransferFailuresLeaveTheSessionConnected)
{
    // lastError belongs to the step that ended the transfer. reason carries the server's own reply
    // line, or says that the server closed the connection.
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> script;
        std::string lastError;
        std::string reason;
        Lines tail; // client lines after the login
    };
    const Case cases[] = {
        { "MAIL refused", [](CScriptedPeer& p) { p.Expect("MAIL From: <alice@yunxia.test>").Send("553 bad sender\r\n"); },
          "553:SMTP server error", "服务器回答：553 bad sender", { "MAIL From: <alice@yunxia.test>", "QUIT" } },
        // Why the recipient was refused is the reason, not the DATA refusal that follows from it.
        { "every recipient refused, then DATA",
          [](CScriptedPeer& p) {
              p.Expect("MAIL From: <alice@yunxia.test>").Send("250 Ok\r\n");
              // This 530 becomes the reason, while the 503 to DATA becomes the last error. With
              // its sole recipient refused, the session still sends DATA and leaves the verdict to
              // the server.
              p.Expect("RCPT TO: <alice@yunxia.test>").Send("530 5.7.0 Authentication required\r\n");
              p.Expect("DATA").Send("503 5.5.1 Error: need RCPT command\r\n");
          },
          "503:SMTP server not ready for data", "服务器回答：530 5.7.0 Authentication required",
          { "MAIL From: <alice@yunxia.test>", "RCPT TO: <alice@yunxia.test>", "DATA", "QUIT" } },
        { "end of data refused",
          [](CScriptedPeer& p) {
              ScriptEnvelope(p);
              // The whole text is let through first, so the 552 answers the end mark and the
              // transcript holds the text lines too.
              p.Expect("DATA").Send("354 go\r\n").SkipUntil(".").Send("552 5.3.4 too big\r\n");
          },
          "552:SMTP server error", "服务器回答：552 5.3.4 too big",
          { "MAIL From: <alice@yunxia.test>", "RCPT TO: <alice@yunxia.test>", "DATA", "From: alice@yunxia.test",
            "Subject: tar10001_user.db", "", "first line", "..hidden", "last line", ".", "QUIT" } },
        { "closed while the end-of-data reply is awaited",
          [](CScriptedPeer& p) {
              ScriptEnvelope(p);
              // No reply comes at all, which reads as code 0, as for HELO in ConnectOutcomes.
              p.Expect("DATA").Send("354 go\r\n").SkipUntil(".").Close();
          },
          "0:SMTP server error", "服务器关闭了连接",
          { "MAIL From: <alice@yunxia.test>", "RCPT TO: <alice@yunxia.test>", "DATA", "From: alice@yunxia.test",
            "Subject: tar10001_user.db", "", "first line", "..hidden", "last line", "." } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        c.script(peer);
        // A tail must not be empty, or back() has nothing to return. Its last line decides the
        // script: the row with the closed connection ends in "." and gets no QUIT exchange.
        if (c.tail.back() == "QUIT")
            peer.Expect("QUIT").Send("221 bye\r\n");
        ASSERT_TRUE(peer.Start());
        auto session = SessionFor(peer);
        ASSERT_TRUE(session->Connect());
        EXPECT_FALSE(Send(*session));
        EXPECT_EQ(session->GetLastError(), c.lastError);
        EXPECT_EQ(session->FailureReason(), c.reason);
        session.reset(); // still connected: the destructor sends QUIT
        peer.Finish();
        EXPECT_EQ(peer.Lines(), Concat(LoginLines(), c.tail));
    }
}

TEST(SmtpSession, RefusesLineBreaksBeforeSendingThem)
{
    // The header lines are the composer's to refuse (see the backup mail's tests).
    struct Case {
        const char* name;
        std::string from;
        std::vector<std::string> recipients;
    };
    // The second row has a good address before the bad one, so the addresses must be checked
    // before MAIL, not one by one while sending. The last row gives its length, 17 characters of
    // address plus NUL plus x, because a string built from the literal alone would end at the NUL
    // and be a valid address.
    const Case cases[] = {
        { "sender", "alice@yunxia.test>\r\nRCPT TO:<victim@else.test", { "alice@yunxia.test" } },
        { "recipient address", "alice@yunxia.test", { "alice@yunxia.test", "bob@yunxia.test\nDATA" } },
        { "NUL in the sender", std::string("alice@yunxia.test\0x", 19), { "alice@yunxia.test" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        // A refused mail doesn't cost the connection: the session can still say QUIT.
        peer.Expect("QUIT").Send("221 bye\r\n");
        ASSERT_TRUE(peer.Start());
        auto session = SessionFor(peer);
        ASSERT_TRUE(session->Connect());
        EXPECT_FALSE(Send(*session, c.recipients, kHeader + kBody, c.from));
        EXPECT_EQ(session->GetLastError(), "CR, LF or NUL in mail header");
        session.reset();
        EXPECT_TRUE(peer.Finish()) << peer.Failure();
        EXPECT_EQ(peer.Lines(), Concat(LoginLines(), { "QUIT" })); // no MAIL went out
    }

    CScriptedPeer peer;
    peer.Send("220 mx\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = SessionFor(peer);
    // Replaces the name that SessionFor set. The refusal shows in Connect, which fails before HELO
    // goes out, so the peer records no line.
    session->SetHeloName("client.test\r\nMAIL From: <x@else.test>");
    EXPECT_FALSE(session->Connect());
    EXPECT_EQ(session->GetLastError(), "CR, LF or NUL in HELO name");
    session.reset();
    peer.Finish();
    EXPECT_EQ(peer.Lines(), Lines {});
}

TEST(SmtpSession, DotStufferDoublesEveryLineLeadingDot)
{
    // One dot is added however many follow, so ".." becomes "...". A bare LF starts a line as CR
    // LF does, while a dot inside or at the end of a line stays single.
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "plain\r\ntext\r\n", "plain\r\ntext\r\n" },
        { ".\r\nfirst line was a lone dot", "..\r\nfirst line was a lone dot" },
        { "a\r\n.\r\n.\r\nb", "a\r\n..\r\n..\r\nb" },
        { "a\r\n.dot and letters\r\n", "a\r\n..dot and letters\r\n" },
        { ".", ".." },
        { "..", "..." },
        { "mid.dle\r\nend.", "mid.dle\r\nend." },
        { "bare\n.lf", "bare\n..lf" },
    };
    for (const auto& [body, stuffed] : cases) {
        // Whole, and a byte at a time: a line may start in any chunk.
        for (size_t step : { body.size() + 1, size_t(1) }) {
            // The stuffer remembers between calls whether the next byte starts a line, so each
            // pass needs a new one. The step of size() + 1 hands over the body in one call; for
            // the empty body Feed isn't called at all.
            yunxia::net::CDotStuffer stuffer;
            std::string out;
            for (size_t at = 0; at < body.size(); at += step)
                stuffer.Feed(std::string_view(body).substr(at, step), [&](std::string_view piece) { out.append(piece); });
            EXPECT_EQ(out, stuffed) << "body: " << body << ", step " << step;
        }
    }
}

TEST(SmtpSession, StreamedBodyGoesOutTransparent)
{
    // A body larger than the send staging, with dot lines around its edges and one long line.
    std::string body;
    for (int i = 0; i < 4000; ++i)
        body += (i % 7 == 0 ? ".line " : "line ") + std::to_string(i) + "\r\n";
    // After the long line comes a lone dot, which would end the mail early if sent undoubled, then
    // a dot line with no line break.
    body += std::string(200000, 'Q') + "\r\n.\r\n.last";

    CScriptedPeer peer;
    ScriptLogin(peer);
    ScriptQueuedMail(peer);
    peer.Expect("QUIT").Send("221 bye\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = SessionFor(peer);
    ASSERT_TRUE(session->Connect());
    ASSERT_TRUE(Send(*session, { "alice@yunxia.test" }, kHeader + body)) << session->GetLastError();
    session.reset();
    peer.Finish();

    Lines lines = peer.Lines();
    auto data = std::find(lines.begin(), lines.end(), "DATA");
    ASSERT_NE(data, lines.end());
    std::string received;
    // Rebuilds the text from lines, whose CR LF the peer took off. The text's lone dot arrives as
    // "..", so the loop stops at the real end mark.
    for (auto it = data + 1; it != lines.end() && *it != "."; ++it)
        received += *it + "\r\n";
    // The body lacks a final line break; the session adds it before the end mark, hence the extra
    // CR LF.
    EXPECT_EQ(received, kHeader + Transparent(body) + "\r\n");
}

TEST(SmtpSession, AServerThatStopsReadingFailsTheMail)
{
    // The peer takes DATA and then reads nothing for a while. The send must give up after the
    // time-out, not wait until the peer reads again and accepts the mail.
    const std::string line = std::string(998, 'x') + "\r\n";
    std::string body;
    for (int i = 0; i < 48 * 1024; ++i)
        body += line;

    CScriptedPeer peer;
    ScriptLogin(peer);
    ScriptEnvelope(peer);
    peer.Expect("DATA").Send("354 go\r\n").Pause(kSilentUntilTheEnd);
    peer.SkipUntil(".").Send("250 queued\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = SessionFor(peer, "alice@yunxia.test", kShortTimeoutMs);
    ASSERT_TRUE(session->Connect());
    EXPECT_FALSE(Send(*session, { "alice@yunxia.test" }, kHeader + body));
    // The failure is in sending, so it is "Socket Error" and not the "0:SMTP server error" of a
    // missing reply.
    EXPECT_EQ(session->GetLastError(), "Socket Error");
}

namespace {

// Every place a transparency state can be split: before a dot, between CR and LF, after LF.
std::vector<size_t> AwkwardCuts(const std::string& text)
{
    // A cut at i puts text[i] at the start of the next chunk. For "a\r\n.b" the cuts are 2 and 3:
    // the first leaves the CR behind, the second comes before the dot. The list is ascending, and
    // an index that meets two conditions is stored once.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '.' || text[i] == '\n' || text[i - 1] == '\n')
            cuts.push_back(i);
    }
    return cuts;
}

} // namespace

TEST(SmtpSession, StreamedMailsAreByteIdenticalWhereverTheChunksAreCut)
{
    // Several mails on one connection: the same text streamed in chunks cut everywhere the
    // transparency could go wrong.
    std::string body = ".first\r\n..second\r\nmid.dle\r\n.\r\n\r\n.";
    // The first piece ends the lone dot that body stops at and opens the line ".0". Every fifth
    // line starts with a dot, and the text ends without a line break.
    for (int i = 0; i < 3000; ++i)
        body += (i % 5 == 0 ? "\r\n." : "\r\nline ") + std::to_string(i);
    const std::string text = kHeader + body;
    std::vector<CChunkedMailSource> sources;
    // At one byte per chunk, each CR, LF and dot arrives alone.
    sources.push_back(CChunkedMailSource::Every(text, 1));
    sources.push_back(CChunkedMailSource::Every(text, 3));
    sources.push_back(CChunkedMailSource::Every(text, 70000));
    sources.push_back(CChunkedMailSource(text, AwkwardCuts(text)));
    sources.push_back(CChunkedMailSource(text, {}));

    CScriptedPeer peer;
    ScriptLogin(peer);
    // One scripted transaction for each source; with fewer, the peer would be waiting for QUIT
    // when the next MAIL comes.
    for (size_t i = 0; i < sources.size(); ++i)
        ScriptQueuedMail(peer);
    peer.Expect("QUIT").Send("221 bye\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = SessionFor(peer);
    ASSERT_TRUE(session->Connect());
    for (auto& source : sources)
        ASSERT_TRUE(session->SendMail("alice@yunxia.test", { "alice@yunxia.test" }, source)) << session->GetLastError();
    EXPECT_TRUE(session->Disconnect());
    ASSERT_TRUE(peer.Finish()) << peer.Failure();

    // The raw bytes, so the line ends that Lines() drops are compared as well.
    const std::string received = peer.Received();
    const std::string transaction = "MAIL From: <alice@yunxia.test>\r\nRCPT TO: <alice@yunxia.test>\r\nDATA\r\n" +
        kHeader + Transparent(body) + "\r\n.\r\n";
    std::string expected;
    for (size_t i = 0; i < sources.size(); ++i)
        expected += transaction;
    // Skips the login; from here on the bytes must match to the last one.
    size_t first = received.find("MAIL From:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_TRUE(received.substr(first) == expected + "QUIT\r\n"); // not printed: 200 KB
}

TEST(SmtpSession, AFailingSourceClosesWithoutTheEndMark)
{
    // No line starts with a dot, so nothing is doubled and the sent data can't outgrow the text,
    // which the size check below relies on.
    const std::string text = "From: alice@yunxia.test\r\n\r\n" + std::string(300000, 'A') + "\r\n";
    // The third argument is the reason with which the source fails. It must come back unchanged
    // from FailureReason, while the last error has its own fixed text.
    CChunkedMailSource source(text, { 1000, 100000 }, "读取 msg.db 失败：Input/output error");
    CScriptedPeer peer;
    ScriptLogin(peer);
    ScriptEnvelope(peer);
    peer.Expect("DATA").Send("354 go\r\n"); // then records whatever comes until the close
    ASSERT_TRUE(peer.Start());
    auto session = SessionFor(peer);
    ASSERT_TRUE(session->Connect());
    EXPECT_FALSE(session->SendMail("alice@yunxia.test", { "alice@yunxia.test" }, source));
    EXPECT_EQ(session->GetLastError(), "Mail text could not be read");
    EXPECT_EQ(session->FailureReason(), "读取 msg.db 失败：Input/output error");
    EXPECT_TRUE(session->Disconnect()); // already closed: nothing sent
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    const std::string received = peer.Received();
    // Six is the length of "DATA\r\n", so data starts with the first byte of mail text.
    const std::string data = received.substr(received.find("DATA\r\n") + 6);
    // An end mark would make the server take the part it has for a whole mail.
    EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos);
    EXPECT_LE(data.size(), text.size());
    // In the data phase QUIT would be just another line of text, so the connection closes without
    // one.
    EXPECT_FALSE(peer.SawQuit());
}
