/*
 * Round-trips three chunks through CPackWriter and OpenPack, once plain and once sealed, then
 * hands OpenPack wrong claims and altered bytes. The fixture owns the chunks and the pack id, and
 * a payload opens only with the same number, file name, id and key state that wrote it. In a plain
 * pack a chunk's own bytes are checked later, when Chunk is asked for it.
 */
#include "repo/Pack.h"

#include "tools/TempFolder.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct SPackFixture {
    RepoId id = NewRepoId();
    Bytes zeros = Bytes(4096, 0);
    Bytes noise = AsBytes(test::RandomBytes(4096, 5));
    Bytes tail = AsBytes("the last, shorter chunk");
    // A null key writes a plain pack. The same key goes to the chunk ids and to Finish, so ids and
    // sealing agree.
    Bytes Write(const CRepoKey* key) const
    {
        const CChunkIds ids(key);
        CPackWriter writer(id);
        // This order fixes the entry order the tests index: 0 zeros, 1 noise, 2 tail.
        for (const Bytes* chunk : { &zeros, &noise, &tail })
            writer.Add(ids.Of(*chunk), *chunk);
        return writer.Finish(123456, "msg.db", key);
    }
};

TEST(Pack, ChunksComeBackCheckedPlainAndSealedCompressedWhereThatIsSmaller)
{
    const CRepoKey key = CRepoKey::Generate();
    // The cast gives both list elements one type; a bare nullptr beside &key would not deduce.
    for (const CRepoKey* k : { static_cast<const CRepoKey*>(nullptr), &key }) {
        SCOPED_TRACE(k ? "sealed" : "plain");
        SPackFixture f;
        const Bytes payload = f.Write(k);
        // The noise alone takes 4096 bytes, so staying under 8192 is only possible if the zeros
        // shrank.
        EXPECT_LT(payload.size(), 2 * 4096u) << "the page of zeros is compressed";
        std::string why;
        const std::optional<SOpenedPack> pack = OpenPack(payload, 123456, "msg.db", f.id, k, why);
        ASSERT_TRUE(pack) << why;
        ASSERT_EQ(pack->m_entries.size(), 3u);
        EXPECT_EQ(pack->m_entries[0].m_eCodec, ECodec::Zstd);
        EXPECT_EQ(pack->m_entries[1].m_eCodec, ECodec::Raw);
        const CChunkIds ids(k);
        EXPECT_EQ(*pack->Chunk(pack->m_entries[0], ids), f.zeros);
        EXPECT_EQ(*pack->Chunk(pack->m_entries[1], ids), f.noise);
        EXPECT_EQ(*pack->Chunk(pack->m_entries[2], ids), f.tail);
        // The chunk ids differ between plain and keyed: a provider cannot look up a known page.
        EXPECT_EQ(pack->m_entries[1].m_id == Sha256Of(f.noise), k == nullptr);
    }
}

TEST(Pack, APackThatIsNotTheOneNamedOrIsDamagedDoesNotOpen)
{
    const CRepoKey key = CRepoKey::Generate();
    const CRepoKey other = CRepoKey::Generate();
    SPackFixture f;
    const Bytes sealed = f.Write(&key);
    // Both payloads come from one fixture and share f.id, so only the key differs between them.
    const Bytes plain = f.Write(nullptr);
    std::string why;
    // Sealed: bound to number, file, id and key.
    EXPECT_FALSE(OpenPack(sealed, 123457, "msg.db", f.id, &key, why));
    EXPECT_FALSE(OpenPack(sealed, 123456, "user.db", f.id, &key, why));
    EXPECT_FALSE(OpenPack(sealed, 123456, "msg.db", NewRepoId(), &key, why));
    EXPECT_FALSE(OpenPack(sealed, 123456, "msg.db", f.id, &other, why));
    Bytes flipped = sealed;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(OpenPack(flipped, 123456, "msg.db", f.id, &key, why));
    // Plain: its own id must be the header's, and the table must fit the bytes.
    EXPECT_FALSE(OpenPack(plain, 123456, "msg.db", NewRepoId(), nullptr, why));
    // Checking the message shows that the id caused the refusal and not some other check.
    EXPECT_EQ(why, "数据包的编号与信头不符");
    EXPECT_FALSE(OpenPack(Bytes(plain.begin(), plain.end() - 1), 123456, "msg.db", f.id, nullptr, why));
    Bytes longer = plain;
    longer.push_back(0);
    EXPECT_FALSE(OpenPack(longer, 123456, "msg.db", f.id, nullptr, why));
    // A chunk whose bytes were changed no longer matches its id.
    Bytes changed = plain;
    // The last byte belongs to the last chunk added, so entry 2 is the one that must fail.
    changed.back() ^= 1;
    const std::optional<SOpenedPack> pack = OpenPack(changed, 123456, "msg.db", f.id, nullptr, why);
    ASSERT_TRUE(pack) << "the table itself is intact";
    EXPECT_FALSE(pack->Chunk(pack->m_entries[2], CChunkIds(nullptr)));
}

} // namespace
} // namespace yunxia
