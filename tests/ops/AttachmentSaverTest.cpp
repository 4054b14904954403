/*
 * Checks that a restore either puts the mailed bytes in place of the data file or leaves the old
 * file as it was. Before each test the fixture writes an old user.db; the test then composes a
 * backup mail or builds one by hand, feeds its text to a saver through Write and asks for the
 * verdict with Commit. Damage in the mail shows in Commit, Outcome and Reason, not in the result
 * of Write. Afterwards the tests compare the data file byte for byte, and many also look for
 * leftovers in its folder.
 */
#include "OpsFixture.h"

#include "mail/Base64Coder.h"
#include "ops/AttachmentSaver.h"
#include "ops/QQDataJob.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "tools/BackupMail.h"
#include "tools/RecordingPrompter.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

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

class CAttachmentSaverTest : public COpsTest {
protected:
    void SetUp() override
    {
        COpsTest::SetUp();
        // The folder is named after the number in g_uUserQQ at this moment, and DataPath follows
        // that number later on.
        m_qqFolder.WriteFile(SignedQQText(g_uUserQQ) + "/user.db", kOldContent);
    }
    // Only the data file itself may be left in the per-number folder: no temporary file.
    void ExpectOnlyDataFile() const { EXPECT_EQ(ListFiles(PerNumberFolder()), std::vector<std::string> { "user.db" }); }
    void ExpectOldFileKept() const
    {
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), kOldContent);
        ExpectOnlyDataFile();
    }

    // The restore's saver on the whole text: 1 once the file is in place.
    int Save(const std::string& text, const std::string& fileName) const
    {
        // The result of Write is dropped, so Commit alone must report a failure from any earlier
        // step. The saver is destroyed on return, before the callers look for leftover files.
        CAttachmentSaver saver(fileName, DataPath(fileName));
        saver.Write(text);
        return saver.Commit() ? 1 : 0;
    }
};

TEST_F(CAttachmentSaverTest, RestoresComposedBackupsByteForByte)
{
    // Empty, one partial line, exact multiples of a 54-byte line, and the lines around them.
    for (size_t size : { 0u, 1u, 53u, 54u, 55u, 100u, 108u, 5000u }) {
        SCOPED_TRACE(size);
        // Seeded with the size, so a failing size can be run again with the same bytes. 54 bytes
        // fill a line of 72 base64 characters; 55 add a second line of four.
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        CRecordingPrompter prompter;
        EXPECT_EQ(Save(BackupMailText("user.db", bytes), "user.db"), 1);
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), bytes);
        EXPECT_TRUE(prompter.Records().empty());
        ExpectOnlyDataFile();
    }
}

TEST_F(CAttachmentSaverTest, MailsWithoutTheWantedAttachmentSaveNothing)
{
    const std::string backup = BackupMailText("user.db", RandomBytes(500));
    const std::string reply = "From: bob@yunxia.test\r\nSubject: Re: tar123456_user.db\r\n\r\n"
                              "Thanks, the backup arrived.\r\n> Content-Disposition: attachment";
    // The mark is 16 characters long, so the row that cuts at bodyStart + 18 keeps the mark and
    // its CR LF but not the empty line that must follow.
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
        { "empty text", "", "user.db" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingPrompter prompter;
        EXPECT_EQ(Save(c.text, c.fileName), 0);
        EXPECT_TRUE(prompter.Records().empty());
        ExpectOldFileKept();
        // Matters for the row that asks for msg.db: a mail holding user.db must not create the
        // other file.
        EXPECT_FALSE(IsFile(DataPath("msg.db")));
    }
}

TEST_F(CAttachmentSaverTest, LinesOfAnyLengthAreDecodedWhole)
{
    // A foreign mail with one line far longer than the backup's 72 characters, then a short one.
    const std::string bytes = RandomBytes(30000 + 2);
    CBase64Coder coder;
    // 30000 is a multiple of 3, so this line has 40000 characters and no padding. Padding here
    // would end the base64 before the short line that carries the last two bytes.
    const std::string longLine = coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()), 30000);
    const std::string shortLine = coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()) + 30000, 2);
    const std::string text = "Subject: tar123456_user.db\r\n\r\nContent-Disposition: attachment; filename=user.db\r\n\r\n" +
                             longLine + "\r\n" + shortLine + "\r\n\r\n--end--";
    EXPECT_EQ(Save(text, "user.db"), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), bytes);
}

TEST_F(CAttachmentSaverTest, HostileAndDamagedMailsKeepTheOldFile)
{
    const std::string genuine = BackupMailText("user.db", RandomBytes(500));
    // 20 is the 16 characters of the mark plus two CR LF, so this is the position of the first
    // base64 character.
    const size_t firstLine = genuine.find("filename=user.db\r\n\r\n") + 20;
    // Swaps the first full line of 72 characters for another. The row with 70 leaves two
    // characters over after 17 groups of four, which makes it damaged.
    auto withLine = [&](const std::string& line) {
        std::string text = genuine;
        return text.replace(firstLine, 72, line);
    };
    auto renamed = [&](const std::string& name) {
        std::string text = genuine;
        return text.replace(text.find("filename=user.db"), 16, "filename=" + name);
    };
    // Runs from the empty line before the closing boundary to the end of the mail. The rows cut
    // this off and put something else there, or nothing but the empty line.
    const std::string lastLine = genuine.substr(genuine.rfind("\r\n\r\n--"));
    using E = CAttachmentDecoder::EOutcome;
    // A mail that stops too soon is told apart from one with bad content. The cut at firstLine +
    // 300 falls after four lines of 74 bytes and one whole group, so just the missing end is at
    // fault. "\xC1" is "A" with bit 7 set, which a decoder that masks to seven bits would accept.
    struct Case {
        const char* what;
        std::string text;
        E outcome;
    } cases[] = {
        { "suffixed name", renamed("user.db.txt"), E::NotFound },
        { "traversal name", renamed("user.db/../../x"), E::NotFound },
        { "name in a longer one", renamed("xuser.db.bak"), E::NotFound },
        { "foreign character", withLine(std::string(36, 'A') + "*" + std::string(35, 'A')), E::Damaged },
        { "byte with bit 7 set", withLine(std::string(71, 'A') + "\xC1"), E::Damaged },
        { "blank inside a line", withLine(std::string(36, 'A') + " " + std::string(35, 'A')), E::Damaged },
        { "cut base64 group", withLine(std::string(70, 'A')), E::Damaged },
        { "text after the empty line", genuine.substr(0, genuine.size() - lastLine.size()) + "\r\n\r\nnot a boundary\r\n", E::Damaged },
        { "cut in the base64 lines", genuine.substr(0, firstLine + 300), E::Truncated },
        { "no closing boundary", genuine.substr(0, genuine.size() - lastLine.size()) + "\r\n\r\n", E::Truncated },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingPrompter prompter;
        CAttachmentSaver saver("user.db", DataPath("user.db"));
        // Write takes even a bad mail without complaint; the refusal has to come from Commit.
        EXPECT_TRUE(saver.Write(c.text));
        EXPECT_FALSE(saver.Commit());
        EXPECT_EQ(saver.Outcome(), c.outcome);
        EXPECT_FALSE(saver.Reason().empty());
        EXPECT_TRUE(prompter.Records().empty());
        ExpectOldFileKept();
    }
}

TEST_F(CAttachmentSaverTest, EmptyAttachmentsAndTrailingBlanksStillSave)
{
    {
        // An attachment with no bytes is still an attachment: it must empty the file, not count as
        // not found.
        CAttachmentSaver saver("user.db", DataPath("user.db"));
        saver.Write(BackupMailText("user.db", ""));
        EXPECT_TRUE(saver.Commit());
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "");
    }
    // Blanks and tabs at the end of a line are skipped, whereas a blank inside a line is damage in
    // the test above.
    const std::string text = "Content-Disposition: attachment; filename=user.db\r\n\r\nQUJD \t\r\nSElK\r\n\r\n--B--";
    EXPECT_EQ(Save(text, "user.db"), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "ABCHIJ");
    ExpectOnlyDataFile();
}

TEST_F(CAttachmentSaverTest, StreamedInPiecesOfAnySize)
{
    // Pieces that split CR from LF, the mark, and base64 groups.
    const std::string bytes = RandomBytes(70000, 9);
    const std::string text = BackupMailText("user.db", bytes);
    // 73 is one less than a full line with its CR LF, so the cut moves back by one character from
    // line to line.
    for (size_t piece : { 1u, 2u, 3u, 73u, 4096u }) {
        SCOPED_TRACE(piece);
        CAttachmentSaver saver("user.db", DataPath("user.db"));
        for (size_t at = 0; at < text.size(); at += piece)
            ASSERT_TRUE(saver.Write(std::string_view(text).substr(at, piece)));
        EXPECT_TRUE(saver.Commit()) << saver.Reason();
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), bytes);
        ExpectOnlyDataFile();
    }
}

TEST_F(CAttachmentSaverTest, TheRestoredFileKeepsTheModeTheUserHad)
{
    const std::string mail = BackupMailText("user.db", "new bytes");
    ASSERT_EQ(::chmod(DataPath("user.db").c_str(), 0640), 0);
    EXPECT_EQ(Save(mail, "user.db"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(DataPath("user.db").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets what the umask leaves of 0666, as any new file would.
    const mode_t saved = ::umask(027);
    CAttachmentSaver saver("msg.db", DataPath("msg.db"));
    saver.Write(BackupMailText("msg.db", "m"));
    // Kept in a variable and checked after the umask is back: an ASSERT in between could leave the
    // test early and let later tests run with 027.
    const bool committed = saver.Commit();
    ::umask(saved);
    EXPECT_TRUE(committed);
    ASSERT_EQ(::stat(DataPath("msg.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CAttachmentSaverTest, FailedCreateSaysSoAndKeepsEverything)
{
    // The restore tells the user when OpenFailed() (see the job's tests); the saver itself asks nothing.
    const std::string mail = BackupMailText("user.db", RandomBytes(100));
    // Shared by both blocks below; DataPath follows g_uUserQQ, so each call aims at the folder of
    // the number set just before.
    auto expectOpenFailed = [&] {
        CRecordingPrompter prompter;
        CAttachmentSaver saver("user.db", DataPath("user.db"));
        saver.Write(mail);
        EXPECT_FALSE(saver.Commit());
        EXPECT_TRUE(saver.OpenFailed());
        EXPECT_TRUE(saver.WriteError().starts_with("文件打开错误：")) << saver.WriteError();
        EXPECT_TRUE(prompter.Records().empty());
    };
    {
        SCOPED_TRACE("the per-number folder is missing");
        g_uUserQQ = 777;
        expectOpenFailed();
        // The saver must not create the missing folder on its own.
        EXPECT_FALSE(IsFolder(PerNumberFolder()));
    }
    {
        SCOPED_TRACE("a file stands where the per-number folder should be");
        g_uUserQQ = 778;
        m_qqFolder.WriteFile("778", "not a folder");
        expectOpenFailed();
        EXPECT_EQ(ReadWholeFile(m_qqFolder.Path() + "/778"), "not a folder");
    }
    // Back to the number whose folder holds the old file, or the check below would look in the
    // wrong place.
    g_uUserQQ = 123456;
    ExpectOldFileKept();
}

TEST_F(CAttachmentSaverTest, WriteErrorKeepsTheOldFile)
{
    const std::string mail = BackupMailText("user.db", RandomBytes(512 * 1024));
    // A file-size limit makes the writes fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
    // saver can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so the saved value can be set again
    // without privileges.
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked after the limit and the signal are restored, since both hold for the
    // whole process.
    const int result = Save(mail, "user.db");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    ExpectOldFileKept();
}

TEST_F(CAttachmentSaverTest, CancelledOperationKeepsTheOldFile)
{
    CCancelFlag flag;
    flag.Cancel();
    // Declared after the flag, so it is destroyed first and doesn't outlast the flag it points to.
    // The cancel is already set when Save starts.
    CThreadCancelScope scope(&flag);
    EXPECT_EQ(Save(BackupMailText("user.db", RandomBytes(1000)), "user.db"), 0);
    ExpectOldFileKept();
}

} // namespace
} // namespace yunxia::test
