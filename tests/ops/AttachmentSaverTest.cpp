#include "OpsFixture.h"

#include "mail/Base64Coder.h"
#include "ops/QQDataJob.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "tools/BackupMail.h"
#include "tools/RecordingPrompter.h"

#include <csignal>
#include <sys/resource.h>

namespace yunxia::test {

namespace {

const std::string kOldContent = "the old data file, which must survive every failed restore";

// The text a restore hands over for the backup mail of a file with these bytes: the composed
// mail without the CR LF that the POP3 end mark takes along.
std::string BackupMailText(const std::string& fileName, const std::string& bytes)
{
    std::string text = ComposeBackupMail("alice@yunxia.test", FileTag(123456, fileName), fileName, bytes);
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    return text;
}

class CSaveAttachmentTest : public COpsTest {
protected:
    void SetUp() override
    {
        COpsTest::SetUp();
        m_qqFolder.WriteFile(SignedQQText(g_uUserQQ) + "/user.db", kOldContent);
    }
    // Only the data file itself may be left in the per-number folder: no temporary file.
    void ExpectOnlyDataFile() const { EXPECT_EQ(ListFiles(PerNumberFolder()), std::vector<std::string> { "user.db" }); }
    void ExpectOldFileKept() const
    {
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), kOldContent);
        ExpectOnlyDataFile();
    }

    CQQDataJob m_job;
};

TEST_F(CSaveAttachmentTest, RestoresComposedBackupsByteForByte)
{
    // Empty, one partial line, exact multiples of a 54-byte line, and the lines around them.
    for (size_t size : { 0u, 1u, 53u, 54u, 55u, 100u, 108u, 5000u }) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        CRecordingPrompter prompter;
        EXPECT_EQ(m_job.SaveAttachment(BackupMailText("user.db", bytes), "user.db"), 1);
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), bytes);
        EXPECT_TRUE(prompter.Records().empty());
        ExpectOnlyDataFile();
    }
}

TEST_F(CSaveAttachmentTest, MailsWithoutTheWantedAttachmentSaveNothing)
{
    const std::string backup = BackupMailText("user.db", RandomBytes(500));
    const std::string reply = "From: bob@yunxia.test\r\nSubject: Re: tar123456_user.db\r\n\r\n"
                              "Thanks, the backup arrived.\r\n> Content-Disposition: attachment";
    const size_t bodyStart = backup.find("filename=user.db");
    struct Case {
        const char* what;
        std::string text;
        const char* fileName;
    } cases[] = {
        { "reply without attachment", reply, "user.db" },
        { "mail of the other file", backup, "msg.db" },
        { "mark differs in case", "Content-Disposition: attachment; FILENAME=user.db\r\n\r\nAAAA\r\n\r\n", "user.db" },
        { "no empty line after the mark", backup.substr(0, bodyStart + 18), "user.db" },
        // Cut in the middle of the base64 lines: the old file is worth more than a torso.
        { "truncated attachment", backup.substr(0, bodyStart + 300), "user.db" },
        { "empty text", "", "user.db" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingPrompter prompter;
        EXPECT_EQ(m_job.SaveAttachment(c.text, c.fileName), 0);
        EXPECT_TRUE(prompter.Records().empty());
        ExpectOldFileKept();
        EXPECT_FALSE(IsFile(DataPath("msg.db")));
    }
}

TEST_F(CSaveAttachmentTest, LinesOfAnyLengthAreDecodedWhole)
{
    // A foreign mail with one line far longer than the backup's 72 characters, then a short one.
    const std::string bytes = RandomBytes(30000 + 2);
    CBase64Coder coder;
    const std::string longLine = coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()), 30000);
    const std::string shortLine = coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()) + 30000, 2);
    const std::string text = "Subject: tar123456_user.db\r\n\r\nContent-Disposition: attachment; filename=user.db\r\n\r\n" +
                             longLine + "\r\n" + shortLine + "\r\n\r\n--end--";
    EXPECT_EQ(m_job.SaveAttachment(text, "user.db"), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), bytes);
}

TEST_F(CSaveAttachmentTest, ACharacterOutsideTheAlphabetEndsOnlyItsLine)
{
    const std::string text = "Content-Disposition: attachment; filename=user.db\r\n\r\n"
                             "QUJD*RUZH\r\nSElK\r\n\r\n";
    EXPECT_EQ(m_job.SaveAttachment(text, "user.db"), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "ABCHIJ");
}

TEST_F(CSaveAttachmentTest, FailedCreateTellsTheUserAndKeepsEverything)
{
    const std::string mail = BackupMailText("user.db", RandomBytes(100));
    {
        // The per-number folder is missing.
        CRecordingPrompter prompter;
        g_uUserQQ = 777;
        EXPECT_EQ(m_job.SaveAttachment(mail, "user.db"), 0);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string> { "文件打开错误！" });
        EXPECT_FALSE(IsFolder(PerNumberFolder()));
    }
    {
        // A file stands where the per-number folder should be.
        CRecordingPrompter prompter;
        g_uUserQQ = 778;
        m_qqFolder.WriteFile("778", "not a folder");
        EXPECT_EQ(m_job.SaveAttachment(mail, "user.db"), 0);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string> { "文件打开错误！" });
        EXPECT_EQ(ReadWholeFile(m_qqFolder.Path() + "/778"), "not a folder");
    }
    g_uUserQQ = 123456;
    ExpectOldFileKept();
}

TEST_F(CSaveAttachmentTest, WriteErrorKeepsTheOldFile)
{
    const std::string mail = BackupMailText("user.db", RandomBytes(512 * 1024));
    // A file-size limit makes the writes fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = m_job.SaveAttachment(mail, "user.db");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    ExpectOldFileKept();
}

TEST_F(CSaveAttachmentTest, CancelledOperationKeepsTheOldFile)
{
    CCancelFlag flag;
    flag.Cancel();
    CThreadCancelScope scope(&flag);
    EXPECT_EQ(m_job.SaveAttachment(BackupMailText("user.db", RandomBytes(1000)), "user.db"), 0);
    ExpectOldFileKept();
}

} // namespace
} // namespace yunxia::test
