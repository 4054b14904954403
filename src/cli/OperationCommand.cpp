// backup and restore: the profile from options (and the account), then the wizard's runner.
#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/CommonOptions.h"
#include "cli/Commands.h"
#include "cli/Secrets.h"
#include "cli/ProgressPrinter.h"
#include "net/MailServer.h"
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace yunxia::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// After Ctrl-C the worker stops at its next step; one that does not within this is left behind.
constexpr std::chrono::milliseconds kAbortGrace { 1500 };

constexpr const char* kAbortedText = "这次操作被您强行中止！\n";

// Prints what the log gained since the last call, one log line per output line.
class CLogPrinter {
public:
    explicit CLogPrinter(const COperationRunner& runner) : m_runner(runner) {}

    // beforeWrite runs only when there is something to print (the progress line steps aside).
    // wholeLines: a step line still waiting for its "成功！" stays back, so that a progress
    // line drawn below it never lands inside it.
    void PrintNew(bool wholeLines = false, const std::function<void()>& beforeWrite = {})
    {
        std::string log = m_runner.Report().CopyLog();
        if (log.size() < m_printed)
            m_printed = 0; // the run replaced the text
        if (wholeLines) {
            const size_t end = log.rfind('\n');
            log.resize(end == std::string::npos || end < m_printed ? m_printed : end + 1);
        }
        std::string fresh;
        fresh.reserve(log.size() - m_printed);
        for (size_t i = m_printed; i < log.size(); ++i)
            if (log[i] != '\r')
                fresh += log[i];
        m_printed = log.size();
        if (fresh.empty())
            return;
        if (beforeWrite)
            beforeWrite();
        std::fwrite(fresh.data(), 1, fresh.size(), stdout);
        std::fflush(stdout);
    }

private:
    const COperationRunner& m_runner;
    size_t m_printed = 0;
};

// Whether both descriptors write to the same file, pipe or terminal.
bool SameStream(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One line per failed file on stderr: "yunxia-cli: backup: msg.db: reason".
void PrintFailures(const char* command, const COperationReport& report)
{
    const auto failures = report.Failures();
    for (const SFailure& failure : failures) {
        if (failure.m_strFile.empty())
            std::fprintf(stderr, "yunxia-cli: %s: %s\n", command, failure.m_strReason.c_str());
        else
            std::fprintf(stderr, "yunxia-cli: %s: %s: %s\n", command, failure.m_strFile.c_str(), failure.m_strReason.c_str());
    }
    if (failures.empty())
        std::fprintf(stderr, "yunxia-cli: %s: 操作失败！\n", command);
}

// Runs the operation the profile describes, printing the log as it grows on stdout and,
// when wanted, the progress line on stderr. Waits on the log instead of polling it; the
// wait's limit paces the progress line and the look at Ctrl-C.
int RunAndPrint(const char* command, bool showProgress)
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    COperationRunner runner;
    CLogPrinter printer(runner);
    const bool shared = SameStream(STDOUT_FILENO, STDERR_FILENO);
    CProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) != 0, shared);
    runner.Start();
    const COperationReport& report = runner.Report();
    std::uint64_t seen = report.LogVersion();
    // The running transfer; between transfers, once, the one that just ended with its final
    // figures, which a look every kPeriod may have missed.
    std::uint64_t endedShown = 0;
    auto showProgressNow = [&] {
        SProgress current = report.CurrentProgress();
        if (current.m_strFile.empty()) {
            SProgress ended = report.LastTransfer();
            if (!ended.m_strFile.empty() && ended.m_uSerial != endedShown) {
                endedShown = ended.m_uSerial;
                progress.Update(ended, CProgressPrinter::Clock::now(), true);
                return;
            }
        }
        progress.Update(current, CProgressPrinter::Clock::now());
    };
    while (!runner.IsFinished() && runner.IsRunning()) {
        if (g_interrupted) {
            runner.Abort(); // Ctrl-C: the job stops safely, nothing half-written stays
            const auto deadline = std::chrono::steady_clock::now() + kAbortGrace;
            while (runner.IsRunning() && std::chrono::steady_clock::now() < deadline)
                seen = report.WaitForLogChange(seen, CProgressPrinter::kPeriod);
            if (runner.IsRunning()) {
                // Files are replaced by rename only, so leaving now cannot leave one half-written.
                std::fputs(kAbortedText, stderr);
                std::fflush(stdout);
                std::_Exit(kExitFailed);
            }
            break;
        }
        printer.PrintNew(showProgress && shared, [&] {
            if (showProgress)
                progress.Clear();
        });
        if (showProgress)
            showProgressNow();
        seen = report.WaitForLogChange(seen, CProgressPrinter::kPeriod);
    }
    runner.Wait();
    if (showProgress) {
        showProgressNow();
        progress.Finish();
    }
    printer.PrintNew();
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (!runner.IsFinished()) {
        std::fputs(kAbortedText, stderr);
        return kExitFailed;
    }
    if (runner.Result() == 1)
        return kExitOk;
    PrintFailures(command, report);
    return kExitFailed;
}

} // namespace

int SettleMailboxAccount(const CCommandLine& line, std::uint32_t qq)
{
    const bool login = line.Has("login");
    if (login) {
        if (int status = LogInToAccount(qq); status != kExitOk)
            return status;
    } else {
        g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
    }
    g_uUserQQ = qq; // the number checked before, whatever the answer carried
    if (auto mailbox = line.Value("mailbox"))
        g_strBackMailName = *mailbox;
    if (g_strBackMailName.empty())
        return UsageError("帐号中没有备份邮箱：请用 --mailbox ADDR");
    if (auto server = line.Value("smtp"))
        g_strSMTPServer = *server;
    if (auto server = line.Value("pop3"))
        g_strPOP3Server = *server;
    // The receive-server field names IMAP by its scheme.
    if (auto server = line.Value("imap"))
        g_strPOP3Server = net::IsImapField(*server) ? *server : "imap://" + *server;

    // The environment wins over a password stored with the account; without either, ask.
    if (!login || std::getenv("YUNXIA_MAILBOX_PASSWORD") != nullptr) {
        auto secret = ReadSecret("YUNXIA_MAILBOX_PASSWORD", "备份邮箱密码");
        if (!secret)
            return UsageError("没有邮箱密码：请设置 YUNXIA_MAILBOX_PASSWORD 或在终端中运行");
        g_strBackMailPwd = *secret;
    }
    return kExitOk;
}

int RunOperation(const std::vector<std::string>& args, bool upload)
{
    SOptionSet known { { "qq", "qq-path", "mailbox", "select" }, { "login", "seal", "progress", "quiet" } };
    known.valued.insert("pop3");
    known.valued.insert("imap");
    if (upload) {
        known.valued.insert("smtp");
        known.valued.insert("mode");
    } else {
        known.flags.insert("yes");
        known.flags.insert("allow-unsealed");
        known.valued.insert("snapshot");
        known.valued.insert("before");
    }
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, known, error))
        return UsageError(error);

    // Every option is checked before anything is asked or sent.
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq)
        return code;
    std::optional<std::uint32_t> select;
    if (auto text = line.Value("select")) {
        select = ParseSelection(*text);
        if (!select)
            return UsageError("--select 须是 user,msg、user、msg 或 none：" + *text);
    }
    if (!CheckQQPathOption(line, code) || !CheckServerOption(line, "pop3", false, code)
        || (upload && !CheckServerOption(line, "smtp", false, code)) || !CheckServerOption(line, "imap", false, code))
        return code;
    if (line.Value("imap") && line.Value("pop3"))
        return UsageError("--imap 和 --pop3 不能同时使用");
    if (auto mode = line.Value("mode")) {
        if (*mode != "incremental" && *mode != "whole")
            return UsageError("--mode 须是 incremental 或 whole：" + *mode);
        g_settings.m_bBackupIncremental = *mode == "incremental";
    }
    // An incremental backup reads the mailbox first, to send only what it lacks.
    const bool needsReceiveServer = upload && g_settings.m_bBackupIncremental;
    if (needsReceiveServer && !line.Has("login") && !line.Value("pop3") && !line.Value("imap"))
        return UsageError("增量备份要先读取邮箱：请用 --pop3 SERVER、--imap SERVER 或 --login（或 --mode whole）");
    if (line.Has("progress") && line.Has("quiet"))
        return UsageError("--progress 和 --quiet 不能同时使用");
    const bool login = line.Has("login");
    if (!login && !line.Value("mailbox"))
        return UsageError("不用 --login 时需要 --mailbox ADDR");

    // The folder comes from this machine, never from the account: settle it (and whether a
    // restore may overwrite it) before any password is asked or anything is sent.
    g_uUserQQ = *qq;
    if (!SettleQQFolder(line, code))
        return code;
    if (!upload && IsFolder(PerNumberFolder()) && !line.Has("yes"))
        return UsageError("文件夹 " + PerNumberFolder() + " 已经存在：用 --yes 覆盖其中的文件");

    // The passphrase before anything is sent: without one there is nothing to seal with.
    if (line.Has("seal")) {
        std::string problem;
        auto passphrase = ReadPassphrase(upload, problem);
        if (!passphrase)
            return UsageError(problem);
        g_strBackupPassphrase = *passphrase;
    }

    // The job makes the per-number folder when it writes the first file; one level only.
    if (!upload && !IsFolder(PerNumberFolder()) && !IsFolder(ParentFolder(PerNumberFolder()))) {
        std::fprintf(stderr, "yunxia-cli: 无法创建文件夹 %s\n", PerNumberFolder().c_str());
        return kExitFailed;
    }
    g_eUnsealedBackups = line.Has("allow-unsealed") ? EUnsealedBackups::Take : EUnsealedBackups::Refuse;

    if (!upload) {
        std::optional<SBackupChoice> choice = ReadBackupChoice(line, code);
        if (!choice)
            return code;
        g_backupChoice = *choice;
    }

    CCliPrompter prompter(false);
    CPrompterScope prompterScope(&prompter);

    if (int status = SettleMailboxAccount(line, *qq); status != kExitOk)
        return status;
    if (select)
        g_dwDataSelect = *select;
    if (needsReceiveServer && g_strPOP3Server.empty())
        return UsageError("帐号中没有收信服务器，增量备份要先读取邮箱：请用 --pop3 SERVER 或 --imap SERVER（或 --mode whole）");

    g_bUpload = upload ? 1 : 0;
    const bool showProgress = line.Has("progress") || (!line.Has("quiet") && ::isatty(STDERR_FILENO) != 0);
    return RunAndPrint(upload ? "backup" : "restore", showProgress);
}

} // namespace yunxia::cli
