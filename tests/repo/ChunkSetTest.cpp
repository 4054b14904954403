// Chunk ids found again by id through their indices, across growth, with duplicates and with
// ids that agree in all but their last byte (a planted snapshot's choice).
#include "repo/ChunkSet.h"

#include "repo/RepoKey.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

TEST(ChunkSet, EveryIdIsFoundAtItsFirstIndexAndNoOtherIs)
{
    std::vector<ChunkId> ids;
    for (unsigned i = 0; i < 5000; ++i) {
        const unsigned char bytes[4] = { static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 1, 2 };
        ids.push_back(Sha256Of(bytes));
    }
    for (unsigned i = 0; i < 300; ++i) { // alike but for the last byte
        ChunkId id {};
        id.back() = static_cast<unsigned char>(i);
        id[30] = static_cast<unsigned char>(i >> 8);
        ids.push_back(id);
    }
    ids.push_back(ids[17]); // the same page twice
    CChunkSet set(ids);
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        set.Insert(i);
    EXPECT_EQ(set.Size(), ids.size() - 1);
    for (std::uint32_t i = 0; i + 1 < ids.size(); ++i)
        ASSERT_EQ(set.Find(ids[i]), i);
    EXPECT_EQ(set.Find(ids.back()), 17u);
    ChunkId absent {};
    absent[0] = 0xff;
    EXPECT_FALSE(set.Find(absent));
    EXPECT_FALSE(CChunkSet(ids).Find(ids[0])) << "nothing is in before it is inserted";
}

} // namespace
} // namespace yunxia
