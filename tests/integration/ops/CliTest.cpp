/*
 * Starts yunxia-cli as a child process against the fixture's mail servers or a scripted peer, and
 * checks its exit status, its two output streams and the files and mails it leaves behind. Status
 * 0 stands for success, 1 for an operation that failed or was interrupted, 2 for a usage error
 * found before anything is sent. The helpers build argument lists without the command word, which
 * the tests put in front, and passwords travel only as environment entries. For a backup or
 * restore, stdout carries the log, while reasons and the progress line go to stderr.
 */
#include "OpsServerFixture.h"

#include "CliProcess.h"

#include "ops/OperationLog.h"
#include "ops/ProgressText.h"
#include "ops/QQDataJob.h"
#include "tools/HeldRetrieve.h"
#include "tools/ScriptedPeer.h"
#include "platform/FileSystem.h"
#include "platform/Settings.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

// A loopback port where nothing listens (bound, then freed).
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind lets the system pick a free one and getsockname reads back
    // which it was. The socket never listens, and closing it gives the port back. When one of the
    // calls fails, the result is 0.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The expected logs are built with CRLF, while the CLI prints LF only. Tests pass the expected
// text through here and add one LF for the line end that closes the program's output.
std::string WithoutCr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Adds command lines for number 123456 and the mailbox of kUser to the server fixture. Common
// holds the options that a backup and a restore share, With appends to a copy, and Backup and
// Restore add the server for their direction. None of the lists starts with a command: a test must
// insert it at the front before it runs the list.
class CCliTest : public COpsServerTest {
protected:
    // The argument is a whole option such as "--smtp=HOST:PORT", so the caller decides both the
    // direction and the protocol.
    std::vector<std::string> Common(const std::string& server) const
    {
        return { "--qq", "123456", "--qq-path", m_qqFolder.Path(), "--mailbox", MailboxAddress(kUser), server };
    }
    // The list is taken by value, so the caller's own list stays as it was and can be extended in
    // another way later.
    std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) const
    {
        args.insert(args.end(), more);
        return args;
    }
    // No --select is given here or in Restore, in which case the program handles both user.db and
    // msg.db.
    std::vector<std::string> Backup() const { return With(Common("--smtp=" + m_servers.smtp), {}); }
    std::vector<std::string> Restore() const { return With(Common("--pop3=" + m_servers.pop3), {}); }
    // A complete NAME=value entry. CCliProcess removes an inherited mailbox password from the
    // child's environment, so a run without this entry has none, whatever the shell that started
    // the tests has set.
    std::string Password() const { return "YUNXIA_MAILBOX_PASSWORD=" + MailboxPassword(kUser); }
    // Scripts and starts peer as a mailbox that hands out mail in held pieces (see
    // ScriptHeldRetrieve); returns the arguments of a restore of msg.db from it with the
    // progress line, none when the peer did not start.
    std::vector<std::string> HeldRestore(CScriptedPeer& peer, const std::string& mail, const std::vector<size_t>& ends) const
    {
        // The script is played in order and must match the client's commands one by one: greeting,
        // USER, PASS, NOOP, and only then the retrieval in pieces.
        peer.Send("+OK ready\r\n").Expect("USER " + kUser).Send("+OK\r\n");
        peer.Expect("PASS " + MailboxPassword(kUser)).Send("+OK logged in\r\n").Expect("NOOP").Send("+OK\r\n");
        ScriptHeldRetrieve(peer, mail, ends);
        // The peer's address is asked for only after a successful start. Callers assert that the
        // returned list is not empty before they start the program with it.
        if (!peer.Start())
            return {};
        auto args = With(Common("--pop3=" + peer.Address()), { "--select", "msg", "--yes", "--progress" });
        args.insert(args.begin(), "restore");
        return args;
    }
    // Looks for the right password and for the wrong one that the refused runs use, in both
    // streams, so the same check fits runs that succeed and runs that fail.
    static void ExpectNoSecret(const SCliRun& run)
    {
        for (const std::string& secret : { MailboxPassword(kUser), std::string("wrong-secret") }) {
            EXPECT_EQ(run.out.find(secret), std::string::npos);
            EXPECT_EQ(run.err.find(secret), std::string::npos);
        }
    }
};

TEST_F(CCliTest, BackupAndRestorePrintTheLogAndExitZero)
{
    WriteData("user.db", RandomBytes(1000, 6));
    WriteData("msg.db", RandomBytes(70000, 7));
    const std::string user = ReadWholeFile(DataPath("user.db"));
    const std::string msg = ReadWholeFile(DataPath("msg.db"));

    SCliRun backup = RunCli(With({ "backup" }, {}), {});
    EXPECT_EQ(backup.code, 2) << "no QQ number given";
    auto args = Backup();
    args.insert(args.begin(), "backup");
    backup = RunCli(args, { Password() });
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_EQ(backup.out, WithoutCr(BackupLog(SentBlock("个人信息") + SentBlock("聊天记录"))) + "\n");
    ExpectNoSecret(backup);
    // The mails may appear in the mailbox only after the backup has exited, so the restore has to
    // wait for both.
    ASSERT_TRUE(WaitForMessageCount(kUser, 2, std::chrono::seconds(30)));

    // The per-number folder exists: a restore needs --yes.
    args = Restore();
    args.insert(args.begin(), "restore");
    SCliRun refused = RunCli(args, { Password() });
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.out.empty());
    // Exactly one line end: the refusal is a single line, without the usage text after it.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    // One file is changed and the other removed, so the restore has to overwrite the first and
    // create the second.
    WriteData("user.db", "changed");
    RemoveFile(DataPath("msg.db"));
    args.push_back("--yes");
    SCliRun restore = RunCli(args, { Password() });
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(WithDatesMasked(restore.out), WithoutCr(RestoreLogOfBoth(PerNumberFolder(), restore.out)) + "\n");
    ExpectNoSecret(restore);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), user);
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), msg);

    // Into a fresh folder no --yes is needed.
    RemoveData();
    // rmdir refuses a folder that still holds something, so this also fails if RemoveData left a
    // file behind.
    ASSERT_TRUE(::rmdir(PerNumberFolder().c_str()) == 0);
    // Takes off the --yes, which must still be the last argument at this point.
    args.pop_back();
    restore = RunCli(args, { Password() });
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), msg);
}

TEST_F(CCliTest, AnIncrementalBackupReadsTheMailboxAndRestoresByteForByte)
{
    std::string msg = RandomBytes(300000, 8);
    WriteData("msg.db", msg);
    // Two servers are needed: the mails go out over SMTP, and the mailbox is read over POP3 to
    // learn what it already holds.
    auto args = With(Backup(), { "--pop3=" + m_servers.pop3, "--mode", "incremental", "--select", "msg" });
    args.insert(args.begin(), "backup");
    // Adds up the mails of both runs, because the wait below is for the total in the mailbox. How
    // many mails a run sends is read from its own output instead of being fixed here.
    size_t stored = 0;
    for (int day = 0; day < 2; ++day) {
        SCOPED_TRACE(day);
        SCliRun backup = RunCli(args, { Password() });
        EXPECT_EQ(backup.code, 0) << backup.err;
        ExpectNoSecret(backup);
        const std::optional<SSentSummary> sent = SentSummary(backup.out);
        ASSERT_TRUE(sent) << backup.out;
        stored += sent->mails;
        // The second run builds on what it finds in the mailbox, so the mails of the first must
        // have arrived before it starts.
        ASSERT_TRUE(WaitForMessageCount(kUser, stored, std::chrono::seconds(30)));
        if (day == 1) {
            // The limit is a tenth of the file's 300000 bytes, so a second run that sent the whole
            // file again would fail here.
            EXPECT_LT(sent->bytes, 30000u) << "one changed page and a snapshot";
        }
        // After the first run this puts 100 x's at offset 8192, which is the change the second run
        // has to send. After the second run it writes the same bytes again, so the content stays
        // what was last backed up.
        msg.replace(8192, 100, std::string(100, 'x'));
        WriteData("msg.db", msg);
    }
    auto restore = With(Restore(), { "--select", "msg", "--yes" });
    restore.insert(restore.begin(), "restore");
    SCliRun run = RunCli(restore, { Password() });
    EXPECT_EQ(run.code, 0) << run.err;
    // The bytes at this place are x's already, so this changes nothing: the expected content is
    // that of the second backup.
    msg.replace(8192, 100, std::string(100, 'x'));
    // Compared inside EXPECT_TRUE so that a failure prints the program's log and not two binary
    // strings of 300000 bytes.
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == std::string(msg)) << run.out;
    // The log names the second incremental backup, so the restore started from the newest state
    // and not from the first one.
    EXPECT_NE(run.out.find("增量备份，第 2 次"), std::string::npos) << run.out;
}

TEST_F(CCliTest, BackupAndRestoreOverImapNeedNoSmtp)
{
    ASSERT_FALSE(m_servers.imaps.empty());
    // The backups over IMAP go into a mail folder of their own. It is removed first so that the
    // count of two below is not raised by an earlier run, and again at the end of the test.
    RemoveMailFolder(kUser, "&TpFTI1kHTv0-");
    ::unsetenv("YUNXIA_MAIL_TLS"); // the program reads its settings at start
    ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
    // Only the password is passed here. The two changes to the environment above reach the program
    // anyway, because CCliProcess copies the environment of the test process.
    const std::vector<std::string> env = { Password() };
    WriteData("user.db", RandomBytes(500, 8));
    WriteData("msg.db", RandomBytes(9000, 9));
    const std::string msg = ReadWholeFile(DataPath("msg.db"));
    // Common and not Backup, since Backup would add --smtp and the point is that no SMTP server is
    // given.
    auto args = Common("--imap=" + m_servers.imaps);
    args.insert(args.begin(), "backup");
    SCliRun backup = RunCli(args, env);
    EXPECT_EQ(backup.code, 0) << backup.err;
    EXPECT_EQ(backup.out, WithoutCr(BackupLog(SentBlock("个人信息") + SentBlock("聊天记录"))) + "\n");
    EXPECT_EQ(StoredFolderMessages(kUser, "&TpFTI1kHTv0-").size(), 2u);

    RemoveFile(DataPath("msg.db"));
    args = With(Common("--imap=" + m_servers.imaps), { "--select", "msg", "--yes" });
    args.insert(args.begin(), "restore");
    SCliRun restore = RunCli(args, env);
    EXPECT_EQ(restore.code, 0) << restore.err;
    ExpectNoSecret(restore);
    EXPECT_TRUE(ReadWholeFile(DataPath("msg.db")) == msg);
    RemoveMailFolder(kUser, "&TpFTI1kHTv0-");
}

TEST_F(CCliTest, FailedOperationsExitOne)
{
    WriteData("user.db", "u");
    auto backup = Backup();
    backup.insert(backup.begin(), "backup");
    SCliRun run = RunCli(backup, { "YUNXIA_MAILBOX_PASSWORD=wrong-secret" });
    EXPECT_EQ(run.code, 1);
    // Only the end of the log is compared: the failure closes the open step, and the end line
    // follows at once.
    EXPECT_TRUE(run.out.ends_with("失败！\n======================本次操作结束========================\n")) << run.out;
    ExpectNoSecret(run);

    auto restore = Restore();
    restore.insert(restore.begin(), "restore");
    restore.push_back("--yes");
    run = RunCli(restore, { "YUNXIA_MAILBOX_PASSWORD=wrong-secret" });
    EXPECT_EQ(run.code, 1);
    // Unlike the backup's log above, a restore's log has an empty line between the failure and the
    // end line.
    EXPECT_TRUE(run.out.ends_with("失败！\n\n======================本次操作结束========================\n")) << run.out;
    ExpectNoSecret(run);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "u");

    // A failed restore of a number without a folder leaves none behind, so the next restore
    // needs no --yes.
    run = RunCli({ "restore", "--qq", "654321", "--mailbox", MailboxAddress(kUser), "--pop3", m_servers.pop3 },
                 { "YUNXIA_MAILBOX_PASSWORD=wrong-secret", "YUNXIA_QQ_PATH=" + m_qqFolder.Path() });
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(IsFolder(m_qqFolder.Path() + "/654321"));

    // A QQ folder that does not exist: the per-number folder cannot be made.
    run = RunCli({ "restore", "--qq", "123456", "--mailbox", MailboxAddress(kUser), "--pop3", m_servers.pop3 },
                 { Password(), "YUNXIA_QQ_PATH=" + m_qqFolder.Path() + "/missing" });
    // The folder that does not exist comes from YUNXIA_QQ_PATH here, and the restore ends with
    // status 1 and no log. The usage test below gives such a folder to a backup by --qq-path and
    // gets status 2.
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "yunxia-cli: 无法创建文件夹 " + m_qqFolder.Path() + "/missing/123456\n");
    EXPECT_TRUE(run.out.empty());
}

TEST_F(CCliTest, UsageErrorsExitTwoWithOneLineInChinese)
{
    const std::string path = m_qqFolder.Path();
    // An empty folder serves as the Wine prefix, so the search for the QQ folder finds no
    // registry, whatever is installed on the machine that runs the tests.
    CTempFolder wine;
    struct SCase {
        std::vector<std::string> args;
        std::string err; // after "yunxia-cli: "
        std::vector<std::string> env;
    };
    // One error is reported per run, so each case is otherwise complete up to the check it is
    // meant for. Few of them set a password, and yet they expect another message, which pins that
    // the password is looked for after those checks. 4294967296 is 2^32, one more than 32 unsigned
    // bits can hold, and must be refused instead of wrapping round to 0.
    const std::vector<SCase> cases = {
        { {}, "缺少命令（见 --help）", {} },
        { { "frobnicate" }, "未知的命令：frobnicate（见 --help）", {} },
        { { "backup", "--qq", "12a", "--qq-path", path, "--mailbox", "a@b" }, "--qq 须是QQ号码（只含数字）：12a", {} },
        { { "backup", "--qq", "-5", "--qq-path", path, "--mailbox", "a@b" }, "--qq 须是QQ号码（只含数字）：-5", {} },
        { { "backup", "--qq", "4294967296", "--qq-path", path, "--mailbox", "a@b" }, "--qq 须是QQ号码（只含数字）：4294967296", {} },
        { { "backup", "--qq-path", path, "--mailbox", "a@b" }, "需要 --qq N（QQ号码）", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--select", "all" },
          "--select 须是 user,msg、user、msg 或 none：all", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--select", "" },
          "--select 须是 user,msg、user、msg 或 none：", {} },
        { { "backup", "--qq", "123456", "--qq-path", path + "/missing", "--mailbox", "a@b" }, "--qq-path 不是文件夹：" + path + "/missing", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--smtp", "x" }, "未知的选项：--smtp", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--mode", "daily" },
          "--mode 须是 incremental 或 whole：daily", {} },
        // An incremental backup reads the mailbox first: it needs the receive server.
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--mode", "incremental" },
          "增量备份要先读取邮箱：请用 --pop3 SERVER、--imap SERVER 或 --login（或 --mode whole）", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b" },
          "增量备份要先读取邮箱：请用 --pop3 SERVER、--imap SERVER 或 --login（或 --mode whole）", { "YUNXIA_BACKUP_MODE=incremental" } },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--password", "x" }, "未知的选项：--password", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "stray" }, "多余的参数：stray", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox" }, "--mailbox 需要一个值", {} },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--progress", "--quiet" },
          "--progress 和 --quiet 不能同时使用", {} },
        { { "backup", "--qq", "123456", "--qq-path", path }, "不用 --login 时需要 --mailbox ADDR", {} },
        // No folder given and none in the Wine registry: the message names the file it read.
        { { "backup", "--qq", "123456", "--mailbox", "a@b" },
          "没有找到QQ文件夹（查找的是 " + wine.Path() + "/system.reg）：请用 --qq-path DIR 或设置 YUNXIA_QQ_PATH",
          { "WINEPREFIX=" + wine.Path() } },
        // Without a terminal and without the variable there is nobody to ask.
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b" },
          "没有邮箱密码：请设置 YUNXIA_MAILBOX_PASSWORD 或在终端中运行", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b" },
          "文件夹 " + PerNumberFolder() + " 已经存在：用 --yes 覆盖其中的文件", {} },
        { { "clear", "--qq", "123456", "--qq-path", path }, "clear 会删除文件：请用 --yes 确认", {} },
        // Choosing a backup, and the policy of forget, before anything is sent.
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--yes", "--snapshot", "7d6d5b0" },
          "--snapshot 须是 snapshots 列出的编号（8 位十六进制）：7d6d5b0", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--yes", "--snapshot", "7d6d5b01,", },
          "--snapshot 须是 snapshots 列出的编号（8 位十六进制）：7d6d5b01,", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--yes", "--before", "2026-12-05T12:00" },
          "--before 须是 YYYY-MM-DD 或 'YYYY-MM-DD HH:MM'：2026-12-05T12:00", {} },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b", "--yes", "--before", "2026-12-05", "--snapshot",
            "7d6d5b01" },
          "--snapshot 和 --before 不能同时使用", {} },
        { { "forget", "--qq", "123456", "--mailbox", "a@b" },
          "没有保留规则：请给出 --keep-last、--keep-daily、--keep-weekly 或 --keep-monthly", {} },
        { { "forget", "--qq", "123456", "--mailbox", "a@b", "--keep-daily", "-1" }, "--keep-daily 须是一个数目：-1", {} },
        { { "snapshots", "--qq", "123456" }, "不用 --login 时需要 --mailbox ADDR", {} },
        { { "check", "--qq", "123456", "--mailbox", "a@b" }, "没有邮箱密码：请设置 YUNXIA_MAILBOX_PASSWORD 或在终端中运行", {} },
    };
    for (const SCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        SCliRun run = RunCli(c.args, c.env);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        // The whole of stderr is compared, so a second line or an appended usage text would fail.
        EXPECT_EQ(run.err, "yunxia-cli: " + c.err + "\n");
    }
    // The cases include a clear without --yes, so the number's folder must still be there, and
    // none of the backups may have sent a mail.
    EXPECT_TRUE(IsFolder(PerNumberFolder()));
    EXPECT_EQ(StoredMessages(kUser).size(), 0u);
}

TEST_F(CCliTest, ABadServerIsAUsageErrorThatNamesTheField)
{
    // With every secret at hand, only the server check stands between these and a connection.
    const std::vector<std::string> env = { "YUNXIA_MAILBOX_PASSWORD=pw", "YUNXIA_ACCOUNT_PASSWORD=pw" };
    const std::string path = m_qqFolder.Path();
    struct SCase {
        std::vector<std::string> args;
        std::string err;
    };
    // 65536 is one above the highest port. In the case with a line break in the server name, the
    // message must show it as the visible characters \r\n, or it would no longer be a single line.
    const SCase cases[] = {
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--smtp", "smtp.163.com:65536" },
          "--smtp: 发信服务器“smtp.163.com:65536”无效：端口须是 1 到 65535 之间的数" },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--smtp", "" },
          "--smtp: 发信服务器“”无效：没有服务器名称" },
        { { "backup", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--smtp", "mx\r\nRCPT" },
          "--smtp: 发信服务器“mx\\r\\nRCPT”无效：含有不允许的字符“\\r”" },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--yes", "--pop3", "smtps://x" },
          "--pop3: 收信服务器“smtps://x”无效：收信服务器须用 pop3://、pop3s://、imap:// 或 imaps://" },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--yes", "--imap", "pop3s://x" },
          "--imap: 须用 imap://、imaps:// 或不带协议的服务器：pop3s://x" },
        { { "restore", "--qq", "123456", "--qq-path", path, "--mailbox", "a@b.c", "--yes", "--imap", "x", "--pop3", "y" },
          "--imap 和 --pop3 不能同时使用" },
        { { "register", "--qq", "123456", "--mail", "me@b.c", "--mailbox", "a@b.c", "--smtp", "", "--pop3",
              "pop.163.com:110:1" },
          "--pop3: 收信服务器“pop.163.com:110:1”无效：冒号太多：主机名后只能有一个端口，IPv6 地址须写在方括号里" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.err);
        SCliRun run = RunCli(c.args, env);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "yunxia-cli: " + c.err + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(StoredMessages(kUser).size(), 0u);
}

TEST_F(CCliTest, HelpForEveryCommand)
{
    for (const std::string command : { "backup", "restore", "login", "register", "clear", "snapshots", "forget", "check" }) {
        SCOPED_TRACE(command);
        SCliRun run = RunCli({ command, "--help" });
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.out.starts_with("usage: yunxia-cli " + command)) << run.out;
    }
    // The usage lines name every option the command's help explains.
    for (const std::string command : { "backup", "restore", "login", "register", "clear", "snapshots", "forget", "check" }) {
        SCOPED_TRACE(command);
        const std::string help = RunCli({ command, "--help" }).out;
        // Collects the usage block: the first line and the lines after it that start with a blank.
        // The loop stops at the first line that starts otherwise, an empty one included, so the
        // explanations further down are not taken for usage.
        std::string usage;
        size_t at = 0;
        for (size_t end; (end = help.find('\n', at)) != std::string::npos && (at == 0 || help[at] == ' '); at = end + 1)
            usage += help.substr(at, end - at);
        // An explained option is a line that starts with two blanks and "--". Adding 3 skips the
        // line end and both blanks, and the name runs to the next blank: "\n  --qq N" gives
        // "--qq".
        for (size_t option = help.find("\n  --"); option != std::string::npos; option = help.find("\n  --", option + 1)) {
            const std::string name = help.substr(option + 3, help.find(' ', option + 3) - option - 3);
            EXPECT_NE(usage.find(name), std::string::npos) << name << " missing from: " << usage;
        }
    }
    SCliRun run = RunCli({ "--help" });
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("restore"), std::string::npos);
    // Every server form the sessions take is shown where the server is asked for.
    const std::string backup = RunCli({ "backup", "--help" }).out;
    const std::string restore = RunCli({ "restore", "--help" }).out;
    // The help for backup must show the sending forms, and the help for restore below the
    // receiving ones.
    for (const std::string form : { "HOST[:PORT]", "smtp://HOST[:PORT]", "smtps://HOST[:PORT]", "[ADDR]:PORT" })
        EXPECT_NE(backup.find(form), std::string::npos) << form;
    for (const std::string form : { "HOST[:PORT]", "pop3://HOST[:PORT]", "pop3s://HOST[:PORT]", "[ADDR]:PORT" })
        EXPECT_NE(restore.find(form), std::string::npos) << form;
}

TEST_F(CCliTest, FailuresSayWhyOnStderr)
{
    WriteData("user.db", "u");
    struct SCase {
        const char* name;
        std::string command;
        std::vector<std::string> args;
        std::string password;
        // The stderr lines; one ending in ": " stands for itself followed by a reason.
        std::vector<std::string> err;
    };
    // Stands for a server that cannot be reached: nothing listens on the port, so the connection
    // is refused at once and the test does not wait for a timeout.
    const std::string nobody = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // The order matters, as all cases share one mailbox and one folder. The restore finds the
    // mailbox empty only because both backups before it fail without sending, and the backup that
    // does send user.db comes last.
    const std::vector<SCase> cases = {
        { "refused login", "backup", With(Common("--smtp=" + m_servers.smtp), { "--select", "user" }), "YUNXIA_MAILBOX_PASSWORD=wrong-secret",
          { "yunxia-cli: backup: user.db: " } },
        { "unreachable server", "backup", With(Common("--smtp=" + nobody), { "--select", "user" }), Password(),
          { "yunxia-cli: backup: user.db: " } },
        // Nothing to restore is no success: a reason per wanted file, the folder untouched.
        { "empty mailbox", "restore", With(Common("--pop3=" + m_servers.pop3), { "--yes" }), Password(),
          { "yunxia-cli: restore: user.db: 邮箱中没有这个文件的备份", "yunxia-cli: restore: msg.db: 邮箱中没有这个文件的备份" } },
        // The file that is there is still backed up; the missing one fails the run.
        { "missing file", "backup", Common("--smtp=" + m_servers.smtp), Password(), { "yunxia-cli: backup: msg.db: 没有找到 " + DataPath("msg.db") } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.begin(), c.command);
        SCliRun run = RunCli(args, { c.password });
        EXPECT_EQ(run.code, 1);
        // stdout keeps exactly the log; the reasons go to stderr, one line each.
        EXPECT_TRUE(run.out.ends_with(std::string(kLogEndLine) + "\n")) << run.out;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line unless asked: " << run.err;
        std::vector<std::string> lines;
        // Splits stderr into its lines without their line ends. Text after the last line end would
        // be lost here, which is why the check that follows asks for a line end at the very end.
        for (size_t from = 0, end; (end = run.err.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(run.err.substr(from, end - from));
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
        // An ASSERT, because the loop below uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.err.size()) << run.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The reason after such a beginning is not fixed by the test, so only its presence is
            // checked: the line must be longer than the expected beginning.
            if (c.err[i].ends_with(": "))
                EXPECT_TRUE(lines[i].starts_with(c.err[i]) && lines[i].size() > c.err[i].size()) << lines[i];
            else
                EXPECT_EQ(lines[i], c.err[i]);
        }
        ExpectNoSecret(run);
    }
    // The missing file's run backed up the one that was there.
    ASSERT_TRUE(WaitForMessageCount(kUser, 1, std::chrono::seconds(30)));
    EXPECT_NE(StoredMessages(kUser).at(0).find("filename=user.db"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "u");
    // The restore that found no backup must not have created the file either.
    EXPECT_FALSE(IsFile(DataPath("msg.db")));
}

// A size as a progress line shows it ("48.8 kB"), in bytes; -1 when it is none.
double ShownBytes(const std::string& text)
{
    // atof reads the number at the start and stops at the unit, so "48.8 kB" gives 48.8 and then
    // 48800. Units are decimal, and the blank before each is part of the test, which keeps "kB"
    // from matching " B".
    const double number = std::atof(text.c_str());
    if (text.ends_with(" kB"))
        return number * 1000;
    if (text.ends_with(" MB"))
        return number * 1000 * 1000;
    return text.ends_with(" B") ? number : -1;
}

// The bytes done that a progress line shows ("正在下载 msg.db：48.8 kB / ..."), -1 for another line.
double ShownDone(const std::string& line, const std::string& leader)
{
    // The -1 lies below any real amount, so a loop that waits for an amount to be reached also
    // goes on waiting while the progress line has not appeared yet.
    if (!line.starts_with(leader))
        return -1;
    const size_t slash = line.find(" / ", leader.size());
    if (slash == std::string::npos)
        return -1;
    return ShownBytes(line.substr(leader.size(), slash - leader.size()));
}

// The total it shows, -1 for none.
double ShownTotal(const std::string& line)
{
    const size_t slash = line.find(" / ");
    if (slash == std::string::npos)
        return -1;
    // The total ends at the next "，" when the line goes on, or else at the end of the line. The 3
    // below is the length of " / ".
    const size_t end = line.find("，", slash);
    return ShownBytes(line.substr(slash + 3, end == std::string::npos ? std::string::npos : end - slash - 3));
}

// What a progress stream shows now: the text after its last carriage return or line end.
std::string LastSegment(std::string err)
{
    // A final line end is removed first, as it would otherwise leave an empty segment after it.
    // Both "a\rb" from a running program and "a\rb\n" from a finished one give "b".
    if (err.ends_with("\n"))
        err.pop_back();
    const size_t cut = err.find_last_of("\r\n");
    return cut == std::string::npos ? err : err.substr(cut + 1);
}

TEST_F(CCliTest, ProgressLineGrowsOnStderrWhileStdoutKeepsTheLog)
{
    // A POP3 server that hands out the backup mail in four pieces, each only once the test has
    // seen the one before on the progress line.
    const std::string bytes = RandomBytes(300000, 11);
    const std::string mail = ComposeBackupMail(FileTag(123456, "msg.db"), "msg.db", bytes);
    // A POP3 reply ends with a dot on a line of its own, which needs the mail before it to end in
    // a line end.
    ASSERT_TRUE(mail.ends_with("\r\n"));
    const std::vector<size_t> ends = QuarterEnds(mail);
    CScriptedPeer peer;
    const std::vector<std::string> args = HeldRestore(peer, mail, ends);
    ASSERT_FALSE(args.empty());
    CCliProcess cli(args, { Password() });
    const std::string leader = "正在下载 msg.db：";
    std::vector<std::string> shown;
    // Test and peer move in step: wait until the line shows this piece, check it, then let the
    // next one go. Without the hold, several pieces could pass between two looks at stderr and
    // their states would be missed.
    for (size_t end : ends) {
        // Bounded: the line catches up with the bytes sent so far, counted as the file's
        // (one decimal of kB apart).
        const double sent = double(FileBytesOfMail(end));
        // The offsets in ends count bytes of the encoded mail, whereas the line counts bytes of
        // the file. sent is already converted, so the two can be compared.
        std::string line;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The assignment inside the condition keeps the last line read for the checks below. When
        // the time runs out the loop just ends, and those checks then fail and print that line.
        while (ShownDone(line = LastSegment(cli.Err()), leader) < sent - 128 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // With one decimal of kB, 75432 bytes appear as 75.4 kB and are read back as 75400. The
        // margin of 128 on both sides covers such rounding but no missing piece.
        const double done = ShownDone(line, leader);
        EXPECT_GE(done, sent - 128) << line;
        EXPECT_LE(done, sent + 128) << line;
        // The total is the file's size as the user knows it, not the mail's.
        EXPECT_NEAR(ShownTotal(line), double(bytes.size()), 1000) << line;
        // Kept for the check at the end that each state shows more than the one before.
        shown.push_back(line);
        peer.Release();
    }
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), bytes);

    // One line for the file, rewritten in place: carriage returns between its states, one
    // line end after the last, which shows the whole mail.
    const std::string err = cli.Err();
    // A line end in stderr would also come from a reason or a second progress line, so exactly one
    // shows that there was neither.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Four states were seen, which takes at least three carriage returns between them. The program
    // may redraw the line more often, so there is no upper limit.
    EXPECT_GE(std::count(err.begin(), err.end(), '\r'), 3) << err;
    // At the end, done and total are both reckoned from the full length of the mail, so the same
    // text has to appear on both sides of the slash.
    const std::string whole = FormatBytes(FileBytesOfMail(mail.size()));
    EXPECT_TRUE(LastSegment(err).starts_with(leader + whole + " / " + whole)) << err;
    EXPECT_EQ(LastSegment(err).find("约"), std::string::npos) << "a finished line has no time left: " << err;
    EXPECT_TRUE(err.ends_with("\n"));
    // This is the text of a step line of the log, which belongs to stdout alone.
    EXPECT_EQ(err.find("正在接收"), std::string::npos) << err;
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(ShownDone(shown[i - 1], leader), ShownDone(shown[i], leader));
    // stdout is exactly the log, as without the progress line.
    EXPECT_EQ(WithDatesMasked(cli.Out()), WithoutCr(RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录"))) + "\n");
}

TEST_F(CCliTest, OnOneStreamTheProgressLineNeverLandsInsideALogLine)
{
    const std::string bytes = RandomBytes(300000, 12);
    const std::string mail = ComposeBackupMail(FileTag(123456, "msg.db"), "msg.db", bytes);
    const std::vector<size_t> ends = QuarterEnds(mail);
    CScriptedPeer peer;
    const std::vector<std::string> args = HeldRestore(peer, mail, ends);
    ASSERT_FALSE(args.empty());
    // The last argument sends stderr into the file of stdout. Both share one file position, so
    // Out() holds the text of the two streams in the order in which it was written.
    CCliProcess cli(args, { Password() }, true);
    // The progress line is drawn while the step line "正在接收聊天记录 …" waits for its end.
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Only the first round really waits. Once the progress line has been in the file it is
        // found again at once, and the later rounds just release the next piece.
        while (cli.Out().find("正在下载 msg.db：") == std::string::npos && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // One release fewer than there are pieces: four pieces have three gaps between them.
        peer.Release();
    }
    EXPECT_EQ(cli.Wait(), 0) << cli.Out();
    EXPECT_TRUE(peer.Finish()) << peer.Failure();
    const std::string out = WithDatesMasked(cli.Out());
    ASSERT_NE(out.find("正在下载 msg.db："), std::string::npos) << out;

    // Every log line is there whole, on a line of its own, and in order.
    std::vector<std::string> segments;
    // Cuts at carriage returns as well as at line ends, so each state of the progress line becomes
    // a segment of its own. A log line with progress text inside it would then equal no segment.
    for (size_t from = 0, end; from < out.size(); from = end + 1) {
        end = out.find_first_of("\r\n", from);
        if (end == std::string::npos)
            end = out.size();
        segments.push_back(out.substr(from, end - from));
    }
    const std::string log = WithoutCr(RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录")));
    // The search for each log line starts where the one before was found and never goes back,
    // which is what checks the order.
    auto next = segments.begin();
    // The second half of the condition takes in a last line without a line end: end is then set to
    // the length of the log, and from lies beyond it on the next round, which stops the loop.
    for (size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos || from < log.size(); from = end + 1) {
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(from, end - from);
        // An empty line has no text that progress output could break up, and an empty segment
        // between any two line marks would match it.
        if (line.empty())
            continue;
        next = std::find(next, segments.end(), line);
        ASSERT_NE(next, segments.end()) << line << "\n" << out;
    }
}

TEST_F(CCliTest, AnInterruptedRestoreEndsWithExitOneAndTheOldFiles)
{
    // The LIST reply ends in a megabyte of blanks (once minutes of parsing that no signal could
    // stop); the signal comes while the client waits for the first TOP reply.
    for (int signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signal);
        // Written anew for each signal, so the comparison at the end does not depend on what the
        // round before left.
        WriteData("user.db", "old user.db");
        WriteData("msg.db", "old msg.db");
        CScriptedPeer peer;
        peer.Send("+OK ready\r\n").Expect("USER " + kUser).Send("+OK\r\n");
        peer.Expect("PASS " + MailboxPassword(kUser)).Send("+OK logged in\r\n").Expect("NOOP").Send("+OK\r\n");
        // Three messages are announced. The restore begins with the newest, so its first request
        // for headers is TOP 3 0.
        peer.Expect("STAT").Send("+OK 3 300\r\n").Expect("LIST");
        peer.Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n" + std::string(1 << 20, ' ') + "\r\n.\r\n");
        // The peer takes the command and then stays silent for a minute, so the program is waiting
        // for a reply when the signal reaches it.
        peer.Expect("TOP 3 0").Pause(CScriptedPeer::Ms(60000));
        ASSERT_TRUE(peer.Start());

        auto args = With(Common("--pop3=" + peer.Address()), { "--yes" });
        args.insert(args.begin(), "restore");
        CCliProcess cli(args, { Password() });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto lines = peer.Lines();
        // The signal may be sent only after TOP 3 0 has reached the peer. That command shows that
        // the long LIST reply has been read, while an earlier signal would meet the program in
        // another state.
        while (std::find(lines.begin(), lines.end(), "TOP 3 0") == lines.end() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lines = peer.Lines();
        }
        EXPECT_NE(std::find(lines.begin(), lines.end(), "TOP 3 0"), lines.end());
        const auto signalled = std::chrono::steady_clock::now();
        cli.Signal(signal);
        // Status 1 means that the program dealt with the signal and ended as a failed operation. A
        // program killed by the signal would not give 1.
        EXPECT_EQ(cli.Wait(), 1) << cli.Err();
        // The time is printed for whoever reads the test output; no limit is checked against it.
        std::printf("exit %.3f s after the signal\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
        EXPECT_NE(cli.Err().find("这次操作被您强行中止！"), std::string::npos) << cli.Err();
        EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "old user.db");
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "old msg.db");
        EXPECT_EQ(DataFiles(), std::vector<std::string>({ "msg.db", "user.db" }));
        // The result is not checked, as the client goes away while the script is still in its
        // pause.
        peer.Finish();
    }
}

TEST_F(CCliTest, RegisterAppliesTheSignUpChecksAndSendsNothing)
{
    CTempFolder data;
    const std::string home = "XDG_DATA_HOME=" + data.Path();
    struct SCase {
        std::string qq, mail, mailbox, password, message;
    };
    // In the fourth case both addresses lack a dot after the @, and the message about the user's
    // own address is expected, so that one is checked before the backup mailbox. The last case has
    // only the mailbox wrong and gets the other message.
    const std::vector<SCase> cases = {
        { "0", "me@example.test", "b@example.test", "pw", "QQ号不能为0！" },
        { "1000", "me@example.test", "b@example.test", "pw", "公共帐号你也想注册？！^_^" },
        { "123456", "me@example.test", "b@example.test", "", "密码不能为空！" },
        { "123456", "me@example", "b@example", "pw", "请正确填写您的邮箱地址" },
        { "123456", "me.example", "b@example.test", "pw", "请正确填写您的邮箱地址" },
        { "123456", "me@example.test", "b@example", "pw", "请正确填写您的备份邮箱地址" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.message);
        SCliRun run = RunCli({ "register", "--qq", c.qq, "--mail", c.mail, "--mailbox", c.mailbox },
                             { home, "YUNXIA_ACCOUNT_URL=embedded:", "YUNXIA_ACCOUNT_PASSWORD=" + c.password, Password() });
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "yunxia-cli: " + c.message + "\n");
        EXPECT_TRUE(run.out.empty());
    }
    // Nothing was sent: not even the account database was made.
    EXPECT_TRUE(ListFiles(data.Path()).empty());
    // ListFiles gives files and no folders, so an empty folder made for the account database has
    // to be looked for separately.
    EXPECT_FALSE(IsFolder(data.Path() + "/yunxia"));
}

TEST_F(CCliTest, VersionAndSettingsInTheHelp)
{
    SCliRun run = RunCli({ "--version" });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, std::string("yunxia-cli ") + YUNXIA_VERSION + "\n");
    run = RunCli({ "--help" });
    // The whole text that the settings code produces must be in the help, so the two cannot drift
    // apart when a setting is added or changed.
    EXPECT_NE(run.out.find(settings::HelpText(settings::kClient)), std::string::npos) << run.out;
    for (const char* variable : { "YUNXIA_ACCOUNT_PASSWORD", "YUNXIA_MAILBOX_PASSWORD", "YUNXIA_BACKUP_PASSPHRASE", "SSL_CERT_FILE" })
        EXPECT_NE(run.out.find(variable), std::string::npos) << variable;
}

TEST_F(CCliTest, AMalformedSettingIsAUsageErrorBeforeAnythingIsDone)
{
    // Everything else at hand: without the setting's check this backup would run.
    const struct {
        const char* setting;
        const char* err;
    } cases[] = {
        { "YUNXIA_MAIL_SIZE_LIMIT=20MB", "malformed setting YUNXIA_MAIL_SIZE_LIMIT=20MB (accepted: 0 or more)" },
        { "YUNXIA_MAIL_TLS=requried", "malformed setting YUNXIA_MAIL_TLS=requried (accepted: required | off)" },
        { "YUNXIA_POP3_TIMEOUT=-3", "malformed setting YUNXIA_POP3_TIMEOUT=-3 (accepted: 1..3600)" },
    };
    // A file to back up, a password and a server are all given, so the mailbox stays empty at the
    // end only if the setting stops the run.
    WriteData("user.db", RandomBytes(1000, 8));
    auto args = Backup();
    args.insert(args.begin(), "backup");
    // A misspelled word such as "requried" has to end the run. Going on with some default would
    // quietly ignore what the user asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // An entry given here replaces an inherited one of the same name, so the malformed value
        // reaches the program even if the test process has set that variable itself.
        SCliRun run = RunCli(args, { Password(), c.setting });
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, std::string("yunxia-cli: ") + c.err + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // The help still answers: it is where the accepted forms are listed.
    EXPECT_EQ(RunCli({ "--help" }, { "YUNXIA_MAIL_TLS=requried" }).code, 0);
    EXPECT_EQ(StoredMessages(kUser).size(), 0u);
}

TEST_F(CCliTest, SealNeedsAPassphrase)
{
    // No terminal and no variable: a usage error before anything is sent.
    auto args = With(Common("--smtp=" + m_servers.smtp), { "--seal" });
    args.insert(args.begin(), "backup");
    SCliRun run = RunCli(args, { Password() });
    EXPECT_EQ(run.code, 2);
    // The message must name the variable, as this is how a user without a terminal can supply the
    // passphrase.
    EXPECT_NE(run.err.find("YUNXIA_BACKUP_PASSPHRASE"), std::string::npos) << run.err;
    run = RunCli(args, { Password(), "YUNXIA_BACKUP_PASSPHRASE=" });
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(StoredMessages(kUser).size(), 0u);
}

TEST_F(CCliTest, ClearDeletesTheFilesOfTheNumber)
{
    WriteData("user.db", "u");
    WriteData("msg.db", "m");
    // A folder inside the number's folder, there to show that clear removes files and leaves
    // folders alone.
    ASSERT_TRUE(MakeFolder(DataPath("Image")));
    SCliRun run = RunCli({ "clear", "--qq", "123456", "--qq-path", m_qqFolder.Path(), "--yes" });
    EXPECT_EQ(run.code, 0) << run.err;
    // The confirmation is expected on stderr, not on stdout.
    EXPECT_NE(run.err.find("已经成功删除。"), std::string::npos) << run.err;
    EXPECT_TRUE(ListFiles(PerNumberFolder()).empty());
    EXPECT_TRUE(IsFolder(DataPath("Image")));
}

} // namespace
} // namespace yunxia::test

namespace yunxia::test {
namespace {

TEST_F(CCliTest, AccountCommandsAndLoginForOperations)
{
    // The embedded account service keeps its database under XDG_DATA_HOME.
    CTempFolder data;
    // The same folder is handed to every run of this test, because each is a new process and finds
    // the account made by register only through the database stored there.
    const std::string home = "XDG_DATA_HOME=" + data.Path();
    const std::string embedded = "YUNXIA_ACCOUNT_URL=embedded:";
    // This password opens the account. The mailbox password is a second one, which register stores
    // in the account and --login later takes from it.
    const std::string account = "YUNXIA_ACCOUNT_PASSWORD=acct-secret-1";
    SCliRun run = RunCli({ "register", "--qq", "123456", "--mail", "me@example.test", "--mailbox", MailboxAddress(kUser),
                           "--smtp", m_servers.smtp, "--pop3", m_servers.pop3, "--select", "msg" },
                         { home, embedded, account, Password() });
    // All that follows depends on this account, so the test stops here if it was not made.
    ASSERT_EQ(run.code, 0) << run.err;

    run = RunCli({ "login", "--qq", "123456" }, { home, embedded, account });
    EXPECT_EQ(run.code, 0) << run.err;
    // The sign-up dialog's labels, never variable names.
    EXPECT_NE(run.out.find("您的密码：***\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("邮箱密码：***\n"), std::string::npos);
    EXPECT_NE(run.out.find("备份邮箱：" + MailboxAddress(kUser) + "\n"), std::string::npos);
    EXPECT_NE(run.out.find("上传/下载数据：聊天记录\n"), std::string::npos);
    EXPECT_EQ(run.out.find("g_"), std::string::npos);
    for (const std::string& secret : { std::string("acct-secret-1"), MailboxPassword(kUser) }) {
        EXPECT_EQ(run.out.find(secret), std::string::npos);
        EXPECT_EQ(run.err.find(secret), std::string::npos);
    }
    run = RunCli({ "login", "--qq", "123456" }, { home, embedded, "YUNXIA_ACCOUNT_PASSWORD=wrong-secret" });
    // A refused account password is a failed operation and not a usage error, hence 1 and not 2.
    EXPECT_EQ(run.code, 1);
    // The refusal and the CLI's own line in one language.
    EXPECT_EQ(run.err, "QQ号码还没有注册或者密码错误！\nyunxia-cli: 登录没有成功\n");

    // --login takes mailbox, servers, selection and the mailbox password from the account.
    WriteData("msg.db", "chat records");
    WriteData("user.db", "not selected");
    // No mailbox, server, selection or mailbox password is passed, so this run can succeed only
    // with what register stored. The log is expected to have the block of msg.db alone, as the
    // account selects only that file.
    run = RunCli({ "backup", "--login", "--qq", "123456", "--qq-path", m_qqFolder.Path() }, { home, embedded, account });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, WithoutCr(BackupLog(SentBlock("聊天记录"))) + "\n");
    ASSERT_TRUE(WaitForMessageCount(kUser, 1, std::chrono::seconds(30)));
    WriteData("msg.db", "changed");
    // The missing --yes is found before the account password is even looked for.
    run = RunCli({ "restore", "--login", "--qq", "123456", "--qq-path", m_qqFolder.Path() }, { home, embedded });
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "changed");
    // The same command as before with --yes and the account password added, so the refusal above
    // was due to no other argument.
    run = RunCli({ "restore", "--login", "--qq", "123456", "--qq-path", m_qqFolder.Path(), "--yes" }, { home, embedded, account });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "chat records");
    // user.db was neither backed up nor selected, so the restore must leave it as it was written.
    EXPECT_EQ(ReadWholeFile(DataPath("user.db")), "not selected");
}

} // namespace
} // namespace yunxia::test

namespace yunxia::test {
namespace {

// Every byte of every file below folder, one text (the account store with its -wal and -shm).
std::string FilesBelow(const std::string& folder)
{
    // The files directly in folder are read first, because the iterator below visits what lies
    // under folder but not folder itself. The contents are joined without names or separators,
    // which is enough to search them for a phrase.
    std::string all;
    for (const std::string& name : ListFiles(folder))
        all += ReadWholeFile(JoinPath(folder, name));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_directory())
            for (const std::string& name : ListFiles(entry.path().string()))
                all += ReadWholeFile(JoinPath(entry.path().string(), name));
    return all;
}

using CCliSealTest = CCliTest;

TEST_F(CCliSealTest, TheBackupPassphraseReachesNeitherTheAccountStoreNorTheServersNorTheLog)
{
    CTempFolder data;
    const std::string home = "XDG_DATA_HOME=" + data.Path();
    const std::string embedded = "YUNXIA_ACCOUNT_URL=embedded:";
    const std::string account = "YUNXIA_ACCOUNT_PASSWORD=acct-secret-2";
    // A phrase that would not turn up by chance in a mail, a log or a database, so finding it
    // anywhere means that it was written there.
    const std::string passphrase = "seal-me-with-this-phrase-77";
    const std::string sealed = "YUNXIA_BACKUP_PASSPHRASE=" + passphrase;
    SCliRun run = RunCli({ "register", "--qq", "123456", "--mail", "me@example.test", "--mailbox", MailboxAddress(kUser),
                           "--smtp", m_servers.smtp, "--pop3", m_servers.pop3, "--select", "msg" },
                         { home, embedded, account, Password() });
    ASSERT_EQ(run.code, 0) << run.err;

    WriteData("msg.db", "sealed chat records");
    // With --progress stderr has text as well, so the search below covers the progress output
    // along with the log.
    run = RunCli({ "backup", "--login", "--seal", "--progress", "--qq", "123456", "--qq-path", m_qqFolder.Path() },
                 { home, embedded, account, sealed });
    ASSERT_EQ(run.code, 0) << run.err;
    // Gathers both streams of the backup and, further down, those of the restore, so that one
    // search covers all the program printed in the two runs.
    std::string seen = run.out + run.err;
    ASSERT_TRUE(WaitForMessageCount(kUser, 1, std::chrono::seconds(30)));
    WriteData("msg.db", "changed");
    run = RunCli({ "restore", "--login", "--seal", "--progress", "--qq", "123456", "--qq-path", m_qqFolder.Path(), "--yes" },
                 { home, embedded, account, sealed });
    ASSERT_EQ(run.code, 0) << run.err;
    seen += run.out + run.err;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "sealed chat records");

    const std::string stored = StoredMessages(kUser).at(0);
    // The header shows that the mail really was sealed. Without it, the search for the phrase
    // could succeed merely because the passphrase was never used.
    EXPECT_NE(stored.find("X-Yunxia-Seal: "), std::string::npos);
    const std::string store = FilesBelow(data.Path());
    // An empty text contains no phrase, so the search below would prove nothing if no file of the
    // account store had been read.
    EXPECT_FALSE(store.empty());
    for (const std::string& where : { seen, stored, store })
        EXPECT_EQ(where.find(passphrase), std::string::npos);
}

} // namespace
} // namespace yunxia::test
