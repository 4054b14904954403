#pragma once
// The real yunxia-account-service program, started by a test on a free loopback port and
// stopped by its PID. Its stderr (the request log) goes to a file the test can read.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace yunxia::test {

class CServiceProcess {
public:
    CServiceProcess() = default;
    ~CServiceProcess(); // SIGTERM, then SIGKILL if it does not end in time
    CServiceProcess(const CServiceProcess&) = delete;
    CServiceProcess& operator=(const CServiceProcess&) = delete;

    // Starts the service with --listen 127.0.0.1:0 --db dbPath --pwhash minimum plus extra
    // arguments, and "NAME=value" additions to its environment; waits (bounded) for its
    // "listening on" line. False, with Failure() saying why, when it did not come up.
    bool Start(const std::string& dbPath, const std::string& logPath, const std::vector<std::string>& env = {});
    // Sends the signal and waits (bounded) for the exit; the wait status, or -1 on a time-out.
    int Stop(int signal);

    int Port() const { return m_nPort; }
    pid_t Pid() const { return m_pid; }
    // "http://127.0.0.1:PORT/cn/tarn/tarn_userdb/"
    std::string BaseUrl() const;
    // Request URLs on this service: the sign-up of qq (mail m@x.cn, backup mailbox boxQQ@x.cn)
    // and its login, each with password as it stands in the query.
    std::string SignUpUrl(std::uint32_t qq, const std::string& password) const;
    std::string LoginUrl(std::uint32_t qq, const std::string& password) const;
    const std::string& Failure() const { return m_strFailure; }

private:
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string m_strFailure;
};

// The numbers whose sign-ups a service answered "tarok", gathered from many client threads
// while a test waits for enough of them before it kills the service.
class CAnsweredSignUps {
public:
    void Add(std::uint32_t qq);
    // True once there are at least count, false when limit passes first.
    bool WaitFor(std::size_t count, std::chrono::seconds limit);
    std::vector<std::uint32_t> Numbers() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<std::uint32_t> m_numbers;
};

// Runs the service program with arguments to its end (bounded); its exit status, stdout and stderr.
struct SProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};
SProgramRun RunServiceProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

} // namespace yunxia::test
