// The service as a program: options, the request log, shutdown, the database file.
#include "account/CurlTransport.h"
#include "platform/Settings.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace yunxia::test {
namespace {

// A reply of 403 still counts as fetched here, since tests compare its body. A transport failure
// is recorded as a test failure but does not stop the caller.
std::string Fetch(const CServiceProcess& service, const std::string& scriptAndQuery,
    const std::optional<SAccountCredentials>& credentials = std::nullopt)
{
    CCurlTransport transport;
    std::string body;
    std::string error;
    EXPECT_TRUE(transport.Get(service.BaseUrl() + scriptAndQuery, 4096, credentials, body, error)) << error;
    return body;
}

// A socket descriptor closed when it goes out of scope.
class CSocketFd {
public:
    // Non-blocking, so that connect returns at once and a whole burst can be under way together.
    CSocketFd()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
    }
    ~CSocketFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSocketFd(const CSocketFd&) = delete;
    CSocketFd& operator=(const CSocketFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Polls the sockets for `events` until each has seen one or the deadline passed; how many did.
std::size_t AwaitAll(const std::vector<std::unique_ptr<CSocketFd>>& sockets, short events,
    std::chrono::steady_clock::time_point deadline)
{
    std::vector<bool> ready(sockets.size(), false);
    std::size_t count = 0;
    while (count < sockets.size() && std::chrono::steady_clock::now() < deadline) {
        // Rebuilt each round from the sockets still waiting, because a ready one would make poll
        // return at once again and again. With 0 and 2 of four ready, index is {1, 3}, so
        // waiting[1] maps back to socket 3.
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < sockets.size(); ++i)
            if (!ready[i]) {
                waiting.push_back({ sockets[i]->Get(), events, 0 });
                index.push_back(i);
            }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0, since a negative time-out would wait without end. A time-out or an error
        // ends the count at what was reached.
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
            break;
        // Errors and hang-ups set revents too, so the count says that something happened on a
        // socket, not that it succeeded.
        for (std::size_t j = 0; j < waiting.size(); ++j)
            if (waiting[j].revents != 0) {
                ready[index[j]] = true;
                ++count;
            }
    }
    return count;
}

// True once a thread of the process sleeps in nanosleep, false when limit passes first. Before it
// is asked to stop, only SQLite's busy wait sleeps so in the service: its other threads wait in
// epoll, futex and sigwait.
bool WaitForSleepingThread(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    do {
        std::error_code ec;
        // With ec, a folder that cannot be opened gives an empty loop in place of an exception,
        // and the outer loop tries again.
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream file(task.path() / "syscall");
            long number = -1;
            // For a blocked thread the first field is its system call number. For a running one it
            // is the word "running", which fails the read and skips the thread.
            if (file >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's pace
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// True once connecting to the port is refused (the service closed its listening socket), false
// when limit passes first.
bool WaitUntilRefused(int port, std::chrono::seconds limit)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // errno is read only after connect failed, and before close could change it. An accepted
        // connection or another error counts as not yet refused.
        const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            && errno == ECONNREFUSED;
        ::close(fd);
        if (refused)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's pace
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Sends SIGCONT to a stopped process when it goes out of scope.
struct SContinueOnExit {
    pid_t pid;
    ~SContinueOnExit() { ::kill(pid, SIGCONT); }
};

// The kernel completes handshakes for a listening socket without the program's help, so a stopped
// service shows what its queue alone can hold. The limit of 100 per address leaves room for the 64
// connections, which all come from one address.
TEST(ServiceProgramTest, ABurstOfConnectionsWaitsInTheListenQueue)
{
    CTempFolder folder;
    CServiceProcess service;
    // One address may hold this many connections (a busy client behind one NAT, or a proxy).
    ASSERT_TRUE(service.Start(folder.Path() + "/accounts.sqlite", folder.Path() + "/service.log",
        { "YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=100" }))
        << service.Failure();

    // Stopped, the service accepts nothing: the kernel's listen queue alone must hold a burst
    // as large as a busy client's (a queue that is full drops the handshakes).
    constexpr std::size_t kBurst = 64;
    ASSERT_EQ(::kill(service.Pid(), SIGSTOP), 0);
    // Declared after the service, so it is destroyed first: if an assertion leaves the test early,
    // the process is resumed before the service's destructor sends SIGTERM, which a stopped
    // process would not act on.
    SContinueOnExit resume { service.Pid() };
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::unique_ptr<CSocketFd>> sockets;
    for (std::size_t i = 0; i < kBurst; ++i) {
        sockets.push_back(std::make_unique<CSocketFd>());
        ASSERT_GE(sockets.back()->Get(), 0);
        const int rc = ::connect(sockets.back()->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // EINPROGRESS is the usual answer of a non-blocking connect; the outcome shows up later as
        // POLLOUT.
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    EXPECT_EQ(AwaitAll(sockets, POLLOUT, std::chrono::steady_clock::now() + std::chrono::seconds(10)), kBurst);
    ::kill(service.Pid(), SIGCONT);

    // Every connection of the burst is then served.
    const std::string request = "GET /cn/tarn/tarn_userdb/none.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (const auto& socket : sockets)
        ASSERT_EQ(::send(socket->Get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(AwaitAll(sockets, POLLIN, std::chrono::steady_clock::now() + std::chrono::seconds(10)), kBurst);
    for (const auto& socket : sockets) {
        // Twelve bytes hold "HTTP/1.1 404": 9 for the version and space, 3 for the code. MSG_PEEK
        // leaves them in the socket.
        char head[12] = {};
        EXPECT_EQ(::recv(socket->Get(), head, sizeof head, MSG_PEEK), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 404");
    }
}

TEST(ServiceProgramTest, HelpAndUsageErrors)
{
    auto help = RunServiceProgram({ "--help" });
    // WIFEXITED comes first because WEXITSTATUS means nothing for a killed program; the -1 of a
    // timed-out run fails it as well.
    EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0);
    EXPECT_NE(help.out.find("usage: yunxia-account-service"), std::string::npos);
    EXPECT_NE(help.out.find("--listen"), std::string::npos);
    EXPECT_NE(help.out.find(settings::HelpText(settings::kService)), std::string::npos) << help.out;

    auto version = RunServiceProgram({ "--version" });
    EXPECT_TRUE(WIFEXITED(version.status) && WEXITSTATUS(version.status) == 0);
    EXPECT_EQ(version.out.rfind("yunxia-account-service ", 0), 0u) << version.out;

    // The cheap hash only where a test asks for it by name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             { "--port", "1" }, { "--db" }, { "--pwhash", "fast" }, { "--listen", "127.0.0.1:70000" },
             { "--pwhash", "minimum" } }) {
        // Status 2 marks a bad command line, apart from the 1 of a failed start tested below.
        // 70000 is above the largest port, 65535, and minimum is refused because this run lacks
        // the YUNXIA_ALLOW_MINIMUM_PWHASH=1 that CServiceProcess::Start adds.
        auto run = RunServiceProgram(args);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << args[0];
        EXPECT_FALSE(run.err.empty()) << args[0];
    }
}

// The rows break a setting in three ways: not a number, below the range, and a number with text
// after it. The message is compared whole, so stderr must hold that one line and nothing else.
TEST(ServiceProgramTest, AMalformedSettingStopsItAtStart)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    const struct {
        const char* setting;
        const char* err;
    } cases[] = {
        { "YUNXIA_ACCOUNT_DB_POOL=eight", "malformed setting YUNXIA_ACCOUNT_DB_POOL=eight (accepted: 1..64)" },
        { "YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=-3", "malformed setting YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=-3 (accepted: 0..100000)" },
        { "YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS=20/h", "malformed setting YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS=20/h (accepted: 0..1000000)" },
    };
    for (const auto& c : cases) {
        auto run = RunServiceProgram({ "--listen", "127.0.0.1:0", "--db", db }, { c.setting });
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << c.setting << " " << run.status;
        EXPECT_EQ(run.err, std::string("yunxia-account-service: ") + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Nothing was opened or created.
    EXPECT_FALSE(std::filesystem::exists(db));
}

// The requests carry marked values, and the log is then searched for the marks: "secret" is part
// of the passwords, mail addresses and server names, so a single leaked field fails the test.
TEST(ServiceProgramTest, LogsEachRequestWithoutValuesAndStopsCleanlyOnSigterm)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    const std::string log = folder.Path() + "/service.log";
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, log, { "YUNXIA_PUBLIC_PASSWORD=sesame-public" })) << service.Failure();

    EXPECT_NE(Fetch(service, "tarn_userlogin0.asp?userqq=1000&userpwd=sesame-public").find("pubuser"), std::string::npos);
    EXPECT_EQ(Fetch(service,
                  "tarn_adduser4.asp?g_uUserQQ=424244&g_strUserPwd=hunter2secret&g_strUserMail=mail%40secret.cn"
                  "&g_strBackMailName=box%40secret.cn&g_dwDataSelect=3&g_uIntroUser=0&g_strPOP3Server=pop.secret"
                  "&g_strSMTPServer=smtp.secret&g_strBackMailPwd=boxpwsecret"),
        "tarok");
    EXPECT_EQ(Fetch(service, "tarn_updateuser4.asp?g_uUserQQ=424244&g_strUserPwd=hunter2secret",
                  SAccountCredentials { "424244", "wrongsecret" }),
        "update refused");
    // Three steps up from /cn/tarn/tarn_userdb/ is the root, so this asks for /healthz, as the log
    // line checked below shows.
    EXPECT_EQ(Fetch(service, "../../../healthz").substr(0, 2), "ok");

    // Stopped before the log is read, so that whatever the service writes up to its exit is in the
    // file.
    const int status = service.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp 200"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_adduser4.asp 200"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_updateuser4.asp 403"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /healthz 200"), std::string::npos) << text;
    // The "?" catches a query string logged with the path, even one that holds none of the other
    // words.
    for (const char* secret : { "secret", "sesame", "424244", "userpwd", "?", "Authorization" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;

    struct stat info {};
    ASSERT_EQ(::stat(db.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The order of steps is the test: the sign-up is seen waiting, SIGTERM is sent, the port is seen
// closed, and only then is the lock released. With an earlier release the sign-up could finish
// before the shutdown begins, and the test would prove nothing.
TEST(ServiceProgramTest, SigtermFinishesTheRequestInFlight)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, folder.Path() + "/service.log")) << service.Failure();

    // The test holds the database's write lock, so the sign-up waits inside the service.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until a statement
    // needs it.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string answer;
    // The answer is written by this thread and read only after join, so it needs no lock.
    std::thread client([&] {
        answer = Fetch(service, "tarn_adduser1.asp?g_uUserQQ=41&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn");
    });
    // The lock is let go once the service waits for it and has begun to stop (within SQLite's
    // 5 s busy time-out of the service).
    EXPECT_TRUE(WaitForSleepingThread(service.Pid(), std::chrono::seconds(4))) << "the sign-up never waited for the database";
    ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
    EXPECT_TRUE(WaitUntilRefused(service.Port(), std::chrono::seconds(4))) << "the service did not stop listening";
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    client.join();
    EXPECT_EQ(answer, "tarok");
    // The process may have ended already. It stays a zombie until it is waited for, so the pid
    // still names it and this call can collect the exit status.
    const int status = service.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ReadWholeFile(folder.Path() + "/service.log").find("tarn_adduser1.asp 200 tarok"), std::string::npos);
}

TEST(ServiceProgramTest, AccountsOutliveARestart)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    {
        // The inner scope ends the first service, through its destructor, before the second opens
        // the same file.
        CServiceProcess service;
        ASSERT_TRUE(service.Start(db, folder.Path() + "/1.log")) << service.Failure();
        ASSERT_EQ(Fetch(service, "tarn_adduser1.asp?g_uUserQQ=31&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn"),
            "tarok");
    }
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, folder.Path() + "/2.log")) << service.Failure();
    // The second process shares no memory with the first, so the account and what its password is
    // checked against must come from the file.
    EXPECT_NE(Fetch(service, "tarn_userlogin1.asp?userqq=31&userpwd=pw").find("g_uUserQQ=31<BR>"), std::string::npos);
}

TEST(ServiceProgramTest, ADatabaseThatCannotBeOpenedStopsTheStart)
{
    CTempFolder folder;
    // The parent folders do not exist, and the service must fail with 1 rather than create them.
    auto run = RunServiceProgram({ "--listen", "127.0.0.1:0", "--db", folder.Path() + "/missing/dir/a.sqlite" });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_NE(run.err.find("cannot open database"), std::string::npos) << run.err;
}

} // namespace
} // namespace yunxia::test
