// POP3 session against a scripted peer: transcripts of the restore's dialogue and its failures.
#include "mail/MailStream.h"
#include "net/Pop3Session.h"
#include "tools/CollectingSink.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestConnectors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

using yunxia::test::CScriptedPeer;
using yunxia::test::CCollectingSink;
using yunxia::test::Concat;
using Lines = std::vector<std::string>;

namespace {

// Replies the dialogue waits for: what a loaded machine surely meets. Only the tests of a
// time-out itself use the short one.
constexpr unsigned kReplyLimitMs = 30000;
constexpr unsigned kShortTimeoutMs = 2000;
// A peer's silence that outlasts any time-out: the pause ends when the test finishes the peer.
constexpr CScriptedPeer::Ms kSilentUntilTheEnd { 120000 };

// Queues the greeting and both login answers. The steps are played in order, so this has to come
// before anything else a test scripts for that peer, and before Start.
void ScriptLogin(CScriptedPeer& peer)
{
    peer.Send("+OK Dovecot ready.\r\n").Expect("USER alice").Send("+OK\r\n");
    peer.Expect("PASS alice-secret").Send("+OK Logged in.\r\n");
}

// The peer must already be started. EXPECT is used because ASSERT needs a function returning void;
// after a failed login the caller still gets a session, and its own checks fail as well. Handing
// out a pointer lets a test end the session with reset() before it finishes the peer.
std::unique_ptr<CPop3Session> LoggedIn(const CScriptedPeer& peer, unsigned timeoutMs = kReplyLimitMs)
{
    auto session = std::make_unique<CPop3Session>(yunxia::test::PlainConnector(timeoutMs));
    EXPECT_TRUE(session->Connect(peer.Address(), "alice", "alice-secret", 110)) << session->GetLastResponse();
    return session;
}

// What the peer records for the dialogue of ScriptLogin; the transcripts below begin with it.
const Lines kLoginLines = { "USER alice", "PASS alice-secret" };

} // namespace

TEST(Pop3Session, RestoreDialogue)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("NOOP").Send("+ok\r\n"); // any case is fine outside STAT
    // STAT goes out once; LIST follows at once, to bound the count by what the server lists.
    peer.Expect("STAT").Send("+OK 2 320\r\n");
    peer.Expect("LIST").Send("+OK 2 messages:\r\n1 120\r\n2 200\r\n.\r\n");
    peer.Expect("TOP 2 0").Send("+OK\r\nSubject: tar10001_msg.db\r\nFrom: alice@yunxia.test\r\n\r\n.\r\n");
    peer.Expect("RETR 2").Send("+OK 200 octets\r\nSubject: tar10001_msg.db\r\n\r\nbody\r\n..dotted\r\n.\r\n");
    // An empty message: the end mark's first CRLF is the one that ends the status line, so a
    // reader looking for it in the body alone would wait forever.
    peer.Expect("RETR 1").Send("+OK\r\n.\r\n");
    peer.Expect("QUIT").Send("+OK Logging out.\r\n");
    ASSERT_TRUE(peer.Start());

    CPop3Session session(yunxia::test::PlainConnector(kReplyLimitMs));
    ASSERT_TRUE(session.Connect(peer.Address(), "alice", "alice-secret", 110));
    EXPECT_TRUE(session.Noop());
    int count = 0;
    int total = 0;
    ASSERT_TRUE(session.Stat(count, total));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 320);
    int size = 0;
    // Answered from the table that Stat has loaded; no command goes out, as the transcript at the
    // end confirms.
    ASSERT_TRUE(session.GetMessageSize(2, size));
    EXPECT_EQ(size, 200);
    EXPECT_FALSE(session.GetMessageSize(3, size));
    EXPECT_FALSE(session.GetMessageSize(0, size));
    // Numbers outside 1 to 2 are refused and leave the caller's variable alone.
    EXPECT_EQ(size, 200);
    std::string text = "old";
    ASSERT_TRUE(session.Top(2, text));
    // The mark is "\r\n.\r\n", so the CRLF of the blank line goes with it, while the one ending
    // the From line stays.
    EXPECT_EQ(text, "Subject: tar10001_msg.db\r\nFrom: alice@yunxia.test\r\n");
    ASSERT_TRUE(session.Retrieve(2, text));
    EXPECT_EQ(text, "Subject: tar10001_msg.db\r\n\r\nbody\r\n..dotted"); // the server's dots are kept
    ASSERT_TRUE(session.Retrieve(1, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(session.Retrieve(3, text)); // outside the table: nothing sent
    EXPECT_TRUE(session.Disconnect());
    // The session is already closed, so a second QUIT must not go out; the transcript holds just
    // one.
    EXPECT_FALSE(session.Disconnect());

    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    EXPECT_EQ(peer.Lines(), Concat(kLoginLines, { "NOOP", "STAT", "LIST", "TOP 2 0", "RETR 2", "RETR 1", "QUIT" }));
}

TEST(Pop3Session, FailedLoginSendsQuit)
{
    struct Case {
        const char* name;
        // Adds its steps to the peer before it starts; the greeting is part of them, as
        // ScriptLogin is not used here.
        std::function<void(CScriptedPeer&)> script;
        int errorCode;
        std::string lastResponse;
        Lines lines;
        unsigned timeoutMs = kReplyLimitMs;
    };
    // The error code tells the kinds of failure apart: EPROTONOSUPPORT for a negative answer,
    // ETIMEDOUT for silence and ECONNRESET for a close. QUIT goes out only in the first kind,
    // where the dialogue is still in step.
    const Case cases[] = {
        { "greeting refused", [](CScriptedPeer& p) { p.Send("-ERR busy\r\n").Expect("QUIT").Send("+OK\r\n"); },
          EPROTONOSUPPORT, "-ERR busy", { "QUIT" } },
        { "user refused",
          [](CScriptedPeer& p) { p.Send("+OK hi\r\n").Expect("USER alice").Send("-ERR who\r\n").Expect("QUIT").Send("+OK\r\n"); },
          EPROTONOSUPPORT, "-ERR who", { "USER alice", "QUIT" } },
        { "password refused",
          [](CScriptedPeer& p) {
              p.Send("+OK hi\r\n").Expect("USER alice").Send("+OK\r\n");
              p.Expect("PASS alice-secret").Send("-ERR [AUTH] Authentication failed.\r\n").Expect("QUIT").Send("+OK\r\n");
          },
          EPROTONOSUPPORT, "-ERR [AUTH] Authentication failed.", Concat(kLoginLines, { "QUIT" }) },
        // A session that timed out has lost its place: no QUIT whose answer it could not tell.
        { "silent server", [](CScriptedPeer&) {}, ETIMEDOUT, "", {}, kShortTimeoutMs },
        { "closed after a partial greeting", [](CScriptedPeer& p) { p.Send("+OK hal").Close(); }, ECONNRESET, "+OK hal", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        c.script(peer);
        ASSERT_TRUE(peer.Start());
        CPop3Session session(yunxia::test::PlainConnector(c.timeoutMs));
        EXPECT_FALSE(session.Connect(peer.Address(), "alice", "alice-secret", 110));
        EXPECT_EQ(session.GetLastErrorCode(), c.errorCode);
        // A finished line is stored without its CRLF; a line cut off by the close is kept as far
        // as it came.
        EXPECT_EQ(session.GetLastResponse(), c.lastResponse);
        EXPECT_FALSE(session.Noop()); // not connected any more
        peer.Finish();
        EXPECT_EQ(peer.Lines(), c.lines);
    }
}

TEST(Pop3Session, UnsafeCredentialsSendNothing)
{
    // A command ends at its line break, so "alice\r\nDELE 1" would reach the server as two
    // commands. The password with a NUL needs its length of 7 given, or the string would end after
    // "sec".
    const std::pair<std::string, std::string> cases[] = {
        { "alice\r\nDELE 1", "alice-secret" },
        { "alice", "secret\nDELE 1" },
        { "alice", std::string("sec\0ret", 7) },
        { "ali\rce", "alice-secret" },
    };
    for (const auto& [user, password] : cases) {
        CScriptedPeer peer;
        ASSERT_TRUE(peer.Start());
        CPop3Session session(yunxia::test::PlainConnector(kReplyLimitMs));
        EXPECT_FALSE(session.Connect(peer.Address(), user, password, 110));
        EXPECT_EQ(session.GetLastErrorCode(), EINVAL);
        peer.Finish();
        // The check comes before the connection is opened, so the peer does not even see a client.
        EXPECT_FALSE(peer.WasConnected());
    }
}

TEST(Pop3Session, StatRepliesInOneConnection)
{
    struct Case {
        std::string reply;
        bool ok;
        int count;
        int total;
    };
    // The rows share one session and build on each other: the first loads a table of seven
    // messages, and the third is clamped to that 7. A refused reply must leave the connection in
    // step, since the next row uses it.
    const Case cases[] = {
        { "+OK 7 320", true, 7, 320 },
        { "+OK\t7\t99 more", true, 7, 99 },
        { "+OK 2147483647 1", true, 7, 1 }, // clamped to what LIST gave
        { "+ok 2 320", false, -1, -1 },   // only STAT wants the upper case
        { "+OK 5", false, 5, -1 },        // one number: the count is stored anyway
        { "+OK", false, -1, -1 },
        { "-ERR later", false, -1, -1 },
    };
    CScriptedPeer peer;
    ScriptLogin(peer);
    for (const Case& c : cases) {
        peer.Expect("STAT").Send(c.reply + "\r\n");
        // Works because c refers to the array element itself; with a copy the addresses would
        // differ and LIST would not be scripted.
        if (&c == &cases[0]) // the first accepted STAT loads the size table
            peer.Expect("LIST").Send("+OK\r\n1 1\r\n2 1\r\n3 1\r\n4 1\r\n5 1\r\n6 1\r\n7 1\r\n.\r\n");
    }
    peer.Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Minus one shows which of the two numbers a reply really stored.
        int count = -1;
        int total = -1;
        EXPECT_EQ(session->Stat(count, total), c.ok);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(total, c.total);
    }
}

TEST(Pop3Session, ListFillsTheSizeTable)
{
    // "number SP size" lines, up to the STAT count of 2; what LIST does not give a usable size
    // is never asked for.
    constexpr int kNone = -99;
    struct Case {
        const char* name;
        std::string listing;
        // kNone stands for a message whose size lookup is refused.
        std::vector<int> sizes; // of messages 1 to 3
    };
    // The number in the line decides the place, so the order of lines does not matter. 4294967295
    // is above 2147483647, the largest int, and counts as no size, as does a negative one. Message
    // 3 stays out even when listed, because STAT counted two.
    const Case cases[] = {
        { "two messages", "+OK 2 messages\r\n1 320\r\n2 400\r\n.\r\n", { 320, 400, kNone } },
        { "empty mailbox", "+OK 0 messages\r\n.\r\n", { kNone, kNone, kNone } },
        { "blanks between and words after", "+OK\r\n1  320 extra\r\n2\t400\r\n.\r\n", { 320, 400, kNone } },
        { "by number, not by place", "+OK\r\n2 400\r\n1 320\r\n.\r\n", { 320, 400, kNone } },
        { "more than STAT counts", "+OK\r\n1 320\r\n2 400\r\n3 500\r\n.\r\n", { 320, 400, kNone } },
        { "a line without a size", "+OK\r\n1\r\n2 400\r\n.\r\n", { kNone, 400, kNone } },
        { "negative and absurd sizes", "+OK\r\n1 -1\r\n2 4294967295\r\n.\r\n", { kNone, kNone, kNone } },
        { "nothing but blanks", "+OK\r\n" + std::string(100000, ' ') + "\r\n.\r\n", { kNone, kNone, kNone } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        // STAT and LIST are expected once, though three lookups follow: the first loads the table
        // and the others use it, even if it turned out empty.
        peer.Expect("STAT").Send("+OK 2 720\r\n").Expect("LIST").Send(c.listing).Expect("QUIT").Send("+OK\r\n");
        ASSERT_TRUE(peer.Start());
        auto session = LoggedIn(peer);
        std::vector<int> sizes;
        std::string text;
        for (int number = 1; number <= 3; ++number) {
            // A refused lookup must leave this value alone, or the comparison of sizes fails.
            int size = kNone;
            if (!session->GetMessageSize(number, size)) {
                EXPECT_FALSE(session->Top(number, text)); // nothing sent
            }
            sizes.push_back(size);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_LE(session->MessageSizes().size(), 2u);
        // Ending the session sends the QUIT the script waits for, so it has to happen before the
        // peer is finished.
        session.reset();
        peer.Finish();
        EXPECT_EQ(peer.Lines(), Concat(kLoginLines, { "STAT", "LIST", "QUIT" }));
    }
}

TEST(Pop3Session, AHeaderOverTheLimitSkipsThatMessageOnly)
{
    // 2 MiB of header lines: read to its end and dropped, and the next TOP goes on.
    std::string huge;
    // Lines of 130 bytes are added until the limit is reached: 16132 of them, 2097160 bytes, just
    // over 2 MiB.
    while (huge.size() < (2u << 20))
        huge += "X-Junk: " + std::string(120, 'j') + "\r\n";
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("STAT").Send("+OK 2 3000100\r\n").Expect("LIST").Send("+OK\r\n1 100\r\n2 3000000\r\n.\r\n");
    // The last header line brings its own CRLF, so ".\r\n" is enough to complete the end mark.
    peer.Expect("TOP 2 0").Send("+OK\r\n" + huge + ".\r\n");
    peer.Expect("TOP 1 0").Send("+OK\r\nSubject: tar10001_msg.db\r\n\r\n.\r\n").Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer, 5000);
    std::string text = "untouched";
    EXPECT_FALSE(session->Top(2, text));
    // The same code as for a sink that refuses: the client gave up on the message, not the
    // connection, so the session stays usable.
    EXPECT_EQ(session->GetLastErrorCode(), ECANCELED);
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(session->IsUsable());
    ASSERT_TRUE(session->Top(1, text));
    EXPECT_EQ(text, "Subject: tar10001_msg.db\r\n");
    EXPECT_TRUE(session->Disconnect());
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
}

TEST(Pop3Session, ReadsRepliesSplitAtEveryByte)
{
    const std::string reply = "+OK 31 octets\r\nSubject: x\r\n\r\nline\r\n..two\r\n.\r\n";
    const std::string message = "Subject: x\r\n\r\nline\r\n..two";
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("STAT").Send("+OK 1 31\r\n").Expect("LIST").SendByteByByte("+OK\r\n1 31\r\n.\r\n");
    // Each cut is scripted twice, as the loop below fetches the message once into a string and
    // once into a sink. The reply is 45 bytes, so there are 44 cuts and 88 RETRs here.
    for (size_t cut = 1; cut < reply.size(); ++cut)
        peer.Expect("RETR 1").SendSplit(reply, { cut }).Expect("RETR 1").SendSplit(reply, { cut });
    peer.Expect("RETR 1").SendByteByByte(reply).Expect("RETR 1").SendByteByByte(reply);
    peer.Expect("RETR 1").SendByteByByte("+OK\r\n.\r\n").Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer);
    // Runs one step past the last cut; that extra round meets the pair of replies sent byte by
    // byte. Script and loop must change together, or a RETR finds the wrong answer.
    for (size_t cut = 1; cut <= reply.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string text;
        ASSERT_TRUE(session->Retrieve(1, text)) << session->GetLastResponse();
        EXPECT_EQ(text, message);
        CCollectingSink sink;
        ASSERT_TRUE(session->Retrieve(1, sink)) << session->GetLastResponse();
        EXPECT_EQ(sink.m_text, message);
    }
    // The one RETR left in the script: an empty message, sent byte by byte, has to succeed with no
    // text.
    CCollectingSink empty;
    ASSERT_TRUE(session->Retrieve(1, empty));
    EXPECT_EQ(empty.m_text, "");
}

TEST(Pop3Session, MessageLongerThanItsListedSize)
{
    std::string message;
    for (int i = 0; i < 5000; ++i)
        message += "line " + std::to_string(i) + " of a message that LIST said was tiny\r\n";
    // Without a line end of its own, since the CRLF of the end mark supplies it and is not part of
    // the message.
    message += "end";
    CScriptedPeer peer;
    ScriptLogin(peer);
    // Somewhat longer than listed is still a message (a server may count it differently).
    const size_t listed = message.size() * 4 / 5;
    peer.Expect("STAT").Send("+OK 1 10\r\n").Expect("LIST").Send("+OK\r\n1 " + std::to_string(listed) + "\r\n.\r\n");
    peer.Expect("RETR 1").Send("+OK\r\n" + message + "\r\n.\r\n").Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer);
    std::string text;
    ASSERT_TRUE(session->Retrieve(1, text));
    EXPECT_EQ(text, message);
}

TEST(Pop3Session, BadRepliesFailWithoutTouchingTheText)
{
    // Describes what follows RETR 1; login, STAT and LIST are the same for all rows.
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> script;
        int errorCode;
        std::string lastResponse;
        bool connectedAfter; // QUIT still goes out at the end
        unsigned timeoutMs = kReplyLimitMs;
    };
    const Case cases[] = {
        // A negative status line fails at once; the session stays in step.
        { "one negative line", [](CScriptedPeer& p) { p.Send("-ERR There's no message 1.\r\n"); }, EPROTONOSUPPORT,
          "-ERR There's no message 1.", true },
        // Silence part-way: the session lost its place and sends nothing more.
        { "silence", [](CScriptedPeer& p) { p.Send("+OK 20 octets\r\npart"); }, ETIMEDOUT, "+OK 20 octets\r\npart", false,
          kShortTimeoutMs },
        { "closed mid message", [](CScriptedPeer& p) { p.Send("+OK\r\nhalf a mess").Close(); }, ECONNRESET,
          "+OK\r\nhalf a mess", false },
        { "negative listing", [](CScriptedPeer& p) { p.Send("-err gone\r\n.\r\n"); }, EPROTONOSUPPORT, "-err gone", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        // Retrieve itself causes STAT and LIST, because the table is not loaded yet.
        peer.Expect("STAT").Send("+OK 1 20\r\n").Expect("LIST").Send("+OK\r\n1 20\r\n.\r\n").Expect("RETR 1");
        c.script(peer);
        if (c.connectedAfter)
            peer.Expect("QUIT").Send("+OK\r\n");
        ASSERT_TRUE(peer.Start());
        auto session = LoggedIn(peer, c.timeoutMs);
        std::string text = "kept";
        EXPECT_FALSE(session->Retrieve(1, text));
        // The text is replaced only once the whole message is in, so a part that arrived does not
        // show here, though it does in the last response.
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(session->GetLastErrorCode(), c.errorCode);
        EXPECT_EQ(session->GetLastResponse(), c.lastResponse);
        // The destructor sends QUIT if the session is still in step, and nothing if it lost its
        // place. This is what SawQuit checks, so it has to run before the peer is finished.
        session.reset();
        peer.Finish();
        EXPECT_EQ(peer.SawQuit(), c.connectedAfter);
    }
}

TEST(Pop3Session, EndlessStatusLineIsCutOff)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    // Eight MiB without a line end, so no status line is ever completed.
    peer.Expect("NOOP").Send("+OK " + std::string(8 << 20, 'x'));
    ASSERT_TRUE(peer.Start());
    // A minute is allowed so that the length limit ends the read, not the time-out; the check for
    // EMSGSIZE depends on that.
    auto session = LoggedIn(peer, 60000);
    EXPECT_FALSE(session->Noop());
    EXPECT_EQ(session->GetLastErrorCode(), EMSGSIZE);
}

TEST(Pop3Session, ANewConnectionLoadsItsOwnSizeTable)
{
    // Disconnect keeps the old table but forgets that it was loaded: the next connection's
    // first size lookup asks its own server again instead of trusting the old sizes.
    CScriptedPeer first;
    ScriptLogin(first);
    first.Expect("STAT").Send("+OK 1 100\r\n").Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n");
    first.Expect("QUIT").Send("+OK\r\n");
    CScriptedPeer second;
    ScriptLogin(second);
    // Two messages where the first server had one: with the old table the lookup of message 2
    // would be refused.
    second.Expect("STAT").Send("+OK 2 700\r\n").Expect("LIST").Send("+OK\r\n1 300\r\n2 400\r\n.\r\n");
    second.Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());

    CPop3Session session(yunxia::test::PlainConnector(kReplyLimitMs));
    int size = 0;
    ASSERT_TRUE(session.Connect(first.Address(), "alice", "alice-secret", 110));
    ASSERT_TRUE(session.GetMessageSize(1, size));
    EXPECT_EQ(size, 100);
    EXPECT_TRUE(session.Disconnect());
    ASSERT_TRUE(session.Connect(second.Address(), "alice", "alice-secret", 110));
    ASSERT_TRUE(session.GetMessageSize(2, size));
    EXPECT_EQ(size, 400);
    EXPECT_TRUE(session.Disconnect());

    EXPECT_TRUE(first.Finish()) << first.Failure();
    EXPECT_TRUE(second.Finish()) << second.Failure();
    // The second server was asked for STAT and LIST itself, once.
    EXPECT_EQ(second.Lines(), Concat(kLoginLines, { "STAT", "LIST", "QUIT" }));
}

TEST(Pop3Session, StreamsALargeMessageInBoundedPieces)
{
    std::string message;
    // Every ninth line is followed by one starting with two dots, so the text is full of near
    // matches for the end mark.
    for (int i = 0; i < 200000; ++i)
        message += "TWVzc2FnZSBsaW5lIG51bWJlciA" + std::to_string(i) + (i % 9 == 0 ? "\r\n..dot\r\n" : "\r\n");
    message += "end";
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("STAT").Send("+OK 1 1\r\n").Expect("LIST");
    peer.Send("+OK\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n");
    peer.Expect("RETR 1").Send("+OK\r\n" + message + "\r\n.\r\n").Expect("NOOP").Send("+OK\r\n");
    peer.Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer);
    CCollectingSink sink;
    ASSERT_TRUE(session->Retrieve(1, sink)) << session->GetLastResponse();
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of several megabytes.
    EXPECT_TRUE(sink.m_text == message);
    EXPECT_GT(sink.m_pieces, 4u);
    // The message is over 6 million bytes, so with pieces of at most 256 KiB it cannot have been
    // collected whole before being handed on.
    EXPECT_LE(sink.m_largest, 256u * 1024);
    EXPECT_TRUE(session->Noop()); // the reply was read exactly to its end
    // The table holds what LIST said; the STAT total of 1 has no influence on it.
    EXPECT_EQ(session->MessageSizes(), std::vector<uint32_t>({ static_cast<uint32_t>(message.size()) }));
}

TEST(Pop3Session, ARefusingSinkLeavesTheSessionInStep)
{
    // 600000 + 2 + 4 bytes make the 600006 that LIST reports below.
    const std::string message = std::string(600000, 'x') + "\r\nlast";
    CScriptedPeer peer;
    ScriptLogin(peer);
    peer.Expect("STAT").Send("+OK 2 1\r\n").Expect("LIST").Send("+OK\r\n1 600006\r\n2 600006\r\n.\r\n");
    // The cuts leave part of the message still to come when the sink refuses, so the session has
    // to go on reading from the connection and not just empty its buffer.
    peer.Expect("RETR 1").SendSplit("+OK\r\n" + message + "\r\n.\r\n", { 1000, 300000 });
    peer.Expect("NOOP").Send("+OK\r\n");
    // Refused again, and this time the rest of the reply never comes.
    peer.Expect("RETR 2").Send("+OK\r\n" + message.substr(0, 400000)).Pause(kSilentUntilTheEnd);
    ASSERT_TRUE(peer.Start());
    // The second refusal waits out this time-out, hence the short one.
    auto session = LoggedIn(peer, kShortTimeoutMs);
    CCollectingSink refusing(1);
    EXPECT_FALSE(session->Retrieve(1, refusing));
    EXPECT_EQ(session->GetLastErrorCode(), ECANCELED);
    // The rest of the reply was read up to its end mark and dropped, so the next answer belongs to
    // the next command.
    EXPECT_TRUE(session->IsUsable());
    EXPECT_TRUE(session->Noop());
    CCollectingSink again(1);
    EXPECT_FALSE(session->Retrieve(2, again));
    // Dropping the rest failed on silence this time. Where the reply ends is unknown, so the
    // session gives itself up; the transcript accordingly ends with RETR 2 and has no QUIT.
    EXPECT_FALSE(session->IsUsable());
    EXPECT_FALSE(session->Noop()); // fails at once, nothing sent
    session.reset();
    peer.Finish();
    EXPECT_EQ(peer.Lines(), Concat(kLoginLines, { "STAT", "LIST", "RETR 1", "NOOP", "RETR 2" }));
}

TEST(Pop3Session, HostileServersCannotHoldTheRestore)
{
    // An endless reply is cut at LIST's size plus a margin; a drip of one byte at a time, each
    // well inside the silence time-out, is cut by the command's overall deadline.
    struct Case {
        const char* name;
        std::function<void(CScriptedPeer&)> reply;
        int errorCode;
        std::string reason;
        // The endless reply gets the long limit so that length ends it; the drip gets one second
        // so that the deadline does.
        unsigned timeoutMs;
    };
    const std::string chunk(1 << 20, 'A');
    const Case cases[] = {
        { "endless reply",
          [&](CScriptedPeer& p) {
              p.Send("+OK\r\n");
              // Eight MiB against a listed size of 100 bytes, far beyond the margin.
              for (int i = 0; i < 8; ++i)
                  p.Send(chunk);
          },
          EMSGSIZE, "服务器的应答超出了长度上限", kReplyLimitMs },
        { "drip", [](CScriptedPeer& p) {
              p.Send("+OK\r\n");
              // Twelve bytes 200 ms apart take 2.4 seconds. No gap comes near the time-out of 1000
              // ms, so a check of silence alone would let the drip run on.
              for (int i = 0; i < 12; ++i)
                  p.Send("x").Pause(CScriptedPeer::Ms(200));
          },
          ETIMEDOUT, "服务器传送太慢，超过了时限", 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPeer peer;
        ScriptLogin(peer);
        peer.Expect("STAT").Send("+OK 1 100\r\n").Expect("LIST").Send("+OK\r\n1 100\r\n.\r\n").Expect("RETR 1");
        c.reply(peer);
        ASSERT_TRUE(peer.Start());
        auto session = LoggedIn(peer, c.timeoutMs);
        int count = 0;
        int total = 0;
        // Loads the size table first, which gives Retrieve its limits for length and time.
        ASSERT_TRUE(session->Stat(count, total));
        std::string text;
        EXPECT_FALSE(session->Retrieve(1, text));
        EXPECT_EQ(session->GetLastErrorCode(), c.errorCode);
        // ETIMEDOUT also stands for plain silence; the reason text is what tells a slow transfer
        // from it.
        EXPECT_EQ(session->FailureReason(), c.reason);
        EXPECT_FALSE(session->IsUsable());
        EXPECT_FALSE(session->Top(1, text)); // nothing more goes out
        session.reset();
        peer.Finish();
        EXPECT_EQ(peer.Lines(), Concat(kLoginLines, { "STAT", "LIST", "RETR 1" }));
    }
}

TEST(Pop3Session, NoCommandOutlastsTheCeilingWhateverSizeIsListed)
{
    // Two gigabytes listed would allow hours at the slowest rate; a byte a while keeps the
    // silence time-out from firing. The ceiling (a second here, an hour in a run) ends it.
    CScriptedPeer peer;
    ScriptLogin(peer);
    // The size still fits an int, whose maximum is 2147483647, so it is accepted as a real size
    // and not dropped as absurd.
    peer.Expect("STAT").Send("+OK 1 2000000000\r\n").Expect("LIST").Send("+OK\r\n1 2000000000\r\n.\r\n");
    peer.Expect("RETR 1").Send("+OK\r\n");
    // Forty bytes 100 ms apart last 4 seconds, well past the ceiling of one second but with gaps
    // far below the 5 second time-out.
    for (int i = 0; i < 40; ++i)
        peer.Send("x").Pause(CScriptedPeer::Ms(100));
    ASSERT_TRUE(peer.Start());
    yunxia::net::SConnectionPolicy policy = yunxia::test::TestPolicy(false, 5000);
    // The policy has to be changed before the connector is built from it, which is why this test
    // does not use LoggedIn.
    policy.m_uCommandCeilingMs = 1000;
    CPop3Session session(std::make_unique<yunxia::net::CSocketConnector>(policy));
    ASSERT_TRUE(session.Connect(peer.Address(), "alice", "alice-secret", 110));
    CCollectingSink sink;
    EXPECT_FALSE(session.Retrieve(1, sink));
    EXPECT_EQ(session.GetLastErrorCode(), ETIMEDOUT);
    EXPECT_EQ(session.FailureReason(), "服务器传送太慢，超过了时限");
    session.Disconnect();
    peer.Finish();
}

TEST(Pop3Session, AHugeStatCountIsBoundedByTheListing)
{
    CScriptedPeer peer;
    ScriptLogin(peer);
    // The largest int as a count: a table of 32-bit sizes made for it would take about 8 GiB. The
    // two lines of LIST decide instead.
    peer.Expect("STAT").Send("+OK 2147483647 99999999\r\n").Expect("LIST").Send("+OK\r\n1 10\r\n2 20\r\n.\r\n");
    peer.Expect("QUIT").Send("+OK\r\n");
    ASSERT_TRUE(peer.Start());
    auto session = LoggedIn(peer);
    int count = 0;
    int total = 0;
    ASSERT_TRUE(session->Stat(count, total));
    // Stat reports the bounded count as well, so a caller looping from 1 to count stays within the
    // table.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(session->MessageSizes().size(), 2u);
}
