#pragma once
// The real yunxia-cli as a child process, for the tests that drive the program as a user would.
#include "tools/TempFolder.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yunxia::test {

struct SCliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The real yunxia-cli (bounded by timeout(1)) with extra environment entries and no terminal
// on stdin, started at once; stdout and stderr go to files that can be read while it runs
// (oneStream: both to the out file, as `2>&1` does).
class CCliProcess {
public:
    CCliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env, bool oneStream = false)
        : m_outPath(m_io.Path() + "/out"), m_errPath(m_io.Path() + "/err")
    {
        std::vector<std::string> argv = { "timeout", "120", YUNXIA_CLI_PATH };
        argv.insert(argv.end(), args.begin(), args.end());
        // The extra entries replace inherited ones of the same name (a program sees the first).
        auto replaced = [&env](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(env.begin(), env.end(), [&name](const std::string& e) { return e.starts_with(name); });
        };
        std::vector<std::string> envp;
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string(*e).starts_with("YUNXIA_ACCOUNT_PASSWORD=") && !std::string(*e).starts_with("YUNXIA_MAILBOX_PASSWORD=")
                && !replaced(*e))
                envp.emplace_back(*e);
        envp.insert(envp.end(), env.begin(), env.end());
        // What a run learns about the mailbox stays with it, unless the test shares a cache.
        if (!std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("XDG_CACHE_HOME="); }))
            envp.push_back("XDG_CACHE_HOME=" + m_io.Path() + "/cache");

        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<char*> cenvp;
        for (auto& e : envp)
            cenvp.push_back(e.data());
        cenvp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (oneStream)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&m_pid, "timeout", &actions, nullptr, cargv.data(), cenvp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CCliProcess() { Wait(); }
    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    // Its exit status (-1 when it did not start or did not exit).
    int Wait()
    {
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
        }
        return m_code;
    }
    std::string Out() const { return ReadWholeFile(m_outPath); }
    std::string Err() const { return ReadWholeFile(m_errPath); }
    // timeout(1) passes the signal on to the CLI.
    void Signal(int signal) const
    {
        if (m_pid > 0)
            ::kill(m_pid, signal);
    }

private:
    CTempFolder m_io;
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
    int m_code = -1;
};

inline SCliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    CCliProcess process(args, env);
    SCliRun run;
    run.code = process.Wait();
    run.out = process.Out();
    run.err = process.Err();
    return run;
}

} // namespace yunxia::test
