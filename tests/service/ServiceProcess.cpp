/*
 * Runs the service binary as a child process, either kept alive behind CServiceProcess or run to
 * its end by RunServiceProgram. Both go through Spawn, which wires the child's stdout and stderr
 * to the caller's descriptors, and through ReadUntil and WaitExit, which put deadlines on reading
 * and reaping. Start learns the port from the child's output, so the URL builders are of use only
 * once it has returned true. CAnsweredSignUps stands apart, passing numbers from client threads to
 * a waiting test under a mutex.
 */
#include "service/ServiceProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace yunxia::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(15);

// The result points into texts, so that vector must outlive it and stay unchanged until the spawn
// is done. The closing null marks the end of argv and envp for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Reads from fd until it closes or the deadline passes; stops early once `until` is seen.
std::string ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, const std::string& until = {})
{
    std::string text;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (!until.empty() && text.find(until) != std::string::npos)
            break;
    }
    return text;
}

// waitpid with a deadline; the status or -1.
int WaitExit(pid_t pid, std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the child still runs, which leads to the 10 ms sleep; a negative
        // result means there is nothing to wait for.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, int outFd, int errFd)
{
    args.insert(args.begin(), YUNXIA_ACCOUNT_SERVICE_BIN);
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e); // additions come first and win
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The callers open their descriptors close-on-exec; the copies made here at 1 and 2 are not,
    // so they survive into the program.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    auto argv = Pointers(args);
    auto envp = Pointers(env);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

CServiceProcess::~CServiceProcess()
{
    if (m_pid > 0 && Stop(SIGTERM) == -1)
        Stop(SIGKILL);
}

bool CServiceProcess::Start(const std::string& dbPath, const std::string& logPath, const std::vector<std::string>& env)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        m_strFailure = "pipe failed";
        return false;
    }
    int errFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<std::string> environment = env;
    environment.emplace_back("YUNXIA_ALLOW_MINIMUM_PWHASH=1");
    // Port 0 lets the kernel choose a free port. The parent's write end is closed right after, so
    // that a child that dies early shows as end of file instead of costing the whole start limit.
    m_pid = Spawn({ "--listen", "127.0.0.1:0", "--db", dbPath, "--pwhash", "minimum" }, environment, out[1], errFd);
    ::close(out[1]);
    if (errFd >= 0)
        ::close(errFd);
    if (m_pid < 0) {
        ::close(out[0]);
        m_strFailure = "cannot start " YUNXIA_ACCOUNT_SERVICE_BIN;
        return false;
    }
    const std::string prefix = "listening on 127.0.0.1:";
    std::string line = ReadUntil(out[0], std::chrono::steady_clock::now() + kStartLimit, "\n");
    ::close(out[0]);
    // An empty line fails the first test, so back() is reached only with text. Without the newline
    // the port could be cut short, such as 43 for 43127.
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n') {
        m_strFailure = "the service did not report its port; it said: " + line;
        Stop(SIGKILL);
        return false;
    }
    m_nPort = std::stoi(line.substr(prefix.size()));
    return true;
}

// After a time-out m_pid stays set, so that the destructor can follow SIGTERM with SIGKILL. After
// a reaped exit it becomes -1 and a further call returns at once: the pid may be reused, and
// kill(-1) would signal every process the user may reach.
int CServiceProcess::Stop(int signal)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    int status = WaitExit(m_pid, kStopLimit);
    if (status != -1)
        m_pid = -1;
    return status;
}

std::string CServiceProcess::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort) + "/cn/tarn/tarn_userdb/";
}

std::string CServiceProcess::SignUpUrl(std::uint32_t qq, const std::string& password) const
{
    // The script name ends in the number's last digit: 424244 goes to tarn_adduser4.asp.
    const std::string n = std::to_string(qq);
    return BaseUrl() + "tarn_adduser" + n.back() + ".asp?g_uUserQQ=" + n + "&g_strUserPwd=" + password
        + "&g_strUserMail=m%40x.cn&g_strBackMailName=box" + n + "%40x.cn";
}

std::string CServiceProcess::LoginUrl(std::uint32_t qq, const std::string& password) const
{
    const std::string n = std::to_string(qq);
    return BaseUrl() + "tarn_userlogin" + n.back() + ".asp?userqq=" + n + "&userpwd=" + password;
}

void CAnsweredSignUps::Add(std::uint32_t qq)
{
    std::lock_guard guard(m_lock);
    m_numbers.push_back(qq);
    m_added.notify_all();
}

bool CAnsweredSignUps::WaitFor(std::size_t count, std::chrono::seconds limit)
{
    std::unique_lock guard(m_lock);
    // The predicate is tested before the first wait too, so numbers added earlier count at once.
    return m_added.wait_for(guard, limit, [&] { return m_numbers.size() >= count; });
}

std::vector<std::uint32_t> CAnsweredSignUps::Numbers() const
{
    std::lock_guard guard(m_lock);
    return m_numbers;
}

SProgramRun RunServiceProgram(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    SProgramRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    pid_t pid = Spawn(args, env, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    if (pid > 0) {
        // Ends when the child closes its stdout, which can be seen only because the parent's write
        // ends are closed by now. Both reads share one deadline.
        run.out = ReadUntil(out[0], deadline);
        run.err = ReadUntil(err[0], deadline);
        run.status = WaitExit(pid, kStopLimit);
        // The child is killed and waited for again, so that no zombie stays behind; the reported
        // status remains -1.
        if (run.status == -1) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, kStopLimit);
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

} // namespace yunxia::test
