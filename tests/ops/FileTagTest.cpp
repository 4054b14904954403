/*
 * Checks how a mail header is matched to a data file: number and file name form a tag, the low
 * selection bits give an ordered file list, and the header is searched for a listed file's tag.
 * The search cases go through the globals and a snapshot, while the tag and list cases call their
 * functions directly.
 */
#include "OpsFixture.h"

#include "ops/QQDataJob.h"

namespace yunxia::test {
namespace {

using CFindListedFileTest = COpsTest;

TEST_F(CFindListedFileTest, FindsTheFirstListedTagInTheHeader)
{
    struct Case {
        std::uint32_t qq;
        // 3 lists user.db, then msg.db; 2 lists msg.db alone, so a user.db tag then yields
        // nullopt.
        std::uint32_t select;
        const char* header;
        std::optional<std::string> expected;
    } cases[] = {
        { 123, 3, "Subject: tar123_user.db\r\n", "user.db" },
        { 123, 3, "Subject: tar123_msg.db\r\n", "msg.db" },
        // The tag of 123 is not inside the tag of 1234.
        { 123, 3, "Subject: tar1234_user.db\r\nX: tar1234_msg.db\r\n", std::nullopt },
        // List order wins over the order in the text.
        { 123, 3, "Subject: tar123_msg.db\r\nX-Note: tar123_user.db\r\n", "user.db" },
        // A file no longer wanted is not found.
        { 123, 2, "Subject: tar123_user.db\r\n", std::nullopt },
        // Case matters.
        { 123, 3, "Subject: TAR123_user.db\r\n", std::nullopt },
        // Numbers from 2^31 on are written signed.
        { 3000000000u, 3, "Subject: tar-1294967296_user.db\r\n", "user.db" },
        { 3000000000u, 3, "Subject: tar3000000000_user.db\r\n", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        g_uUserQQ = c.qq;
        g_dwDataSelect = c.select;
        // Taken after both globals are set, or the job would search with the previous case's
        // values.
        const SOperationSnapshot snapshot = TakeSnapshot();
        EXPECT_EQ(CQQDataJob(snapshot).FindListedFile(c.header), c.expected);
    }
}

TEST(CFileTagTest, IsPrefixNumberAndName)
{
    EXPECT_EQ(FileTag(123456, "user.db"), "tar123456_user.db");
    // Read as signed 32-bit, 4294967295 - 2^32 gives -1.
    EXPECT_EQ(FileTag(4294967295u, "msg.db"), "tar-1_msg.db");
}

// Higher bits add nothing: 0xFFFFFFFC has bits 0 and 1 clear, so its list is empty.
TEST(CFileListTest, TakesBitsZeroAndOneInOrder)
{
    using List = std::list<std::string>;
    struct Case {
        std::uint32_t select;
        List expected;
    } cases[] = {
        { 0, {} }, { 1, { "user.db" } }, { 2, { "msg.db" } }, { 3, { "user.db", "msg.db" } },
        { 0xFFFFFFFCu, {} }, { 0xFFu, { "user.db", "msg.db" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        EXPECT_EQ(FileList(c.select), c.expected);
    }
}

} // namespace
} // namespace yunxia::test
