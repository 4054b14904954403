// The line channel and the SMTP reply reader fed from memory: terminators split anywhere,
// pieces bounded, the seen bytes of a status line, limits, and the failures a reader must
// tell apart.
#include "net/LineChannel.h"
#include "net/SmtpReply.h"
#include "tools/MemoryTransport.h"

#include <gtest/gtest.h>

using yunxia::net::CLineChannel;
using yunxia::net::EChannelStatus;
using yunxia::test::CMemoryTransport;

namespace {

// The text split into pieces of the given size, then handed out until the end.
std::string ReadAll(const std::string& wire, size_t pieceSize, std::string_view terminator, std::string_view seen,
    EChannelStatus& status, size_t bufferBytes = 64)
{
    CMemoryTransport transport;
    // Each Add is one piece for the channel to receive, so pieceSize decides where the terminator
    // is cut.
    for (size_t at = 0; at < wire.size(); at += pieceSize)
        transport.Add(wire.substr(at, pieceSize));
    CLineChannel channel(bufferBytes);
    channel.Attach(&transport);
    std::string out;
    status = channel.ReadUntil(terminator, [&](std::string_view piece) {
        // A piece may be up to eight bytes larger than the buffer, 72 for the default of 64, so a
        // consumer must not assume bufferBytes as the exact maximum.
        EXPECT_LE(piece.size(), bufferBytes + 8);
        out.append(piece);
        return true;
    }, 1 << 20, seen);
    return out;
}

} // namespace

TEST(LineChannel, FindsTheEndMarkWhereverThePiecesAreCut)
{
    struct Case {
        std::string wire;
        // Bytes an earlier read already took, which still count towards the terminator: with
        // "\r\n" seen, a wire of ".\r\n" completes "\r\n.\r\n".
        std::string seen;
        std::string text;
    };
    // A false start has to be given back as text: "\r\n." followed by "x" is not the mark. In the
    // last case the first of two CRs belongs to the text, so after the mismatch matching must
    // resume at the second CR, not after it.
    const Case cases[] = {
        { "line\r\n..dotted\r\n.\r\nnext reply", "\r\n", "line\r\n..dotted" },
        { ".\r\nrest", "\r\n", "" },                    // empty message: the end mark began with the status line
        { ".\r\n", "", "" },                             // no seen bytes: not an end mark
        { "\r\n.\r\n", "", "" },
        { "a\r\n.x\r\n\r\n.\r\n", "\r\n", "a\r\n.x\r\n" },
        { std::string(300, 'y') + "\r\r\n.\r\n", "\r\n", std::string(300, 'y') + "\r" },
    };
    for (const Case& c : cases) {
        // Size 1 cuts the mark at each of its bytes, 64 equals the buffer, and 4096 delivers even
        // the longest wire, 306 bytes, in one go.
        for (size_t pieceSize : { size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), size_t(4096) }) {
            SCOPED_TRACE(c.wire.substr(0, 20) + " in pieces of " + std::to_string(pieceSize));
            EChannelStatus status {};
            std::string text = ReadAll(c.wire, pieceSize, "\r\n.\r\n", c.seen, status);
            // Without seen bytes this wire holds no complete mark, so the read runs to the close,
            // and the bytes held back as a possible match must still reach the consumer.
            if (c.wire == ".\r\n") {
                EXPECT_EQ(status, EChannelStatus::Closed);
                EXPECT_EQ(text, ".\r\n"); // what came so far
            } else {
                EXPECT_EQ(status, EChannelStatus::Ok);
                EXPECT_EQ(text, c.text);
            }
        }
    }
}

TEST(LineChannel, WhatFollowsATerminatorIsTheNextRead)
{
    CMemoryTransport transport;
    // All four parts arrive at once, so the bytes behind a terminator have to wait in the channel
    // for the next read.
    transport.Add("250-first\r\n250 second\r\n+OK third\r\nhalf");
    CLineChannel channel(16);
    channel.Attach(&transport);
    std::string line;
    EXPECT_EQ(channel.ReadUntil("\n", line, 100), EChannelStatus::Ok);
    // Only the terminator asked for is removed: with "\n" the CR stays in the line, with "\r\n"
    // both go.
    EXPECT_EQ(line, "250-first\r");
    EXPECT_EQ(channel.ReadUntil("\n", line, 100), EChannelStatus::Ok);
    // The string overload replaces the old content; the first line is gone from it.
    EXPECT_EQ(line, "250 second\r");
    EXPECT_EQ(channel.ReadUntil("\r\n", line, 100), EChannelStatus::Ok);
    EXPECT_EQ(line, "+OK third");
    EXPECT_EQ(channel.ReadUntil("\r\n", line, 100), EChannelStatus::Closed);
    EXPECT_EQ(line, "half");
    EXPECT_TRUE(channel.WriteAll("QUIT\r\n"));
    EXPECT_EQ(transport.Sent(), "QUIT\r\n");
}

TEST(LineChannel, LimitsSilenceAndARefusingConsumer)
{
    CMemoryTransport tooLong;
    tooLong.Add(std::string(1000, 'z') + "\r\n");
    CLineChannel channel(64);
    channel.Attach(&tooLong);
    std::string text;
    // One byte short of the 1000 before the terminator, so the limit strikes although the line
    // does end.
    EXPECT_EQ(channel.ReadUntil("\r\n", text, 999), EChannelStatus::TooLong);

    CMemoryTransport silent;
    silent.Add("+OK part");
    silent.Add(CMemoryTransport::kSilence);
    // Attaching has to forget what was buffered from the previous transport, or left-over z's
    // would come before "+OK part".
    channel.Attach(&silent);
    EXPECT_EQ(channel.ReadUntil("\r\n", text, 100), EChannelStatus::Silent);
    EXPECT_EQ(text, "+OK part");

    // Refused after the first piece: the rest up to the end mark is read and dropped.
    CMemoryTransport refused;
    refused.Add(std::string(500, 'a') + "\r\n.\r\n+OK next\r\n");
    channel.Attach(&refused);
    size_t pieces = 0;
    // The lambda refuses its first call but would accept a second, so a count of 1 shows that a
    // consumer which refused is not called again.
    EXPECT_EQ(channel.ReadUntil("\r\n.\r\n", [&](std::string_view) { return ++pieces > 1; }, 1 << 20),
        EChannelStatus::Stopped);
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(channel.ReadUntil("\r\n", text, 100), EChannelStatus::Ok);
    // The drained reply ended exactly at its mark, so the channel is in step for the next one.
    EXPECT_EQ(text, "+OK next");

    CLineChannel detached;
    EXPECT_FALSE(detached.WriteAll("x"));
    // Without a transport both directions report failure, and a read gives Failed, not Closed.
    EXPECT_EQ(detached.ReadUntil("\r\n", text, 100), EChannelStatus::Failed);
}

TEST(SmtpReply, WholeRepliesAndHowOthersEnd)
{
    using yunxia::net::ESmtpReply;
    struct Case {
        std::vector<std::string> pieces;
        ESmtpReply result;
        std::string reply;
        int code;
    };
    // "250-" announces more lines and "250 " ends the reply, so "354 next" stays out of it. A
    // cut-off line is left out while the whole lines before it are kept, and 2000 x's exceed the
    // 1024 byte limit before a first line is complete, which leaves the reply empty.
    const Case cases[] = {
        { { "250-mx.test\r\n250-SIZE 100\r", "\n250 8BITMIME\r\n354 next" }, ESmtpReply::Whole,
          "250-mx.test\r\n250-SIZE 100\r\n250 8BITMIME\r\n", 250 },
        { { "220", "\r\n" }, ESmtpReply::Whole, "220\r\n", 220 },
        { { "  5", "50 bare LF\n" }, ESmtpReply::Whole, "  550 bare LF\n", 5 }, // only the first three characters
        { { "OK\r\n" }, ESmtpReply::Whole, "OK\r\n", 0 },
        { {}, ESmtpReply::ClosedEmpty, "", 0 },
        { { "250-mx.test\r\n250-SI" }, ESmtpReply::Failed, "250-mx.test\r\n", 250 },
        { { "250-" + std::string(2000, 'x') + "\r\n250 ok\r\n" }, ESmtpReply::Failed, "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CMemoryTransport transport;
        for (const auto& piece : c.pieces)
            transport.Add(piece);
        CLineChannel channel(64);
        channel.Attach(&transport);
        std::string reply;
        EXPECT_EQ(yunxia::net::ReadSmtpReply(channel, reply, 1024), c.result);
        EXPECT_EQ(reply, c.reply);
        // The code comes from whatever text was kept, so a failed reply can still yield 250.
        // Callers have to look at the result first.
        EXPECT_EQ(yunxia::net::SmtpReplyCode(reply), c.code);
    }
}
