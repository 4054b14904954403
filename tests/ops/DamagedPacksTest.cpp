// The list of damaged packs kept in the cache home: notes add up across runs, and a list
// someone edited by hand costs only the lines that do not parse.
#include "ops/DamagedPacks.h"

#include "platform/FileSystem.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace yunxia {
namespace {

RepoId IdOf(unsigned char b)
{
    RepoId id {};
    id.fill(b);
    return id;
}

TEST(DamagedPacks, NotesAddUpAndUnreadableLinesAreSkipped)
{
    test::CTempFolder cache;
    const std::string home = cache.Path() + "/not-yet-made"; // the cache home may not exist yet
    EXPECT_TRUE(ReadDamagedPacks(home, 7).empty());
    ASSERT_TRUE(NoteDamagedPacks(home, 7, { { "msg.db", IdOf(1) } }));
    ASSERT_TRUE(NoteDamagedPacks(home, 7, { { "user.db", IdOf(2) }, { "msg.db", IdOf(1) } }));
    const DamagedPacks both { { "msg.db", IdOf(1) }, { "user.db", IdOf(2) } };
    EXPECT_EQ(ReadDamagedPacks(home, 7), both);
    EXPECT_TRUE(ReadDamagedPacks(home, 8).empty()); // another number's list

    {
        std::ofstream list(home + "/yunxia/7/damaged-packs", std::ios::app);
        list << "msg.db 0303\n"                                     // too short an id
             << "../x " << std::string(32, '4') << "\n"             // not a data file
             << "msg.db " << std::string(32, '5') << " extra\n"     // a field too many
             << "msg.db " << std::string(32, 'z') << "\n";          // not hex
    }
    EXPECT_EQ(ReadDamagedPacks(home, 7), both);
    EXPECT_FALSE(NoteDamagedPacks("", 7, both)); // no cache home known
}

} // namespace
} // namespace yunxia
