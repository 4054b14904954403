/*
 * Checks the hashing and stream-cutting stages against plain one-shot digests of the same bytes.
 * The in-memory sources and sinks stand at both ends, with step sizes chosen so that reads, pieces
 * and volumes end at different places. The slices share one source and each takes up where the one
 * before stopped, so the order in which they are drained matters.
 */
#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "tools/TempFolder.h"
#include "volumes/HashingStreams.h"
#include "volumes/Sha256Worker.h"
#include "volumes/SliceSource.h"
#include "volumes/VolumePlan.h"

namespace yunxia::test {
namespace {

TEST(CSha256Test, MatchesTheStandardVectorsInAnyPieces)
{
    const std::string abc = "abc";
    EXPECT_EQ(HexText(Sha256Of(Bytes(abc))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexText(Sha256Of({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string data = RandomBytes(10000);
    CSha256 pieces;
    // Thirty pieces of 333 bytes and a last one of 10, since substr stops at the end of the
    // string.
    for (std::size_t at = 0; at < data.size(); at += 333)
        pieces.Update(Bytes(data.substr(at, 333)));
    EXPECT_EQ(pieces.Final(), Sha256Of(Bytes(data)));
    Sha256Digest back;
    EXPECT_TRUE(ParseHex(HexText(Sha256Of(Bytes(abc))), back));
    // The length of 64 digits is right, so the uppercase A alone gets this text refused.
    EXPECT_FALSE(ParseHex(std::string(63, 'a') + "A", back));
}

// The helper thread's digest is the plain one, in pieces across its blocks, and again after Final.
TEST(CSha256Test, TheWorkerThreadGivesTheSameDigests)
{
    const std::string data = RandomBytes((5 << 20) + 12345);
    CSha256Worker worker;
    for (std::size_t piece : { std::size_t(1), std::size_t(65536), std::size_t(3 << 20) }) {
        SCOPED_TRACE(piece);
        // Each piece is a temporary string that dies with its statement, so Update must not leave
        // the helper thread a view of it.
        for (std::size_t at = 0; at < data.size(); at += piece)
            worker.Update(Bytes(data.substr(at, piece)));
        EXPECT_EQ(worker.Final(), Sha256Of(Bytes(data)));
    }
    // Final also starts the worker afresh: with nothing fed since, the digest is that of no bytes.
    EXPECT_EQ(worker.Final(), Sha256Of({}));
}

TEST(CHashVolumesTest, HashesEachVolumeAndTheWholeInOnePass)
{
    const std::string data = RandomBytes(10007);
    // 10007 bytes make volumes of 4000, 4000 and 2007, and the source's step of 777 does not
    // divide 4000.
    SVolumePlan plan{ data.size(), 4000, 4000, 3 };
    CMemorySource source(data, 777);
    std::vector<Sha256Digest> volumes;
    Sha256Digest whole;
    std::string error;
    ASSERT_TRUE(HashVolumes(source, plan, volumes, &whole, error)) << error;
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0], Sha256Of(Bytes(data.substr(0, 4000))));
    EXPECT_EQ(volumes[2], Sha256Of(Bytes(data.substr(8000))));
    EXPECT_EQ(whole, Sha256Of(Bytes(data)));

    // One byte more than the source holds: running dry before the plan is filled must fail.
    SVolumePlan longer{ data.size() + 1, 4000, 4000, 3 };
    CMemorySource again(data);
    EXPECT_FALSE(HashVolumes(again, longer, volumes, nullptr, error));
}

TEST(CSliceSourceTest, CutsASequentialStreamIntoVolumes)
{
    const std::string data = RandomBytes(1000);
    CMemorySource whole(data, 64);
    std::string first, second, third;
    // The first slice must be drained before the second: it takes bytes 0 to 299, the other the
    // 700 after them.
    CSliceSource a(whole, 300), b(whole, 700);
    EXPECT_EQ(b.Size(), 700u);
    ASSERT_TRUE(Drain(a, first, 100));
    ASSERT_TRUE(Drain(b, second, 4096));
    EXPECT_EQ(first + second, data);
    // All 1000 bytes are used up, so a slice that still promises one must fail rather than end as
    // an empty stream.
    CSliceSource beyond(whole, 1);
    EXPECT_FALSE(Drain(beyond, third));
    EXPECT_FALSE(beyond.Error().empty());
}

TEST(CVerifyingSinkTest, PassesOnlyWhatMatchesSizeAndDigest)
{
    const std::string data = RandomBytes(5000);
    const Sha256Digest sha = Sha256Of(Bytes(data));
    std::string flipped = data;
    // The size stays right, so only the digest can tell this case from the exact one.
    flipped[4321] ^= 0x01;
    struct Case {
        const char* what;
        std::string fed;
        bool ok;
    } cases[] = {
        { "exact", data, true },
        { "one byte short", data.substr(0, 4999), false },
        { "one byte long", data + "x", false },
        { "one bit flipped", flipped, false },
    };
    for (const Case& c : cases)
        for (auto scope : { CVerifyingSink::EScope::Volume, CVerifyingSink::EScope::WholeFile }) {
            SCOPED_TRACE(c.what);
            CMemorySink next;
            CVerifyingSink check(next, data.size(), sha, scope);
            bool fed = Feed(check, c.fed, 999);
            // Finish runs only when each write went through, so a refusal may come from either
            // step.
            EXPECT_EQ(fed && check.Finish(), c.ok);
            EXPECT_EQ(check.Error().empty(), c.ok);
            // Only the end of the whole stream finishes the stage behind it.
            EXPECT_EQ(next.m_finished, c.ok && scope == CVerifyingSink::EScope::WholeFile ? 1 : 0);
        }
}

} // namespace
} // namespace yunxia::test
