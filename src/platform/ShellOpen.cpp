/*
 * Hands a target to the installed opener, or starts xdg-open when none is set. The opener is an
 * atomic function pointer, so replacing it does not disturb a call already under way.
 */
#include "platform/ShellOpen.h"

#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace yunxia {
namespace {

std::atomic<ShellOpener> g_opener { nullptr };

void XdgOpen(const std::string& target)
{
    std::string program = "xdg-open";
    // The target is one argv entry, so spaces and shell characters in it reach xdg-open unchanged.
    char* argv[] = { program.data(), const_cast<char*>(target.c_str()), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child cannot take input meant for this program's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
        // Reap it in the background so it does not linger as a zombie.
        std::thread([pid] { int status = 0; ::waitpid(pid, &status, 0); }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

void ShellOpen(const std::string& target)
{
    ShellOpener opener = g_opener.load();
    if (opener != nullptr)
        opener(target);
    else
        XdgOpen(target);
}

void SetShellOpener(ShellOpener opener) { g_opener.store(opener); }

} // namespace yunxia
