#include "OpsFixture.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/OperationRunner.h"
#include "ops/RunnerWait.h"
#include "platform/SocketStartup.h"

#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

// A loopback listener on a free port that never says a word: a server that hangs.
class CSilentListener {
public:
    CSilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~CSilentListener() { ::close(m_fd); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // True once a client's connection is pending, within timeoutMs; the connection stays
    // unaccepted, so the client keeps waiting for a greeting.
    bool HasPendingClient(int timeoutMs)
    {
        pollfd entry { m_fd, POLLIN, 0 };
        return ::poll(&entry, 1, timeoutMs) == 1;
    }
    // True when a client has connected (the kernel completes the handshake without accept).
    bool WasConnected()
    {
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

const std::string kHeader(kLogHeader);
const std::string kEnd(kLogEndLine);

class COperationRunnerTest : public COpsTest {
protected:
    void SetUp() override
    {
        COpsTest::SetUp();
        g_strBackMailName = "alice@yunxia.test";
        g_strSMTPServer = m_server.Address();
        g_strPOP3Server = m_server.Address();
    }
    void TearDown() override
    {
        SetSocketLayerFailsForTest(false);
        COpsTest::TearDown();
    }
    // Runs one operation to its end with a bounded wait.
    void RunToEnd()
    {
        m_runner.Start();
        JoinWithin(m_runner, std::chrono::seconds(30));
        EXPECT_TRUE(m_runner.IsFinished());
    }

    CSilentListener m_server;
};

TEST_F(COperationRunnerTest, BackupOfNothingGivesOnlyTheRunnerLines)
{
    g_dwDataSelect = 0;
    g_bUpload = 1;
    RunToEnd();
    EXPECT_EQ(CopyLog(), kHeader + "QQ资料上传到 ：  alice@yunxia.test\r\n\r\n" + kEnd);
    // Nothing done is not a success.
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strFile, "");
    EXPECT_EQ(Failures()[0].m_strReason, kNothingSelected);
    EXPECT_FALSE(m_server.WasConnected());
}

TEST_F(COperationRunnerTest, MailThatCannotBeComposedFailsBeforeAnyConnection)
{
    // A line break in the mailbox would smuggle a header line in: composing refuses it.
    g_strBackMailName = "alice@yunxia.test\r\nBcc: mallory@evil.test";
    m_qqFolder.WriteFile("123456/user.db", "u");
    m_qqFolder.WriteFile("123456/msg.db", "m");
    g_dwDataSelect = 3;
    g_bUpload = 1;
    RunToEnd();
    EXPECT_EQ(CopyLog(), kHeader + "QQ资料上传到 ：  " + g_strBackMailName + "\r\n\r\n" + "正在处理个人信息" +
                             std::string(kProgressLeader) + "失败！\r\n" + kEnd);
    EXPECT_EQ(Result(), 0);
    EXPECT_FALSE(m_server.WasConnected());
}

TEST_F(COperationRunnerTest, SocketLayerFailingGivesOnlyTheRunnerLinesAndFailure)
{
    SetSocketLayerFailsForTest(true);
    g_dwDataSelect = 3;
    g_uUserQQ = 3000000000u;
    const std::string restoreLine = "QQ资料下载到 ：  " + m_qqFolder.Path() + "/-1294967296\r\n\r\n";
    for (int upload : { 1, 0 }) {
        SCOPED_TRACE(upload);
        g_bUpload = upload;
        RunToEnd();
        EXPECT_EQ(CopyLog(), kHeader + (upload ? "QQ资料上传到 ：  alice@yunxia.test\r\n\r\n" : restoreLine) + kEnd);
        EXPECT_EQ(Result(), 0);
    }
    EXPECT_FALSE(m_server.WasConnected());
}

TEST_F(COperationRunnerTest, AbortUnblocksAHangingServerAndNeverLooksFinished)
{
    // A finished run first, so that its end line is in the log when the next one starts.
    g_dwDataSelect = 0;
    RunToEnd();

    g_bUpload = 0;
    g_dwDataSelect = 3;
    m_runner.Start();
    EXPECT_FALSE(m_runner.IsFinished());
    // Wait (bounded) until the worker has connected and waits for the silent server's greeting;
    // the connecting line alone comes before the connection is made.
    ASSERT_TRUE(m_server.HasPendingClient(10000));

    m_runner.Abort();
    // Far less than the 20 s the POP3 reader would wait for a silent server.
    JoinWithin(m_runner, std::chrono::seconds(10));
    EXPECT_FALSE(m_runner.IsFinished());
    EXPECT_TRUE(m_server.WasConnected());
    EXPECT_TRUE(CopyLog().ends_with(kConnectingLine)) << CopyLog();
    EXPECT_EQ(Result(), 0);
}

TEST_F(COperationRunnerTest, TheProfileMayChangeWhileARunIsAbortedMidTransfer)
{
    // The worker reads only its snapshot: the UI thread may rewrite the profile at once (a
    // ThreadSanitizer build of this test shows any read of it from the worker).
    g_bUpload = 0;
    g_dwDataSelect = 3;
    g_strBackupPassphrase = "a passphrase";
    const std::string folder = PerNumberFolder();
    m_runner.Start();
    ASSERT_TRUE(m_server.HasPendingClient(10000));
    for (int i = 0; i < 1000; ++i) {
        g_strBackMailName = "someone" + std::to_string(i) + "@yunxia.test";
        g_strPOP3Server = "127.0.0.1:" + std::to_string(i);
        g_strQQPath = "/nowhere/" + std::to_string(i);
        g_uUserQQ = static_cast<std::uint32_t>(i);
        g_dwDataSelect = static_cast<std::uint32_t>(i);
        g_strBackupPassphrase.assign(static_cast<size_t>(i % 17), 'x');
    }
    m_runner.Abort();
    JoinWithin(m_runner, std::chrono::seconds(10));
    EXPECT_FALSE(m_runner.IsFinished());
    EXPECT_FALSE(m_runner.IsRunning());
    EXPECT_EQ(Result(), 0);
    // The log still names the folder of the snapshot, not the changed profile.
    EXPECT_NE(CopyLog().find("QQ资料下载到 ：  " + folder), std::string::npos) << CopyLog();
}

} // namespace
} // namespace yunxia::test

namespace yunxia::test {
namespace {

TEST(OperationLogWaitTest, WaitersWakeOnEveryChangeAndOnlyThen)
{
    COperationReport report;
    std::uint64_t seen = report.LogVersion();
    // Nothing changes: the wait runs out and reports the same version.
    EXPECT_EQ(report.WaitForLogChange(seen, std::chrono::milliseconds(20)), seen);
    std::thread writer([&report] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CThreadReportScope scope(&report);
        AppendLog("a line\r\n");
    });
    const std::uint64_t after = report.WaitForLogChange(seen, std::chrono::seconds(30));
    writer.join();
    EXPECT_NE(after, seen);
    EXPECT_EQ(report.CopyLog(), "a line\r\n");
    // A finished worker wakes waiters too, with or without an end line.
    COperationRunner runner;
    runner.Start();
    seen = runner.Report().LogVersion();
    while (!runner.IsFinished())
        seen = runner.Report().WaitForLogChange(seen, std::chrono::seconds(30));
    JoinWithin(runner, std::chrono::seconds(30));
    EXPECT_TRUE(HasEndMarker(runner.Report().CopyLog()));
}

} // namespace
} // namespace yunxia::test
