/*
 * Restores from a real mailbox while something goes wrong, and checks that the local data file is
 * replaced only by a complete backup. The tests choose a file, deliver a backup mail and run or
 * start the restore; where an old file is in place, it has known content to compare with
 * afterwards. They then look at the result, and mostly at the log and the folder, where a leftover
 * partial file would show. Disk failures are real ones, made by mounting a tmpfs over the target
 * folder, which needs root.
 */
#include "OpsServerFixture.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/OperationRunner.h"
#include "ops/RunnerWait.h"
#include "platform/FileSystem.h"
#include "tools/RecordingPrompter.h"

#include <chrono>
#include <sys/mount.h>

namespace yunxia::test {
namespace {

using CRestoreSafetyTest = COpsServerTest;

const std::string kOld = "the old data file, byte for byte";

TEST_F(CRestoreSafetyTest, AbortWhileRetrievingKeepsTheOldFile)
{
    g_dwDataSelect = kSelectMsgDb;
    // 48 MiB keeps the retrieval going long enough for the abort to land inside it.
    DeliverRaw(kUser, ComposeBackupMail("tar123456_msg.db", "msg.db", RandomBytes(48 * 1024 * 1024, 4)));
    WriteData("msg.db", kOld);

    ASSERT_TRUE(StartUntilLogged(false, "正在接收聊天记录 …………………………………………… ")) << CopyLog();
    m_runner.Abort();
    JoinWithin(m_runner, std::chrono::seconds(30));

    EXPECT_FALSE(m_runner.IsFinished());
    EXPECT_EQ(Result(), 0);
    // The success line of the saving step must be missing: the abort came before the new file took
    // the old one's place.
    EXPECT_EQ(CopyLog().find("正在保存聊天记录 …………………………………………… 成功！"), std::string::npos) << CopyLog();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
    // The exact list also rules out a partly received file left beside the old one.
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
}

TEST_F(CRestoreSafetyTest, AStrangersMailWithAnEndlessHeaderIsSkipped)
{
    // Newer than the backup, so the scan meets it first: 1.5 MiB of header lines.
    g_dwDataSelect = kSelectMsgDb;
    const std::string bytes = RandomBytes(20000, 6);
    DeliverRaw(kUser, ComposeBackupMail("tar123456_msg.db", "msg.db", bytes));
    // Each filler line is 112 bytes, so about 14000 of them are needed: the header is long as a
    // whole, while no single line is.
    std::string header = "From: stranger@example.test\r\nSubject: hello\r\n";
    while (header.size() < (3u << 19))
        header += "X-Filler: " + std::string(100, 'f') + "\r\n";
    DeliverRaw(kUser, header + "\r\nbody\r\n");
    WriteData("msg.db", kOld);

    RunOperation(false);
    EXPECT_EQ(Result(), 1) << CopyLog();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), bytes);
}

// A tmpfs far too small for the restored file: the disk fills up part way (or, mounted
// read-only, nothing can be created on it at all).
class CTinyDisk {
public:
    explicit CTinyDisk(const std::string& folder, unsigned long flags = 0) : m_folder(folder)
    {
        // A mount hides what the folder held until it is undone, so files the test needs there
        // must be written afterwards.
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, "size=64k") == 0;
    }
    ~CTinyDisk()
    {
        // Unmounting after a failed mount could hit something mounted there by others.
        if (m_mounted)
            ::umount(m_folder.c_str());
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

TEST_F(CRestoreSafetyTest, FullDiskWhileSavingKeepsTheOldFile)
{
    g_dwDataSelect = kSelectUserDb;
    // 512 KiB against a disk of 64 KiB: space runs out after about an eighth of the file.
    DeliverRaw(kUser, ComposeBackupMail("tar123456_user.db", "user.db", RandomBytes(512 * 1024, 5)));
    CTempFolder tinyRoot;
    // Declared after tinyRoot so that it is destroyed first: the folder cannot be removed while
    // the tmpfs is mounted on it.
    CTinyDisk disk(tinyRoot.Path());
    ASSERT_TRUE(disk.Mounted()) << "mounting a tmpfs needs root, as the mail servers do";
    g_strQQPath = tinyRoot.Path();
    // The new tmpfs is empty, so the folder for the data files has to be made on it before the old
    // file can be written.
    ASSERT_TRUE(MakeFolder(PerNumberFolder()));
    WriteData("user.db", kOld);

    RunOperation(false);
    EXPECT_EQ(Result(), 0);
    // The disk fills while the mail comes in: the receiving step fails.
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines + TakenLine("个人信息") + "正在接收个人信息 …………………………………………… 失败！\r\n"
                                                                     "个人信息 没有在邮箱中找到！\r\n\r\n"));
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strReason, "写入文件出错：磁盘已满");
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), kOld);
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "user.db" });
}

TEST_F(CRestoreSafetyTest, AFileThatCannotBeCreatedTellsTheUserAndIsNotSaved)
{
    g_dwDataSelect = kSelectUserDb;
    DeliverRaw(kUser, ComposeBackupMail("tar123456_user.db", "user.db", RandomBytes(4096, 6)));
    // The folder is there, but no file can be made in it.
    CTinyDisk disk(PerNumberFolder(), MS_RDONLY);
    ASSERT_TRUE(disk.Mounted()) << "mounting a tmpfs needs root, as the mail servers do";

    CRecordingPrompter prompter;
    RunOperation(false);
    EXPECT_EQ(Result(), 0);
    // Exactly one prompt: the user is told once, not again for each later step.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string> { "文件打开错误！" });
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines + TakenLine("个人信息") +
                                                                     "正在接收个人信息 …………………………………………… 失败！\r\n"
                                                                     "个人信息 没有在邮箱中找到！\r\n\r\n"));
    ASSERT_EQ(Failures().size(), 1u);
    // Only the start is compared; what follows the colon is left open and printed if the check
    // fails.
    EXPECT_TRUE(Failures()[0].m_strReason.starts_with("文件打开错误：")) << Failures()[0].m_strReason;
    EXPECT_TRUE(ListFiles(PerNumberFolder()).empty());
}

} // namespace
} // namespace yunxia::test
