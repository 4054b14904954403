/*
 * Checks the deletion of a number's local files and the start of the QQ client, without a real
 * dialog or program. The deletion tests work in the fixture's temporary folder: each queues an
 * answer, calls ClearQQRecords, then compares the recorded prompts with what is left on disk. The
 * client test swaps in a shell opener that only records its targets. Profile globals and the
 * opener are shared state, so they are set before the call under test and reset afterwards.
 */
#include "OpsFixture.h"

#include "ops/QQTools.h"
#include "platform/ShellOpen.h"
#include "tools/RecordingPrompter.h"

#include <algorithm>

namespace yunxia::test {
namespace {

using CClearQQRecordsTest = COpsTest;

TEST_F(CClearQQRecordsTest, NoDeletesNothingAndSaysNothingMore)
{
    m_qqFolder.WriteFile("123456/user.db", "u");
    CRecordingPrompter prompter;
    // The answer must be queued first, because the question is asked and answered inside
    // ClearQQRecords.
    prompter.QueueAnswer(PromptAnswer::No);
    EXPECT_FALSE(ClearQQRecords());
    auto records = prompter.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "您真的要删除123456在本机的所有QQ信息吗？");
    EXPECT_EQ(records[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(records[0].icon, PromptIcon::Question);
    EXPECT_TRUE(IsFile(DataPath("user.db")));
}

TEST_F(CClearQQRecordsTest, YesDeletesEveryFileButKeepsSubFolders)
{
    for (const char* name : { "user.db", "msg.db", "other.dat", ".hidden" })
        m_qqFolder.WriteFile(std::string("123456/") + name, name);
    ASSERT_TRUE(MakeFolder(DataPath("Image")));
    m_qqFolder.WriteFile("123456/Image/face.bmp", "keep");

    CRecordingPrompter prompter;
    prompter.QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(ClearQQRecords());
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string> { "您真的要删除123456在本机的所有QQ信息吗？", "已经成功删除。" }));
    // Image still exists at this point, so ListFiles must count only files directly in the folder,
    // not sub-folders or their contents.
    EXPECT_TRUE(ListFiles(PerNumberFolder()).empty());
    EXPECT_TRUE(IsFolder(PerNumberFolder()));
    EXPECT_EQ(ReadWholeFile(DataPath("Image/face.bmp")), "keep");
}

TEST_F(CClearQQRecordsTest, LargeNumbersAskSignedButClearTheUnsignedFolder)
{
    // The question writes the number as the operations do; the folder is named unsigned.
    g_uUserQQ = 3000000000u;
    // 3000000000 - 4294967296 = -1294967296. A folder with the signed name exists too, so deleting
    // by the number shown in the question would be caught.
    ASSERT_TRUE(MakeFolder(m_qqFolder.Path() + "/3000000000"));
    ASSERT_TRUE(MakeFolder(m_qqFolder.Path() + "/-1294967296"));
    m_qqFolder.WriteFile("3000000000/msg.db", "m");
    m_qqFolder.WriteFile("-1294967296/msg.db", "m");

    CRecordingPrompter prompter;
    prompter.QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(ClearQQRecords());
    EXPECT_EQ(prompter.Texts().front(), "您真的要删除-1294967296在本机的所有QQ信息吗？");
    EXPECT_FALSE(IsFile(m_qqFolder.Path() + "/3000000000/msg.db"));
    EXPECT_TRUE(IsFile(m_qqFolder.Path() + "/-1294967296/msg.db"));
}

TEST_F(CClearQQRecordsTest, MissingFolderStillReportsSuccess)
{
    // SetUp made only the folder for 123456, so there is none for 99.
    g_uUserQQ = 99;
    CRecordingPrompter prompter;
    prompter.QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(ClearQQRecords());
    EXPECT_EQ(prompter.Texts().back(), "已经成功删除。");
}

std::vector<std::string> g_opened;
void RecordOpen(const std::string& target) { g_opened.push_back(target); }

// This test has no fixture, so it resets the profile itself at both ends.
TEST(CQQClientTest, FolderOfTheChosenExecutableAndStartingIt)
{
    EXPECT_EQ(QQFolderFromExecutable("/opt/QQ/qq2000b.exe"), "/opt/QQ");
    // The folder is taken from the path's text up to the last slash; the file need not exist.
    EXPECT_EQ(QQFolderFromExecutable("/opt/QQ/not-there.exe"), "/opt/QQ");
    EXPECT_EQ(QQFolderFromExecutable("/qq2000b.exe"), "");

    ResetSessionProfile();
    SetShellOpener(&RecordOpen);
    g_opened.clear();
    StartQQ();
    g_strQQPath = "/opt/QQ";
    StartQQ();
    // Restored before the comparison, so a mismatch can't leave the recorder installed for later
    // tests.
    SetShellOpener(nullptr);
    EXPECT_EQ(g_opened, (std::vector<std::string> { "/qq2000b.exe", "/opt/QQ/qq2000b.exe" }));
    ResetSessionProfile();
}

} // namespace
} // namespace yunxia::test
