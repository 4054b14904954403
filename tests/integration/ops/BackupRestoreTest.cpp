/*
 * Sends backups to and restores them from mailboxes on the fixture's mail servers, then compares
 * the log, the result, the lists of done and failed files and the bytes on disk with what is
 * expected. Tests write user.db and msg.db or deliver mails by hand, set the g_ variables that
 * describe a run, and start it through BackUp, RunOperation or a COperationRunner. Those variables
 * are shared by the whole process, so number, mailbox and selection must be set before the run
 * they are meant for. Restore logs are compared with their dates masked, since the dates change
 * from run to run.
 */
#include "OpsServerFixture.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/RunnerWait.h"
#include "platform/FileSystem.h"
#include "tools/BackupMail.h"

namespace yunxia::test {
namespace {

// Maildir keeps LF line ends; compare with them.
std::string WithLf(std::string text)
{
    std::string out;
    out.reserve(text.size());
    // Only a CR directly followed by an LF is dropped, so "a\r\nb\rc" becomes "a\nb\rc" and a lone
    // CR still counts as a difference.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// The body begins after the first empty line, that is, after two line ends in a row. The caller
// must pass the line end the message really uses: looking for two CRLFs in a message kept with LF
// finds nothing and gives an empty string.
std::string BodyOf(const std::string& message, const std::string& lineEnd)
{
    const std::string blank = lineEnd + lineEnd;
    size_t at = message.find(blank);
    return at == std::string::npos ? std::string() : message.substr(at + blank.size());
}

using CBackupRestoreTest = COpsServerTest;

TEST_F(CBackupRestoreTest, RoundTripGivesBackBothFilesByteForByte)
{
    // Empty, one full line, one more byte, two lines, and a few MiB.
    const std::pair<size_t, size_t> sizes[] = { { 0, 54 }, { 55, 100 }, { 100, 3 * 1024 * 1024 + 7 } };
    const std::string folder = PerNumberFolder();
    for (auto [userSize, msgSize] : sizes) {
        SCOPED_TRACE(std::to_string(userSize) + "/" + std::to_string(msgSize));
        // Every pair of sizes starts from an empty mailbox, because the count of two stored mails
        // below would otherwise include those of the pair before.
        ClearMailbox(kUser);
        const std::string user = RandomBytes(userSize, 1);
        const std::string msg = RandomBytes(msgSize, 2);
        WriteData("user.db", user);
        WriteData("msg.db", msg);

        BackUp(2);
        EXPECT_EQ(CopyLog(), BackupLog(SentBlock("个人信息") + SentBlock("聊天记录")));

        // What the servers stored: our headers and exactly the body we composed.
        const std::vector<std::string> stored = StoredMessages(kUser);
        ASSERT_EQ(stored.size(), 2u);
        const char* names[] = { "user.db", "msg.db" };
        const std::string* contents[] = { &user, &msg };
        for (int i = 0; i < 2; ++i) {
            const std::string tag = std::string("tar123456_") + names[i];
            // The order of the two stored mails is not relied on. Each is found by its subject,
            // and a subject that is not there gives an index that fails the ASSERT before it is
            // used.
            const size_t place = PlaceOfSubject(stored, tag);
            ASSERT_LT(place, stored.size());
            const std::string& mail = stored[place];
            // One CRLF anywhere decides that the whole mail is read with CRLF, otherwise with LF.
            // Header search and body comparison both use the form found here.
            const std::string lf = mail.find("\r\n") == std::string::npos ? "\n" : "\r\n";
            // Each header is searched for with a line end on both sides, so a longer line that
            // merely contains the text does not count. This also means that some other line must
            // stand before the first of them.
            for (const std::string& line : { "From: " + MailboxAddress(kUser), "To: <" + MailboxAddress(kUser) + ">",
                                             "Subject: " + tag, std::string("X-Mailer: Qinghe"), std::string("MIME-Version: 1.0"),
                                             std::string("Content-Type: multipart/mixed; boundary=TK_MAIL_PaRt_BoUnDaRy_05151998") })
                EXPECT_NE(mail.find(lf + line + lf), std::string::npos) << line;
            // ComposeBackupMail serves as the reference: built from the same subject, name and
            // bytes, its body must equal the stored one. The headers are left out here, as the
            // stored mail may have more of them.
            std::string expected = BodyOf(ComposeBackupMail(tag, names[i], *contents[i]), "\r\n");
            if (lf == "\n")
                expected = WithLf(expected);
            // The end of the data may leave one more line end after ours.
            std::string body = BodyOf(mail, lf);
            // Line ends are taken off only while the body is longer than expected. A stored body
            // of 102 bytes ending in CRLF shrinks to an expected 100 in one round, while a body
            // that lost bytes is left as it is and fails below.
            while (body.size() > expected.size() && body.ends_with(lf))
                body.resize(body.size() - lf.size());
            EXPECT_EQ(body, expected);
        }

        RemoveData();
        // RunOperation takes true for a backup and false for a restore. The local files were
        // removed just before, so the bytes compared below can only come from the mailbox.
        RunOperation(false);
        EXPECT_EQ(Result(), 1);
        EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLogOfBoth(folder, CopyLog()));
        // Each file's line names its backup by the Date its mail was sent with.
        for (int i = 0; i < 2; ++i) {
            const size_t place = PlaceOfSubject(stored, std::string("tar123456_") + names[i]);
            ASSERT_LT(place, stored.size());
            const std::string& mail = stored[place];
            const std::string lf = mail.find("\r\n") == std::string::npos ? "\n" : "\r\n";
            // The 6 is the length of "Date: ", so date is the index of the value's first
            // character, and the value runs up to the next line end.
            const size_t date = mail.find(lf + "Date: ") + lf.size() + 6;
            const std::string sent = mail.substr(date, mail.find(lf, date) - date);
            EXPECT_NE(CopyLog().find("采用" + DataLogName(names[i]) + "的备份：" + sent + "，单封邮件\r\n"), std::string::npos) << sent;
        }
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), user);
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), msg);
        // The whole folder is compared, so a leftover such as a partly written file would show up
        // here.
        EXPECT_EQ(DataFiles(), (std::vector<std::string> { "msg.db", "user.db" }));
    }
}

TEST_F(CBackupRestoreTest, EachFileComesFromItsOwnNewestBackup)
{
    WriteData("user.db", "user, first backup");
    WriteData("msg.db", "msg, first backup");
    // The argument is the number of mails the mailbox holds afterwards, not the number this run
    // sends: 2 for both files, then 3 and 4 for the single files that follow.
    BackUp(2);
    // From here each run sends one file, so no single run is the newest for both. The restore has
    // to choose per file: user.db from the third mail, msg.db from the fourth.
    g_dwDataSelect = kSelectUserDb;
    WriteData("user.db", "user, second backup");
    BackUp(3);
    g_dwDataSelect = kSelectMsgDb;
    WriteData("msg.db", "msg, second backup");
    BackUp(4);

    // A third content, so that a restore that writes nothing cannot pass for one that chose
    // correctly.
    WriteData("user.db", "local user.db");
    WriteData("msg.db", "local msg.db");
    g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
    RunOperation(false);
    EXPECT_EQ(Result(), 1);
    // The block of msg.db stands first because the restore goes from the newest mail to the
    // oldest, and the fourth mail holds msg.db.
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录") + RestoredBlock("个人信息")));
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "user, second backup");
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "msg, second backup");
}

TEST_F(CBackupRestoreTest, AMissingFileFailsTheRunAndTheOtherIsStillDone)
{
    WriteData("user.db", "only user.db here");
    RunOperation(true);
    ASSERT_TRUE(WaitForMessageCount(kUser, 1, std::chrono::seconds(30)));
    EXPECT_EQ(CopyLog(), BackupLog(SentBlock("个人信息") + "聊天记录 没有找到！ \r\n\r\n"));
    // One failed file is enough for result 0, even though user.db was sent. Which file succeeded
    // is told only by DoneFiles and Failures.
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(DoneFiles(), std::vector<std::string> { "user.db" });
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strFile, "msg.db");
    EXPECT_EQ(Failures()[0].m_strReason, "没有找到 " + DataPath("msg.db"));

    // The restore brings back what the mailbox holds and fails for the file it does not hold.
    RemoveData();
    RunOperation(false);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("个人信息") + "聊天记录 没有在邮箱中找到！\r\n\r\n"));
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "user.db" });
    EXPECT_EQ(DoneFiles(), std::vector<std::string> { "user.db" });
    // The lists belong to the latest run: one failure, not the backup's and the restore's
    // together.
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strFile, "msg.db");
}

TEST_F(CBackupRestoreTest, NothingSelectedIsNoSuccess)
{
    WriteData("user.db", "u");
    g_dwDataSelect = 0;
    RunOperation(true);
    // No file failed here, but none was done either, and that must not be reported as success.
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(CopyLog(), BackupLog(""));

    // A restore still logs in; with nothing wanted it looks at no message.
    DeliverRaw(kUser, ComposeBackupMail("tar123456_user.db", "user.db", "from the mailbox"));
    RunOperation(false);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines));
    // The delivered mail would have been a match for user.db, so the unchanged content shows that
    // the empty selection kept it from being taken.
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "u");
}

TEST_F(CBackupRestoreTest, OnlyGenuineBackupsOfThisNumberAreSaved)
{
    // Number 123, whose tag "tar123_user.db" is not inside number 1234's "tar1234_user.db".
    g_uUserQQ = 123;
    // The number is part of the folder's path, so the folder for 123 has to be made before data
    // can be written into it.
    ASSERT_TRUE(MakeFolder(PerNumberFolder()));
    WriteData("user.db", "the genuine backup");
    g_dwDataSelect = kSelectUserDb;
    BackUp(1);
    // Newer than the backup: a reply that carries the tag, a backup of number 1234, a damaged
    // backup cut short, and plain garbage.
    DeliverRaw(kUser, "From: bob@yunxia.test\r\nTo: carol@yunxia.test\r\nSubject: Re: tar123_user.db\r\n\r\n"
                      "Got it, thanks.\r\n");
    DeliverRaw(kUser, ComposeBackupMail("tar1234_user.db", "user.db", "number 1234's data"));
    const std::string whole = ComposeBackupMail("tar123_user.db", "user.db", RandomBytes(2000, 3));
    // The cut comes 400 characters after the file name, well before the end of 2000 encoded bytes.
    // The headers and the start of the attachment are there, the rest and the closing boundary are
    // not.
    DeliverRaw(kUser, whole.substr(0, whole.find("filename=user.db") + 400));
    DeliverRaw(kUser, "\x01\x02 not a mail at all tar999_user.db\r\n");
    // One backup and four delivered mails. All must have arrived before the restore starts, or it
    // might not meet the newer ones at all.
    ASSERT_TRUE(WaitForMessageCount(kUser, 5, std::chrono::seconds(10)));

    WriteData("user.db", "local");
    RunOperation(false);
    EXPECT_EQ(Result(), 1);
    // The log that both skipped mails have in common, with the saving step still open. The cut
    // backup closes it with the failure text, the reply with a bare line end. The backup of number
    // 1234 and the garbage have no line in the expected log.
    const std::string failedSave = TakenLine("个人信息") + "正在接收个人信息 …………………………………………… 成功！\r\n正在保存个人信息 …………………………………………… ";
    // Newest first: the backup cut short is skipped with a line, the reply (no attachment)
    // gives nothing, as written.
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), kLoginLines + failedSave + "失败！（备份邮件不完整，查找更早的备份）\r\n" +
                                                           failedSave + "\r\n" + RestoredBlock("个人信息")));
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "the genuine backup");
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "user.db" });
}

TEST_F(CBackupRestoreTest, WrongMailboxPasswordFailsBothWays)
{
    WriteData("user.db", "u");
    DeliverRaw(kUser, ComposeBackupMail("tar123456_user.db", "user.db", "from the mailbox"));
    g_strBackMailPwd = "not-the-password";
    g_dwDataSelect = kSelectUserDb;

    RunOperation(true);
    EXPECT_EQ(Result(), 0);
    // A backup prepares the file before it connects, so that step still succeeds and the
    // connecting step fails. The restore below connects first and logs only the failure.
    EXPECT_EQ(CopyLog(), BackupLog("正在处理个人信息 …………………………………………… 成功！\r\n正在连接服务器   …………………………………………… 失败！\r\n"));

    RunOperation(false);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(PerNumberFolder(), "正在连接服务器   …………………………………………… 失败！\r\n\r\n"));
    EXPECT_EQ(g_strBackMailName, MailboxAddress(kUser));
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "u");
    // The one mail is the one delivered above: the refused backup added nothing.
    EXPECT_EQ(StoredMessages(kUser).size(), 1u);
}

TEST_F(CBackupRestoreTest, ABackupAndARestoreAtOnceEachReportOnlyTheirOwn)
{
    // Run A backs up both files of 123456 into carol's mailbox; run B, started while A runs,
    // restores msg.db of another number from dave's.
    const std::string user = RandomBytes(2 * 1024 * 1024, 7);
    const std::string msg = RandomBytes(2 * 1024 * 1024, 8);
    WriteData("user.db", user);
    WriteData("msg.db", msg);
    const std::string other = RandomBytes(2 * 1024 * 1024, 9);
    ClearMailbox("dave");
    DeliverRaw("dave", ComposeBackupMail(MailboxAddress("dave"), "tar654321_msg.db", "msg.db", other));
    g_bUpload = 1;
    // The g_ variables are overwritten for run B right after this call, so run A must have taken
    // its own values by the time Start returns. If it read them later, it would end up in dave's
    // mailbox.
    m_runner.Start();

    // Declared before the runner that writes into it, so it is destroyed after that runner.
    CTempFolder otherQQ;
    g_uUserQQ = 654321;
    g_strQQPath = otherQQ.Path();
    g_strBackMailName = MailboxAddress("dave");
    g_strBackMailPwd = MailboxPassword("dave");
    g_dwDataSelect = kSelectMsgDb;
    g_bUpload = 0;
    const std::string otherFolder = PerNumberFolder();
    ASSERT_TRUE(MakeFolder(otherFolder));
    COperationRunner restore;
    restore.Start();
    // Both runs are joined before either report is read, since until then they may still be adding
    // to it.
    JoinWithin(m_runner, std::chrono::seconds(120));
    JoinWithin(restore, std::chrono::seconds(120));

    // These calls read the report of m_runner, which is run A. Run B is asked through its own
    // Report() below, and an entry of one run in the other's report would break the exact
    // comparisons.
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(CopyLog(), BackupLog(SentBlock("个人信息") + SentBlock("聊天记录")));
    EXPECT_EQ(DoneFiles(), (std::vector<std::string> { "user.db", "msg.db" }));
    EXPECT_TRUE(Failures().empty());
    EXPECT_TRUE(WaitForMessageCount(kUser, 2, std::chrono::seconds(30)));

    const COperationReport& b = restore.Report();
    EXPECT_EQ(restore.Result(), 1);
    EXPECT_EQ(WithDatesMasked(b.CopyLog()), RestoreLog(otherFolder, kLoginLines + RestoredBlock("聊天记录")));
    EXPECT_EQ(b.DoneFiles(), std::vector<std::string> { "msg.db" });
    EXPECT_TRUE(b.Failures().empty());
    EXPECT_EQ(ReadWholeFile(JoinPath(otherFolder, "msg.db")), other);
    ClearMailbox("dave");
}

} // namespace
} // namespace yunxia::test
