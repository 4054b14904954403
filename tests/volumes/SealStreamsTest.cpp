/*
 * Seals random data into volumes in memory, opens them again and checks that the plain bytes come
 * back, or that a changed set is refused. Seal plans the volumes, derives a key and runs two
 * passes over one session, one for the digests and one for the payloads; Open feeds those payloads
 * in order through an unsealing sink. A sealed stream is a 24-byte header followed by chunks that
 * each grow by 17 bytes, and the expected sizes and cut points all rest on that sum. Further tests
 * open the stream with libsodium directly, count key derivations and check the size arithmetic
 * alone.
 */
#include <gtest/gtest.h>

#include "MemoryStreams.h"
#include "tools/TempFolder.h"
#include "volumes/SealKeyCache.h"
#include "volumes/SealLayout.h"
#include "volumes/SealStreams.h"
#include "volumes/SliceSource.h"

namespace yunxia::test {
namespace {

constexpr std::uint32_t kChunk = 1024;
// A full sealed chunk: 1024 bytes of data and the 17 that secretstream adds, 1041 in all.
constexpr std::uint64_t kUnit = kChunk + 17;

// A sealed set as a backup makes it: volume headers and payloads.
struct SSealedSet {
    // Both vectors run in volume order: entry 0 is volume 1.
    std::vector<SVolumeHeader> m_headers;
    std::vector<std::string> m_payloads;
};

// Cheap costs: these tests are about the stream, not the key's strength.
SSealParams TestParams()
{
    // Each call brings its own salt, which the key cache test relies on to force new derivations.
    // One pass is fewer than the header parser accepts, which does no harm here because the
    // parameters never pass through header text.
    SSealParams params = NewSealParams();
    params.m_uOpsLimit = 1;
    params.m_uMemLimit = 8192;
    params.m_uChunkSize = kChunk;
    return params;
}

// perVolume: the most payload bytes a volume may carry (0: one volume).
SSealedSet Seal(const std::string& data, std::string_view passphrase, std::uint64_t perVolume,
                const std::string& file = "msg.db")
{
    SSealedSet sealed;
    SVolumeHeader set;
    set.m_strSetId = NewSetId();
    set.m_uQQ = 123456;
    set.m_strFile = file;
    set.m_seal = TestParams();
    // 24 bytes, the data, and 17 for each chunk: 1025 bytes take two chunks and seal to 24 + 1025
    // + 34 = 1083.
    set.m_uSealedSize = SealedSize(data.size(), kChunk);
    std::string error;
    // The callback tells the planner how much of the limit a volume uses. Counting the payload
    // alone makes perVolume a limit on payload bytes, with nothing added for mail headers or
    // encoding.
    auto plan = PlanVolumes(set, perVolume, [](const SVolumeHeader& h) { return h.m_uPayloadSize; }, error);
    auto key = CSealKey::Derive(passphrase, *set.m_seal, error);
    EXPECT_TRUE(plan && key) << error;
    // A function that returns a value cannot use ASSERT, so this return keeps a missing plan or
    // key from being dereferenced. The caller sees a set without headers.
    if (!plan || !key)
        return sealed;
    CSealSession session(*key, set, *plan);
    EXPECT_TRUE(session.IsValid());

    // The hashing pass and the sending pass must yield the same bytes.
    CMemorySource first(data, 1000);
    // The two passes read the file in steps of 1000 and 333 bytes, neither of them a divisor of
    // the chunk size, so the sealed bytes must not depend on how the reads fall.
    CSealingSource hashing(session, first);
    EXPECT_EQ(hashing.Size(), set.m_uSealedSize);
    std::vector<Sha256Digest> hashes;
    EXPECT_TRUE(HashVolumes(hashing, *plan, hashes, nullptr, error)) << error;

    CMemorySource second(data, 333);
    CSealingSource sending(session, second);
    // Volume numbers start at 1 while hashes starts at 0. The slices all draw on the one sending
    // source, so they must be drained completely and in this order.
    for (std::uint32_t i = 1; i <= plan->m_uCount; ++i) {
        CSliceSource slice(sending, plan->PayloadSize(i));
        std::string payload;
        EXPECT_TRUE(Drain(slice, payload, 700)) << slice.Error();
        SVolumeHeader header = PlannedVolume(set, *plan, i);
        header.m_payloadSha = Sha256Of(Bytes(payload));
        EXPECT_EQ(header.m_payloadSha, hashes[i - 1]) << "volume " << i;
        sealed.m_headers.push_back(header);
        sealed.m_payloads.push_back(payload);
    }
    std::string rest;
    // With the last slice drained the sealing source must be at its end, or the plan would leave
    // sealed bytes in no volume.
    EXPECT_TRUE(Drain(sending, rest));
    EXPECT_TRUE(rest.empty());
    return sealed;
}

// The outcome of one opening. The plain bytes are kept after a failure too, so a test can look at
// what was passed on before the refusal.
struct SOpened {
    bool m_bOk = false;
    std::string m_strPlain;
    std::string m_strError;
    int m_nFinished = 0;
};

// Opens the payloads as a restore would, with the set's fields taken from header.
SOpened Open(const SVolumeHeader& header, const std::vector<std::uint64_t>& sizes,
             const std::vector<std::string>& payloads, std::string_view passphrase)
{
    // The sizes come apart from the payloads, so a test can feed volumes that no longer match what
    // their headers promised. The header must carry a seal, since its parameters are used without
    // a check.
    SOpened opened;
    auto key = CSealKey::Derive(passphrase, *header.m_seal, opened.m_strError);
    if (!key)
        return opened;
    CMemorySink out;
    CUnsealingSink unseal(out, *key, header, sizes);
    bool fed = true;
    for (const std::string& payload : payloads)
        fed = fed && Feed(unseal, payload, 333);
    opened.m_bOk = fed && unseal.Finish();
    opened.m_strError = unseal.Error();
    opened.m_strPlain = out.m_bytes;
    opened.m_nFinished = out.m_finished;
    return opened;
}

SOpened Open(const SSealedSet& set, std::string_view passphrase)
{
    std::vector<std::uint64_t> sizes;
    for (const SVolumeHeader& h : set.m_headers)
        sizes.push_back(h.m_uPayloadSize);
    return Open(set.m_headers.front(), sizes, set.m_payloads, passphrase);
}

TEST(CSealStreamsTest, RoundTripsAtChunkAndVolumeEdges)
{
    // The sizes lie on and beside the chunk edges. Size 0 counts as well: an empty file still
    // seals to one chunk, 41 bytes in all.
    const std::uint64_t fileSizes[] = { 0, 1, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk, 5 * kChunk + 7 };
    struct Cut {
        std::uint64_t perVolume;
        // The limits are 1065 and 3152 bytes. The last has 5 bytes to spare, which must stay
        // unused because a chunk is never split between volumes.
        const char* what;
    } cuts[] = { { 0, "one volume" }, { 24 + kUnit, "one chunk per volume" }, { 24 + 3 * kUnit + 5, "three chunks per volume" } };
    for (std::uint64_t size : fileSizes)
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + cut.what);
            const std::string data = RandomBytes(size, static_cast<unsigned>(size));
            SSealedSet set = Seal(data, "口令 passphrase", cut.perVolume);
            ASSERT_FALSE(set.m_headers.empty());
            std::uint64_t chunks = SealChunkCount(size, kChunk);
            std::uint64_t perVolume = cut.perVolume == 0 ? chunks : (cut.perVolume - 24) / kUnit;
            // Rounds up: 5 * 1024 + 7 bytes are six chunks, which make two volumes at three chunks
            // each and six at one each.
            EXPECT_EQ(set.m_headers.size(), (chunks + perVolume - 1) / perVolume);
            SOpened opened = Open(set, "口令 passphrase");
            EXPECT_TRUE(opened.m_bOk) << opened.m_strError;
            EXPECT_EQ(opened.m_strPlain, data);
            EXPECT_EQ(opened.m_nFinished, 1);
        }
}

TEST(CSealStreamsTest, RefusesEveryTamperedSetAndFinishesNothing)
{
    const std::string data = RandomBytes(6 * kChunk, 3);
    const std::string passphrase = "correct horse";
    const SSealedSet set = Seal(data, passphrase, 24 + 2 * kUnit); // three volumes of two chunks
    ASSERT_EQ(set.m_headers.size(), 3u);
    // Same data and passphrase, but its own set id and salt, so its volumes have the right lengths
    // and still must not fit in.
    const SSealedSet other = Seal(data, passphrase, 24 + 2 * kUnit);
    // The true sizes of 2106, 2082 and 2082 bytes go to each case, whatever it does to the
    // payloads.
    const std::vector<std::uint64_t> sizes = { 24 + 2 * kUnit, 2 * kUnit, 2 * kUnit };

    struct Case {
        const char* what;
        SVolumeHeader header;
        std::vector<std::string> payloads;
        std::string passphrase;
    };
    std::vector<Case> cases;
    // Each case starts from a good copy and changes one thing, so a refusal can be laid to that
    // change.
    auto add = [&](const char* what, auto change) {
        Case c{ what, set.m_headers.front(), set.m_payloads, passphrase };
        change(c);
        cases.push_back(std::move(c));
    };
    add("wrong passphrase", [](Case& c) { c.passphrase = "correct horse."; });
    add("a volume of another set", [&](Case& c) { c.payloads[1] = other.m_payloads[1]; });
    add("volumes swapped", [](Case& c) { std::swap(c.payloads[1], c.payloads[2]); });
    // File name, number, set id and volume count are all part of the additional data that each
    // chunk is authenticated with, so changing one in the header must make the untouched payloads
    // fail.
    add("renamed to the other file", [](Case& c) { c.header.m_strFile = "user.db"; });
    add("moved to another number", [](Case& c) { c.header.m_uQQ = 654321; });
    add("another set id", [&](Case& c) { c.header.m_strSetId = other.m_headers.front().m_strSetId; });
    add("last volume cut short", [](Case& c) { c.payloads[2].resize(c.payloads[2].size() - 10); });
    // Two complete volumes go in without a bad byte, so it is up to Finish to notice that the
    // final chunk never came.
    add("last volume missing", [](Case& c) { c.payloads.pop_back(); });
    add("a byte too many", [](Case& c) { c.payloads[2] += "x"; });
    add("count changed", [](Case& c) { c.header.m_uCount = 4; });
    for (std::size_t volume = 0; volume < 3; ++volume)
        for (std::size_t at : { std::size_t(0), std::size_t(30), std::size_t(1500), set.m_payloads[volume].size() - 1 }) {
            add("a bit flipped", [&](Case& c) { c.payloads[volume][at] ^= 0x10; });
        }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SOpened opened = Open(c.header, sizes, c.payloads, c.passphrase);
        EXPECT_FALSE(opened.m_bOk);
        EXPECT_FALSE(opened.m_strError.empty());
        EXPECT_EQ(opened.m_nFinished, 0);
        // What was passed on verified chunk by chunk: a true beginning of the file.
        EXPECT_EQ(data.compare(0, opened.m_strPlain.size(), opened.m_strPlain), 0);
    }
    EXPECT_EQ(Open(set.m_headers.front(), sizes, set.m_payloads, "correct horse.").m_strError, kSealFailureReason);
    // The unchanged set still opens, which shows that the refusals above are not due to the set
    // itself.
    EXPECT_TRUE(Open(set, passphrase).m_bOk);
}

TEST(CSealStreamsTest, SealedStreamReadsFailWhenTheFileDoes)
{
    const std::string data = RandomBytes(3000);
    SVolumeHeader set;
    set.m_strSetId = NewSetId();
    set.m_strFile = "msg.db";
    set.m_seal = TestParams();
    set.m_uSealedSize = SealedSize(data.size(), kChunk);
    std::string error;
    auto plan = PlanVolumes(set, 0, [](const SVolumeHeader& h) { return h.m_uPayloadSize; }, error);
    auto key = CSealKey::Derive("pw", *set.m_seal, error);
    ASSERT_TRUE(plan && key);
    CSealSession session(*key, set, *plan);
    // The file is shorter than planned (it shrank after the plan was made).
    CMemorySource shorter(data.substr(0, 2999));
    CSealingSource source(session, shorter);
    std::string out;
    EXPECT_FALSE(Drain(source, out));
    EXPECT_FALSE(source.Error().empty());
    // An empty passphrase gives no key at all.
    EXPECT_FALSE(CSealKey::Derive("", *set.m_seal, error));
}

// The joined pieces are a plain secretstream that libsodium opens with the additional data the
// format page describes, so a sealed set can be opened without this program's code.
TEST(CSealStreamsTest, JoinedPiecesOpenWithLibsodiumAsDocumented)
{
    const std::string data = RandomBytes(3 * kChunk + 5, 11);
    const SSealedSet set = Seal(data, "pw", 24 + 2 * kUnit);
    ASSERT_EQ(set.m_headers.size(), 2u);
    std::string error;
    auto key = CSealKey::Derive("pw", *set.m_headers[0].m_seal, error);
    ASSERT_TRUE(key);
    // Four chunks, two to a volume. The volumes are bare cuts of one stream, so joining them needs
    // nothing removed in between.
    const std::string joined = set.m_payloads[0] + set.m_payloads[1];
    crypto_secretstream_xchacha20poly1305_state state;
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(
                  &state, reinterpret_cast<const unsigned char*>(joined.data()), key->Bytes()),
              0);
    std::string plain;
    // The pull state was set up from the first 24 bytes, so the chunks begin after them.
    std::size_t at = 24;
    for (int chunk = 0; chunk < 4; ++chunk) {
        // The last chunk holds 5 bytes and is 22 long, so the length is cut to what is left: 3169
        // - 3147.
        const std::size_t length = std::min<std::size_t>(kUnit, joined.size() - at);
        // The additional data must match byte for byte, line ends included. The volume is the one
        // that carries the chunk, 1 for chunks 0 and 1 and 2 for the rest, and the size is that of
        // the plain file.
        const std::string ad = "yunxia-seal 1\nqq=123456\nfile=msg.db\nset=" + set.m_headers[0].m_strSetId
            + "\nvolume=" + (chunk < 2 ? "1" : "2") + "/2\nsize=" + std::to_string(data.size()) + "\n";
        std::string out(kChunk, '\0');
        unsigned long long got = 0;
        unsigned char tag = 0;
        ASSERT_EQ(crypto_secretstream_xchacha20poly1305_pull(
                      &state, reinterpret_cast<unsigned char*>(out.data()), &got, &tag,
                      reinterpret_cast<const unsigned char*>(joined.data()) + at, length,
                      reinterpret_cast<const unsigned char*>(ad.data()), ad.size()),
                  0)
            << "chunk " << chunk;
        // Only the last chunk has the final tag, which is how a reader tells a complete stream
        // from one cut at a chunk edge.
        EXPECT_EQ(tag, chunk == 3 ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        plain.append(out, 0, got);
        at += length;
    }
    EXPECT_EQ(at, joined.size());
    EXPECT_EQ(plain, data);
}

// Every candidate names its own salt and costs: a restore derives each distinct one once, and
// only a few in all, however many forged sets the mailbox holds.
TEST(CSealKeyCacheTest, DerivesEachSaltOnceAndOnlyAFewInAll)
{
    CSealKeyCache cache("passphrase");
    std::string error;
    const SSealParams first = TestParams();
    const CSealKey* key = cache.Key(first, error);
    ASSERT_NE(key, nullptr) << error;
    SSealParams sameKeyOtherChunk = first;
    // The chunk size plays no part in the key, so this must return the same key without a new
    // derivation.
    sameKeyOtherChunk.m_uChunkSize = 2 * kChunk;
    EXPECT_EQ(cache.Key(sameKeyOtherChunk, error), key);
    EXPECT_EQ(cache.Derivations(), 1u);
    SSealParams otherCost = first;
    // The same salt at another cost gives another key and uses up one more derivation.
    otherCost.m_uOpsLimit = 2;
    EXPECT_NE(cache.Key(otherCost, error), key);
    for (std::size_t i = cache.Derivations(); i < CSealKeyCache::kMaxDerivations; ++i)
        ASSERT_NE(cache.Key(TestParams(), error), nullptr) << error;
    // The limit is reached, so a new salt gets no key, only the reason.
    EXPECT_EQ(cache.Key(TestParams(), error), nullptr);
    EXPECT_EQ(error, kTooManyDerivationsReason);
    EXPECT_EQ(cache.Key(first, error), key); // known ones still open
}

TEST(CSealLayoutTest, SizesMapBothWays)
{
    // 1024 bytes seal to 24 + 1024 + 17 = 1065, and one byte more opens a second chunk and gives
    // 1083.
    for (std::uint64_t plain : { 0ull, 1ull, 1023ull, 1024ull, 1025ull, 100000ull }) {
        std::uint64_t sealed = SealedSize(plain, kChunk);
        EXPECT_EQ(PlainSizeOfSealed(sealed, kChunk), plain);
    }
    // Between one full chunk and the next possible size lie sizes no file seals to.
    EXPECT_FALSE(PlainSizeOfSealed(24 + kUnit + 17, kChunk));
    // The least a file can seal to is 24 + 17 = 41.
    EXPECT_FALSE(PlainSizeOfSealed(40, kChunk));
    // The second volume is a chunk of one byte, 1 + 17. The next line has the same total of 1083
    // with the cut one byte later.
    EXPECT_TRUE(SealedSizesFit(std::vector<std::uint64_t>{ 24 + kUnit, 18 }, kChunk));
    EXPECT_FALSE(SealedSizesFit(std::vector<std::uint64_t>{ 24 + kUnit + 1, 17 }, kChunk)); // cuts a chunk
    EXPECT_FALSE(SealedSizesFit(std::vector<std::uint64_t>{ 24 + kUnit, 0, 18 }, kChunk));  // an empty volume
}

} // namespace
} // namespace yunxia::test
