// The jobs against a scripted server, for the refusals a real server will not give on demand:
// a refused mail, a failing TOP, RETR or STAT.
#include "OpsFixture.h"

#include "mail/Base64Coder.h"
#include "ops/OperationLog.h"
#include "ops/QQDataJob.h"
#include "ops/RunnerWait.h"
#include "tools/BackupMail.h"
#include "tools/HeldRetrieve.h"
#include "tools/LogDates.h"
#include "tools/MailServerEnv.h"
#include "tools/ScriptedPeer.h"
#include "tools/TestCertificates.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

namespace yunxia::test {
namespace {

const std::string kLeader(kProgressLeader);
const std::string kConnecting(kConnectingLine);

std::string B64(const std::string& text)
{
    CBase64Coder coder;
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// A backup mail of these bytes, as the POP3 server hands it out after "+OK".
std::string BackupMail(const std::string& fileName, const std::string& bytes)
{
    return ComposeBackupMail("carol@yunxia.test", FileTag(123456, fileName), fileName, bytes);
}

std::string TaggedHeader(const std::string& fileName, const std::string& moreLines = "")
{
    return "+OK\r\nFrom: carol@yunxia.test\r\n" + moreLines + "Subject: " + FileTag(123456, fileName) + "\r\n\r\n.\r\n";
}

class CJobDialogueTest : public COpsTest {
protected:
    void SetUp() override
    {
        COpsTest::SetUp();
        UsePlainMailDialogue(); // the scripted peer speaks the written dialogue
        g_strBackMailName = "carol@yunxia.test";
        g_strBackMailPwd = "carol-secret";
        g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
    }
    void ScriptPop3Login()
    {
        m_peer.Send("+OK ready\r\n").Expect("USER carol").Send("+OK\r\n");
        m_peer.Expect("PASS carol-secret").Send("+OK logged in\r\n");
        m_peer.Expect("NOOP").Send("+OK\r\n");
    }
    void ScriptSmtpLogin()
    {
        m_peer.Send("220 mx.test ESMTP\r\n").ExpectPrefix("HELO ").Send("250 mx.test\r\n");
        m_peer.Expect("auth login").Send("334 VXNlcm5hbWU6\r\n").Expect(B64("carol")).Send("334 UGFzc3dvcmQ6\r\n");
        m_peer.Expect(B64("carol-secret")).Send("235 ok\r\n");
    }
    // Runs one operation through the runner, bounded, against the peer; during runs the
    // worker, while the test thread does something (once the progress shows bytes moving).
    void Run(int upload, const std::function<void()>& during = nullptr)
    {
        ASSERT_TRUE(m_peer.Start());
        g_strSMTPServer = m_peer.Address();
        g_strPOP3Server = m_peer.Address();
        g_bUpload = upload;
        m_runner.Start();
        if (during) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_runner.Report().CurrentProgress().m_uDone == 0 && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            during();
        }
        JoinWithin(m_runner, std::chrono::seconds(30));
        EXPECT_TRUE(m_runner.IsFinished());
        EXPECT_TRUE(m_peer.Finish()) << m_peer.Failure();
    }
    std::string RestoreLog(const std::string& jobLines) const
    {
        return std::string(kLogHeader) + "QQ资料下载到 ：  " + PerNumberFolder() + "\r\n\r\n" + jobLines +
               std::string(kLogEndLine);
    }

    CScriptedPeer m_peer;
};

// A refused mail is the file's own fault: the next file still goes, on a connection of its own.
TEST_F(CJobDialogueTest, RefusedMailQuitsAndTheNextFileIsStillTried)
{
    m_qqFolder.WriteFile("123456/user.db", "user bytes");
    m_qqFolder.WriteFile("123456/msg.db", "msg bytes");
    ScriptSmtpLogin();
    m_peer.Expect("MAIL From: <carol@yunxia.test>").Send("250 ok\r\n");
    m_peer.Expect("RCPT TO: <carol@yunxia.test>").Send("250 ok\r\n");
    m_peer.Expect("DATA").Send("354 go ahead\r\n");
    m_peer.SkipUntil(".").Send("554 5.6.0 message refused\r\n");
    m_peer.Expect("QUIT").Send("221 bye\r\n");
    m_peer.NextConnection();
    ScriptSmtpLogin();
    m_peer.Expect("MAIL From: <carol@yunxia.test>").Send("250 ok\r\n");
    m_peer.Expect("RCPT TO: <carol@yunxia.test>").Send("250 ok\r\n");
    m_peer.Expect("DATA").Send("354 go ahead\r\n");
    m_peer.SkipUntil(".").Send("250 queued\r\n");
    m_peer.Expect("QUIT").Send("221 bye\r\n");
    Run(1);

    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strFile, "user.db");
    EXPECT_NE(Failures()[0].m_strReason.find("554"), std::string::npos) << Failures()[0].m_strReason;
    EXPECT_EQ(DoneFiles(), std::vector<std::string> { "msg.db" });
    EXPECT_EQ(CopyLog(), std::string(kLogHeader) + "QQ资料上传到 ：  carol@yunxia.test\r\n\r\n" + "正在处理个人信息" + kLeader +
                             "成功！\r\n" + kConnecting + "成功！\r\n" + "正在发送个人信息" + kLeader + "失败！\r\n" +
                             "正在处理聊天记录" + kLeader + "成功！\r\n" + kConnecting + "成功！\r\n" + "正在发送聊天记录" +
                             kLeader + "成功！\r\n\r\n" + std::string(kLogEndLine));
    EXPECT_TRUE(m_peer.SawQuit());
}

// A server that announces a tiny SIZE would turn a file into hundreds of volume mails: that file
// fails before anything is sent, and its connection ends with QUIT.
TEST_F(CJobDialogueTest, ATinyAnnouncedSizeFailsTheFileBeforeSending)
{
    CTrustTestCa trust; // required TLS: EHLO, where SIZE is announced
    g_dwDataSelect = kSelectMsgDb;
    m_qqFolder.WriteFile("123456/msg.db", RandomBytes(75 * 1000));
    m_peer.Send("220 mx.test ESMTP\r\n").ExpectPrefix("EHLO ").Send("250-mx.test\r\n250-STARTTLS\r\n250 SIZE 1500\r\n");
    m_peer.Expect("STARTTLS").Send("220 go ahead\r\n").StartTls(ServerIdentity(ECertificate::Good));
    m_peer.ExpectPrefix("EHLO ").Send("250-mx.test\r\n250-SIZE 1500\r\n250 AUTH LOGIN\r\n");
    m_peer.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n").Expect(B64("carol")).Send("334 UGFzc3dvcmQ6\r\n");
    m_peer.Expect(B64("carol-secret")).Send("235 ok\r\n");
    m_peer.Expect("QUIT").Send("221 bye\r\n");
    Run(1);

    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].m_strReason.find("SIZE"), std::string::npos) << Failures()[0].m_strReason;
    for (const std::string& line : m_peer.Lines())
        EXPECT_FALSE(line.starts_with("MAIL")) << line;
}

TEST_F(CJobDialogueTest, AFileShrinkingWhileItIsSentEndsTheMailWithoutTheEndMark)
{
    g_dwDataSelect = kSelectMsgDb;
    const std::string path = m_qqFolder.WriteFile("123456/msg.db", RandomBytes(32 * 1024 * 1024));
    ScriptSmtpLogin();
    m_peer.Expect("MAIL From: <carol@yunxia.test>").Send("250 ok\r\n");
    m_peer.Expect("RCPT TO: <carol@yunxia.test>").Send("250 ok\r\n");
    // The server reads the data only once the file has shrunk, so the sender is early in it.
    m_peer.Expect("DATA").Send("354 go ahead\r\n").Hold();
    Run(1, [&] {
        EXPECT_EQ(::truncate(path.c_str(), 4096), 0);
        m_peer.Release();
    });

    EXPECT_EQ(Result(), 0);
    EXPECT_TRUE(CopyLog().ends_with("正在发送聊天记录" + kLeader + "失败！\r\n" + std::string(kLogEndLine))) << CopyLog();
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strReason, "文件在备份中途变短了");
    // The connection closed mid-data: no end mark, nothing for the server to store, no QUIT.
    EXPECT_FALSE(m_peer.Received().ends_with("\r\n.\r\n"));
    EXPECT_FALSE(m_peer.SawQuit());
}

TEST_F(CJobDialogueTest, ARefusedVolumeFailsTheFileWithTheServersReason)
{
    g_dwDataSelect = kSelectMsgDb;
    m_qqFolder.WriteFile("123456/msg.db", RandomBytes(250000));
    g_settings.m_uMailSizeLimit = 100000;
    ScriptSmtpLogin();
    // Every volume on the one connection; the second is refused after its data.
    for (const char* answer : { "250 2.0.0 queued\r\n", "552 5.3.4 Message size exceeds fixed limit\r\n" }) {
        m_peer.Expect("MAIL From: <carol@yunxia.test>").Send("250 ok\r\n");
        m_peer.Expect("RCPT TO: <carol@yunxia.test>").Send("250 ok\r\n");
        m_peer.Expect("DATA").Send("354 go ahead\r\n");
        m_peer.SkipUntil(".").Send(answer);
    }
    m_peer.Expect("QUIT").Send("221 bye\r\n");
    Run(1);

    EXPECT_EQ(Result(), 0);
    EXPECT_TRUE(CopyLog().ends_with("正在发送聊天记录" + kLeader + "失败！\r\n" + std::string(kLogEndLine))) << CopyLog();
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].m_strReason.find("552 5.3.4 Message size exceeds fixed limit"), std::string::npos)
        << Failures()[0].m_strReason;
    const std::vector<std::string> lines = m_peer.Lines();
    auto second = [](const std::string& line) { return line.starts_with("Subject: tar123456 msg.db 2/"); };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), second), 1);
}

// Without a passphrase the whole mailbox is looked at first (a sealed backup anywhere would
// change what may be taken); then the backups are tried newest first, as the scan met them.
TEST_F(CJobDialogueTest, ScanSkipsFailedTopsThenRetriesAfterAFailedRetrNewestFirst)
{
    m_qqFolder.WriteFile("123456/user.db", "old user.db");
    const std::string userMail = BackupMail("user.db", "user.db from message 2");
    const std::string msgMail = BackupMail("msg.db", "msg.db from message 3");
    ScriptPop3Login();
    m_peer.Expect("STAT").Send("+OK 6 9000\r\n");
    m_peer.Expect("LIST").Send("+OK\r\n1 1500\r\n2 1500\r\n3 1500\r\n4 1500\r\n5 1500\r\n6 1500\r\n.\r\n");
    // Newest first: a TOP that fails, a foreign mail, a tagged mail whose RETR fails.
    m_peer.Expect("TOP 6 0").Send("-ERR no such message\r\n");
    m_peer.Expect("TOP 5 0").Send("+OK\r\nSubject: tar1234567_user.db\r\n\r\n.\r\n");
    m_peer.Expect("TOP 4 0").Send(TaggedHeader("user.db"));
    // The line naming the backup taken shows its Date field, without what a log must not hold.
    m_peer.Expect("TOP 3 0").Send(TaggedHeader("msg.db", "date:  Fri, 25 Dec 26 17:55:03\x1b[2J  +0800 \r\n"));
    m_peer.Expect("TOP 2 0").Send(TaggedHeader("user.db"));
    m_peer.Expect("TOP 1 0").Send("+OK\r\nSubject: hello\r\n\r\n.\r\n");
    m_peer.Expect("RETR 4").Send("-ERR locked\r\n");
    m_peer.Expect("RETR 3").Send("+OK\r\n" + msgMail + ".\r\n");
    m_peer.Expect("RETR 2").Send("+OK\r\n" + userMail + ".\r\n");
    m_peer.Expect("QUIT").Send("+OK bye\r\n");
    Run(0);

    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(DoneFiles(), (std::vector<std::string> { "msg.db", "user.db" }));
    EXPECT_EQ(CopyLog(), RestoreLog(kConnecting + "成功！\r\n正在查找QQ资料   \r\n\r\n" +
                                    "采用个人信息的备份：日期不明，单封邮件\r\n" + "正在接收个人信息" + kLeader + "失败！\r\n" +
                                    "采用聊天记录的备份：Fri, 25 Dec 26 17:55:03[2J +0800，单封邮件\r\n" +
                                    "正在接收聊天记录" + kLeader + "成功！\r\n" + "正在保存聊天记录" + kLeader + "成功！\r\n\r\n" +
                                    "采用个人信息的备份：日期不明，单封邮件\r\n" + "正在接收个人信息" + kLeader + "成功！\r\n" +
                                    "正在保存个人信息" + kLeader + "成功！\r\n\r\n"));
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "user.db from message 2");
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "msg.db from message 3");
}

TEST_F(CJobDialogueTest, FailedStatScansNothingAndReportsEveryFileInListOrder)
{
    ScriptPop3Login();
    m_peer.Expect("STAT").Send("-ERR mailbox busy\r\n");
    m_peer.Expect("QUIT").Send("+OK bye\r\n");
    Run(0);

    // Nothing restored is not a success: each file is named with its reason.
    EXPECT_EQ(Result(), 0);
    const std::vector<SFailure> failures = Failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].m_strFile, "user.db");
    EXPECT_EQ(failures[1].m_strFile, "msg.db");
    EXPECT_EQ(failures[1].m_strReason, "邮箱中没有这个文件的备份");
    EXPECT_EQ(CopyLog(), RestoreLog(kConnecting + "成功！\r\n正在查找QQ资料   \r\n\r\n" + "个人信息 没有在邮箱中找到！\r\n\r\n" +
                                    "聊天记录 没有在邮箱中找到！\r\n\r\n"));
    EXPECT_TRUE(ListFiles(PerNumberFolder()).empty());
}

TEST_F(CJobDialogueTest, AReplyThatStallsPastTheTimeOutFailsTheRestoreWithNothingMissing)
{
    g_settings.m_uPop3TimeoutSeconds = 1;
    m_qqFolder.WriteFile("123456/msg.db", "old msg.db");
    const std::string msgMail = BackupMail("msg.db", "msg.db from message 2");
    ScriptPop3Login();
    m_peer.Expect("STAT").Send("+OK 2 3000\r\n").Expect("LIST").Send("+OK\r\n1 1500\r\n2 1500\r\n.\r\n");
    m_peer.Expect("TOP 2 0").Send(TaggedHeader("msg.db"));
    m_peer.Expect("TOP 1 0").Send("+OK\r\nSubject: hello\r\n\r\n.\r\n");
    const std::string reply = "+OK\r\n" + msgMail + ".\r\n";
    // The rest never comes: the peer stays silent until the test ends it.
    m_peer.Expect("RETR 2").Send(reply.substr(0, 200)).Pause(std::chrono::minutes(2));
    Run(0);

    EXPECT_EQ(Result(), 0);
    const std::string log = CopyLog();
    EXPECT_EQ(log.find("没有在邮箱中找到"), std::string::npos) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "old msg.db");
    EXPECT_FALSE(m_peer.SawQuit());
    EXPECT_EQ(m_peer.Lines().back(), "RETR 2"); // nothing after the stalled reply
}

TEST_F(CJobDialogueTest, ASizeAnnouncedBelowTheSettingCutsTheFileIntoVolumesWithinIt)
{
    CTrustTestCa trust; // required TLS: EHLO, where SIZE is announced
    g_dwDataSelect = kSelectMsgDb;
    // One mail of this file is about 137 KB: far below the setting, above what the server takes.
    m_qqFolder.WriteFile("123456/msg.db", RandomBytes(100000));
    const std::string secureEhlo = "250-mx.test\r\n250-SIZE 100000\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n";
    m_peer.Send("220 mx.test ESMTP\r\n").ExpectPrefix("EHLO ").Send("250-mx.test\r\n250-STARTTLS\r\n250 SIZE 100000\r\n");
    m_peer.Expect("STARTTLS").Send("220 go ahead\r\n").StartTls(ServerIdentity(ECertificate::Good));
    m_peer.ExpectPrefix("EHLO ").Send(secureEhlo);
    m_peer.Expect("AUTH LOGIN").Send("334 VXNlcm5hbWU6\r\n").Expect(B64("carol")).Send("334 UGFzc3dvcmQ6\r\n");
    m_peer.Expect(B64("carol-secret")).Send("235 ok\r\n");
    // Two volumes of the file and the closing one that names its digest.
    for (int volume = 1; volume <= 3; ++volume) {
        m_peer.ExpectPrefix("MAIL From: <carol@yunxia.test> SIZE=").Send("250 ok\r\n");
        m_peer.Expect("RCPT TO: <carol@yunxia.test>").Send("250 ok\r\n");
        m_peer.Expect("DATA").Send("354 go ahead\r\n").SkipUntil(".").Send("250 queued\r\n");
    }
    m_peer.Expect("QUIT").Send("221 bye\r\n");
    Run(1);

    EXPECT_EQ(Result(), 1) << CopyLog();
    std::vector<std::uint64_t> declared;
    for (const std::string& line : m_peer.Lines())
        if (line.starts_with("MAIL From: <carol@yunxia.test> SIZE="))
            declared.push_back(std::stoull(line.substr(line.find('=') + 1)));
    ASSERT_EQ(declared.size(), 3u);
    for (std::uint64_t size : declared)
        EXPECT_LE(size, 100000u);
    const std::vector<std::string> lines = m_peer.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Subject: tar123456 msg.db 3/3"), lines.end());
}

TEST_F(CJobDialogueTest, ABadCertificateFailsTheStepAndKeepsTheOldFile)
{
    CTrustTestCa trust; // required TLS from here on
    m_qqFolder.WriteFile("123456/msg.db", "old msg.db");
    g_dwDataSelect = kSelectMsgDb;
    {
        CScriptedPeer pop3;
        pop3.Send("+OK ready\r\n").Expect("CAPA").Send("+OK\r\nSTLS\r\n.\r\n").Expect("STLS").Send("+OK go\r\n");
        pop3.StartTls(ServerIdentity(ECertificate::Expired));
        ASSERT_TRUE(pop3.Start());
        g_strPOP3Server = pop3.Address();
        const SOperationSnapshot snapshot = TakeSnapshot();
        EXPECT_EQ(CQQDataJob(snapshot).Download(), 0);
        pop3.Finish();
        for (const auto& line : pop3.Lines())
            EXPECT_NE(line.rfind("USER", 0), 0u) << line;
    }
    {
        CScriptedPeer smtp;
        smtp.StartTls(ServerIdentity(ECertificate::OtherName));
        ASSERT_TRUE(smtp.Start());
        g_strSMTPServer = "smtps://" + smtp.Address();
        const SOperationSnapshot snapshot = TakeSnapshot();
        EXPECT_EQ(CQQDataJob(snapshot).Upload(), 0);
        smtp.Finish();
        EXPECT_TRUE(smtp.Lines().empty());
    }
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "old msg.db");
}

// Waits (bounded) until report shows bytes of file moving.
bool WaitForTransfer(const COperationReport& report, const std::string& file)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const SProgress progress = report.CurrentProgress();
        if (progress.m_strFile == file && progress.m_uDone > 0)
            return true;
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
}

TEST_F(CJobDialogueTest, TwoRunsAtOnceAndInTurnKeepTheirReportsApart)
{
    // Run A restores user.db and succeeds; run B restores msg.db from another server, which
    // hangs up mid-mail. Both are held mid-transfer at the same time.
    const std::string userMail = BackupMail("user.db", std::string(200000, 'u'));
    const std::vector<size_t> userEnds = QuarterEnds(userMail);
    ScriptPop3Login();
    ScriptHeldRetrieve(m_peer, userMail, userEnds);
    ASSERT_TRUE(m_peer.Start());

    const std::string msgMail = BackupMail("msg.db", std::string(200000, 'm'));
    const std::string msgSize = std::to_string(msgMail.size());
    CScriptedPeer other;
    other.Send("+OK ready\r\n").Expect("USER carol").Send("+OK\r\n").Expect("PASS carol-secret").Send("+OK\r\n");
    other.Expect("NOOP").Send("+OK\r\n").Expect("STAT").Send("+OK 1 " + msgSize + "\r\n");
    other.Expect("LIST").Send("+OK\r\n1 " + msgSize + "\r\n.\r\n").Expect("TOP 1 0").Send(TaggedHeader("msg.db"));
    other.Expect("RETR 1").Send("+OK\r\n" + msgMail.substr(0, QuarterEnds(msgMail)[0])).Hold().Close();
    ASSERT_TRUE(other.Start());

    g_bUpload = 0;
    g_dwDataSelect = kSelectUserDb;
    g_strPOP3Server = m_peer.Address();
    m_runner.Start();
    g_dwDataSelect = kSelectMsgDb;
    g_strPOP3Server = other.Address();
    COperationRunner runnerB;
    runnerB.Start();
    const COperationReport& b = runnerB.Report();

    ASSERT_TRUE(WaitForTransfer(m_runner.Report(), "user.db"));
    ASSERT_TRUE(WaitForTransfer(b, "msg.db"));
    EXPECT_EQ(CopyLog().find("聊天记录"), std::string::npos) << CopyLog();
    EXPECT_EQ(b.CopyLog().find("个人信息"), std::string::npos) << b.CopyLog();
    for (size_t i = 1; i < userEnds.size(); ++i)
        m_peer.Release();
    other.Release();
    JoinWithin(m_runner, std::chrono::seconds(30));
    JoinWithin(runnerB, std::chrono::seconds(30));
    EXPECT_TRUE(m_peer.Finish()) << m_peer.Failure();
    EXPECT_TRUE(other.Finish()) << other.Failure();

    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(WithDatesMasked(CopyLog()), RestoreLog(kConnecting + "成功！\r\n正在查找QQ资料   \r\n\r\n" +
                                    "采用个人信息的备份：DATE，单封邮件\r\n" + "正在接收个人信息" + kLeader +
                                    "成功！\r\n" + "正在保存个人信息" + kLeader + "成功！\r\n\r\n"));
    EXPECT_TRUE(Failures().empty());
    EXPECT_EQ(DoneFiles(), std::vector<std::string> { "user.db" });
    EXPECT_EQ(m_runner.Report().LastTransfer().m_strFile, "user.db");
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), std::string(200000, 'u'));

    EXPECT_TRUE(runnerB.IsFinished());
    EXPECT_EQ(runnerB.Result(), 0);
    EXPECT_NE(b.CopyLog().find("正在接收聊天记录" + kLeader + "失败！\r\n"), std::string::npos) << b.CopyLog();
    EXPECT_EQ(b.CopyLog().find("个人信息"), std::string::npos) << b.CopyLog();
    ASSERT_EQ(b.Failures().size(), 1u);
    EXPECT_EQ(b.Failures()[0].m_strFile, "msg.db");
    EXPECT_TRUE(b.DoneFiles().empty());
    EXPECT_EQ(b.LastTransfer().m_strFile, "msg.db");
    EXPECT_FALSE(IsFile(DataPath("msg.db")));

    // In turn: the next run of A starts from an empty report and leaves B's alone.
    const std::string logB = b.CopyLog();
    g_bUpload = 1;
    g_dwDataSelect = 0;
    m_runner.Start();
    JoinWithin(m_runner, std::chrono::seconds(30));
    EXPECT_EQ(CopyLog(), std::string(kLogHeader) + "QQ资料上传到 ：  carol@yunxia.test\r\n\r\n" + std::string(kLogEndLine));
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strReason, kNothingSelected);
    EXPECT_TRUE(DoneFiles().empty());
    EXPECT_TRUE(m_runner.Report().LastTransfer().m_strFile.empty());
    EXPECT_EQ(b.CopyLog(), logB);
    EXPECT_EQ(b.Failures().size(), 1u);
}

} // namespace
} // namespace yunxia::test
