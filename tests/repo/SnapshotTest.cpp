/*
 * Encodes file listings, opens them and resolves them back to the whole listing. Listing makes a
 * snapshot that stands alone and NextDay derives a child from it; RoundTrip then runs
 * EncodeSnapshot, OpenSnapshot and ResolveSnapshot in that order. A snapshot stored relative to
 * its parent can only be resolved with that parent's full listing. m_chunks and m_packs run side
 * by side, entry i of one belonging to entry i of the other, so they must change length together.
 */
#include "repo/Snapshot.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

// A snapshot of a file of chunks chunks, each chunk's id made from seed and its place.
SSnapshot Listing(std::uint64_t sequence, std::size_t chunks, unsigned seed)
{
    SSnapshot s;
    s.m_uQQ = 123456;
    s.m_strFile = "msg.db";
    s.m_uTime = 1700000000 + sequence;
    s.m_uSequence = sequence;
    s.m_id = NewRepoId();
    // The last chunk is 10 bytes short of full, so the size is not a multiple of kChunkSize.
    s.m_uFileSize = chunks * kChunkSize - 10;
    s.m_fileSha.fill(static_cast<unsigned char>(seed));
    const RepoId pack = NewRepoId();
    for (std::size_t i = 0; i < chunks; ++i) {
        // Two bytes carry the place, low byte first: chunk 300 gives 44 and 1. Without the high
        // byte, ids would repeat after 256 chunks.
        const unsigned char place[] = { static_cast<unsigned char>(seed), static_cast<unsigned char>(i),
                                        static_cast<unsigned char>(i >> 8) };
        s.m_chunks.push_back(Sha256Of(place)); // as random as real ids

        s.m_packs.push_back(pack);
    }
    return s;
}

// The next day: the parent's chunks with a few changed in place and one more at the end.
SSnapshot NextDay(const SSnapshot& parent)
{
    SSnapshot s = parent;
    s.m_uSequence = parent.m_uSequence + 1;
    s.m_id = NewRepoId();
    s.m_parent = parent.m_id;
    s.m_uParentSequence = parent.m_uSequence;
    s.m_uDepth = parent.m_uDepth + 1;
    // One whole chunk more, matching the one appended below, so size and chunk count stay in step.
    s.m_uFileSize += kChunkSize;
    const RepoId pack = NewRepoId();
    // For 1000 chunks these are places 3, 500 and 999. The parent needs at least four chunks, or
    // place 3 would lie past the end.
    for (std::size_t i : { std::size_t { 3 }, s.m_chunks.size() / 2, s.m_chunks.size() - 1 }) {
        // Inverting a byte is sure to change the id. Doing it again on the following day restores
        // the id at place 3, but under a new pack.
        s.m_chunks[i][5] ^= 0xff;
        s.m_packs[i] = pack;
    }
    s.m_chunks.push_back(ChunkId { 9, 9, 9 });
    s.m_packs.push_back(pack);
    return s;
}

std::optional<SSnapshot> RoundTrip(const SSnapshot& s, const SSnapshot* parent, const CRepoKey* key, std::string& why,
                                   std::size_t* size = nullptr)
{
    const Bytes payload = EncodeSnapshot(s, parent, key);
    if (size != nullptr)
        *size = payload.size();
    std::optional<SSnapshotRecord> record = OpenSnapshot(payload, s.m_uQQ, s.m_strFile, s.m_id, s.m_uSequence, key, why);
    if (!record)
        return std::nullopt;
    SSnapshot out;
    // The record itself says whether it needs a parent. EncodeSnapshot may write a full listing
    // although a parent was given, and then none is passed on.
    if (!ResolveSnapshot(*record, record->m_head.m_parent ? parent : nullptr, out, why))
        return std::nullopt;
    return out;
}

// Compares what resolving has to restore; parent link and depth are left out. The lists are
// compared as plain truths, which keeps their ids out of the failure message.
void ExpectSame(const SSnapshot& a, const SSnapshot& b)
{
    EXPECT_EQ(a.m_id, b.m_id);
    EXPECT_EQ(a.m_uSequence, b.m_uSequence);
    EXPECT_EQ(a.m_uTime, b.m_uTime);
    EXPECT_EQ(a.m_uFileSize, b.m_uFileSize);
    EXPECT_EQ(a.m_fileSha, b.m_fileSha);
    EXPECT_TRUE(a.m_chunks == b.m_chunks);
    EXPECT_TRUE(a.m_packs == b.m_packs);
}

TEST(Snapshot, ADayRelativeToItsParentIsSmallAndResolvesToTheWholeListing)
{
    const CRepoKey key = CRepoKey::Generate();
    for (const CRepoKey* k : { static_cast<const CRepoKey*>(nullptr), &key }) {
        SCOPED_TRACE(k ? "sealed" : "plain");
        const SSnapshot first = Listing(1, 1000, 1);
        std::string why;
        std::size_t fullSize = 0, daySize = 0;
        const std::optional<SSnapshot> a = RoundTrip(first, nullptr, k, why, &fullSize);
        ASSERT_TRUE(a) << why;
        ExpectSame(*a, first);
        const SSnapshot day = NextDay(first);
        const std::optional<SSnapshot> b = RoundTrip(day, &first, k, why, &daySize);
        ASSERT_TRUE(b) << why;
        ExpectSame(*b, day);
        // The changed places are 3, 500 and 999, plus the new 1000. The full listing stays large
        // because a thousand hashes of 32 bytes hardly compress.
        EXPECT_LT(daySize, 400u) << "four changed chunks, not " << day.m_chunks.size();
        EXPECT_GT(fullSize, 20000u);
        // The file may also shrink.
        SSnapshot shorter = NextDay(day);
        // NextDay changed places 3, 500 and 1000 and added 1001; after the cut only the change at
        // 3 is left. Both lists are cut alike.
        shorter.m_chunks.resize(500);
        shorter.m_packs.resize(500);
        shorter.m_uFileSize = 500 * kChunkSize;
        const std::optional<SSnapshot> c = RoundTrip(shorter, &day, k, why);
        ASSERT_TRUE(c) << why;
        ExpectSame(*c, shorter);
    }
}

TEST(Snapshot, AChainStandsAloneAgainAfterItsLongestLength)
{
    SSnapshot s = Listing(1, 20, 2);
    // Runs kMaxChainDepth - 1 times from depth 0, so s is the deepest snapshot that may still lean
    // on a parent.
    for (std::uint32_t i = 1; i < kMaxChainDepth; ++i)
        s = NextDay(s);
    EXPECT_EQ(s.m_uDepth, kMaxChainDepth - 1);
    SSnapshot next = NextDay(s);
    std::string why;
    // The parent is offered, but next would reach the full depth. The encoder drops the link and
    // writes the whole listing at depth 0.
    const Bytes payload = EncodeSnapshot(next, &s, nullptr);
    const std::optional<SSnapshotRecord> record = OpenSnapshot(payload, 123456, "msg.db", next.m_id, next.m_uSequence, nullptr, why);
    ASSERT_TRUE(record) << why;
    EXPECT_FALSE(record->m_head.m_parent);
    EXPECT_EQ(record->m_head.m_uDepth, 0u);
}

TEST(Snapshot, AWrongParentOrAClaimTheSnapshotDoesNotMakeIsRefused)
{
    const CRepoKey key = CRepoKey::Generate();
    const SSnapshot first = Listing(1, 50, 3);
    const SSnapshot day = NextDay(first);
    std::string why;
    for (const CRepoKey* k : { static_cast<const CRepoKey*>(nullptr), &key }) {
        SCOPED_TRACE(k ? "sealed" : "plain");
        const Bytes payload = EncodeSnapshot(day, &first, k);
        // The header's claims must be the snapshot's own.
        EXPECT_FALSE(OpenSnapshot(payload, 123456, "msg.db", day.m_id, day.m_uSequence + 5, k, why));
        EXPECT_FALSE(OpenSnapshot(payload, 123456, "user.db", day.m_id, day.m_uSequence, k, why));
        EXPECT_FALSE(OpenSnapshot(payload, 123457, "msg.db", day.m_id, day.m_uSequence, k, why));
        EXPECT_FALSE(OpenSnapshot(payload, 123456, "msg.db", NewRepoId(), day.m_uSequence, k, why));
        const std::optional<SSnapshotRecord> record = OpenSnapshot(payload, 123456, "msg.db", day.m_id, day.m_uSequence, k, why);
        ASSERT_TRUE(record) << why;
        SSnapshot out;
        EXPECT_FALSE(ResolveSnapshot(*record, nullptr, out, why)) << "it needs its parent";
        // Sequence and chunk count equal those of the real parent, so only the id can tell them
        // apart.
        SSnapshot impostor = Listing(1, 50, 4); // another snapshot of sequence 1
        EXPECT_FALSE(ResolveSnapshot(*record, &impostor, out, why));
        // With the right id the parent check passes, and the copy ranges are put to the test: the
        // day changed places 3, 25 and 49 of 50, so it copies far beyond the ten chunks left here.
        impostor.m_id = first.m_id;
        impostor.m_chunks.resize(10);
        impostor.m_packs.resize(10);
        EXPECT_FALSE(ResolveSnapshot(*record, &impostor, out, why)) << "copies beyond the parent's end";
    }
    // Cut or padded bytes do not parse.
    Bytes payload = EncodeSnapshot(first, nullptr, nullptr);
    payload.pop_back();
    EXPECT_FALSE(OpenSnapshot(payload, 123456, "msg.db", first.m_id, 1, nullptr, why));
}

} // namespace
} // namespace yunxia
