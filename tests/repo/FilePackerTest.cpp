// One pass over a file: every chunk the mailbox lacks lands in exactly one pack (a page that
// repeats, once), the list names the right pack for every chunk, and a file that cannot be
// read, or a caller that stops early, ends the pass cleanly.
#include "repo/FilePacker.h"

#include "../volumes/MemoryStreams.h"
#include "repo/Pack.h"
#include "repo/Snapshot.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace yunxia {
namespace {

// 300 pages of noise, a page of zeros three times over (the first among the pages the mailbox
// holds), and a short tail.
std::string FileBytes()
{
    std::string bytes = test::RandomBytes(300 * kChunkSize, 11);
    for (std::size_t at : { 10u, 150u, 299u })
        bytes.replace(at * kChunkSize, kChunkSize, kChunkSize, '\0');
    return bytes + "a tail shorter than a page";
}

std::span<const unsigned char> ChunkOf(const std::string& bytes, std::size_t index)
{
    const std::size_t at = index * kChunkSize;
    return { reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min<std::size_t>(kChunkSize, bytes.size() - at) };
}

class CFailingSource final : public IByteSource {
public:
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = std::min<std::size_t>(capacity, 100 * kChunkSize - m_uAt);
        std::fill_n(buffer, got, 7);
        m_uAt += got;
        return got > 0;
    }
    std::uint64_t Size() const override { return 400 * kChunkSize; }
    const std::string& Error() const override { return m_strError; }

private:
    std::size_t m_uAt = 0;
    std::string m_strError = "读取文件出错";
};

TEST(FilePacker, EveryNewChunkIsPackedOnceAndTheListNamesItsPack)
{
    const CRepoKey key = CRepoKey::Generate();
    const std::string bytes = FileBytes();
    for (const CRepoKey* k : { static_cast<const CRepoKey*>(nullptr), &key }) {
        SCOPED_TRACE(k ? "sealed" : "plain");
        const CChunkIds ids(k);
        // The mailbox holds the first 40 pages already, in a pack of an earlier backup.
        const RepoId old = NewRepoId();
        std::map<ChunkId, RepoId> held;
        for (std::size_t i = 0; i < 40; ++i)
            held.emplace(ids.Of(ChunkOf(bytes, i)), old);
        SPackerSetup setup;
        setup.m_uQQ = 123456;
        setup.m_strFile = "msg.db";
        setup.m_pKey = k;
        setup.m_uBudget = 100 * kChunkSize; // several packs
        setup.m_known = [&held](const ChunkId& id) -> std::optional<RepoId> {
            auto it = held.find(id);
            return it == held.end() ? std::nullopt : std::optional(it->second);
        };
        test::CMemorySource file(bytes, 5000);
        CFilePacker packer(file, setup);

        std::map<RepoId, std::map<ChunkId, Bytes>> packed; // what each pack holds
        std::uint64_t lastDone = 0;
        while (std::optional<SFinishedPack> pack = packer.Next()) {
            EXPECT_EQ(pack->m_payloadSha, Sha256Of(pack->m_payload));
            EXPECT_LE(pack->m_payload.size(), setup.m_uBudget);
            EXPECT_GT(pack->m_uFileDone, lastDone);
            lastDone = pack->m_uFileDone;
            std::string why;
            const Bytes payload = pack->m_payload;
            packer.Recycle(std::move(pack->m_payload));
            std::optional<SOpenedPack> opened = OpenPack(payload, 123456, "msg.db", pack->m_id, k, why);
            ASSERT_TRUE(opened) << why;
            for (const SPackEntry& entry : opened->m_entries) {
                std::optional<Bytes> chunk = opened->Chunk(entry, ids);
                ASSERT_TRUE(chunk);
                EXPECT_TRUE(packed[pack->m_id].emplace(entry.m_id, *chunk).second);
            }
        }
        EXPECT_GE(packed.size(), 3u);

        std::vector<ChunkId> chunks;
        std::vector<RepoId> packs;
        Sha256Digest whole {};
        std::string reason;
        ASSERT_TRUE(packer.Result(chunks, packs, whole, reason)) << reason;
        EXPECT_EQ(whole, Sha256Of({ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() }));
        ASSERT_EQ(chunks.size(), 301u);
        ASSERT_EQ(packs.size(), 301u);
        std::size_t stored = 0;
        for (const auto& [id, contents] : packed)
            stored += contents.size();
        EXPECT_EQ(stored, 301u - 40u - 2u) << "held pages are not sent, wherever they recur";
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes chunk(ChunkOf(bytes, i).begin(), ChunkOf(bytes, i).end());
            EXPECT_EQ(chunks[i], ids.Of(chunk));
            if (held.count(chunks[i]) != 0) { // the first 40, and the zeros again further on
                EXPECT_EQ(packs[i], old);
                continue;
            }
            auto pack = packed.find(packs[i]);
            ASSERT_NE(pack, packed.end());
            auto found = pack->second.find(chunks[i]);
            ASSERT_NE(found, pack->second.end());
            EXPECT_EQ(found->second, chunk);
        }
    }
}

TEST(FilePacker, AReadErrorFailsThePassAndAnEarlyStopEndsIt)
{
    SPackerSetup setup;
    setup.m_uQQ = 1;
    setup.m_strFile = "msg.db";
    setup.m_uBudget = 20 * kChunkSize;
    {
        CFailingSource file;
        CFilePacker packer(file, setup);
        while (std::optional<SFinishedPack> pack = packer.Next())
            packer.Recycle(std::move(pack->m_payload));
        std::vector<ChunkId> chunks;
        std::vector<RepoId> packs;
        Sha256Digest whole {};
        std::string reason;
        EXPECT_FALSE(packer.Result(chunks, packs, whole, reason));
        EXPECT_EQ(reason, "读取文件出错");
        EXPECT_TRUE(chunks.empty());
    }
    // The caller takes one pack and gives up (a refused mail): the packer stops and joins.
    test::CMemorySource file(test::RandomBytes(500 * kChunkSize, 3));
    std::optional<CFilePacker> packer(std::in_place, file, setup);
    EXPECT_TRUE(packer->Next());
    packer.reset();
}

} // namespace
} // namespace yunxia
