/*
 * Reads secrets from the environment or from a terminal with echo switched off. ReadPassphrase
 * builds on ReadSecret and adds the rules for sealing: not empty, and typed the same twice when
 * asked.
 */
#include "cli/Secrets.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace yunxia::cli {
namespace {

// Turns terminal echo off for its lifetime.
class CEchoOff {
public:
    CEchoOff()
    {
        if (::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // The destructor restores the terminal only if this change took effect.
            m_bActive = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~CEchoOff()
    {
        if (m_bActive)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    termios m_saved {};
    bool m_bActive = false;
};

} // namespace

std::optional<std::string> ReadSecret(const char* envName, const std::string& prompt)
{
    // A variable that is set but empty still counts as an answer: the result is an empty string,
    // not nullopt.
    if (const char* value = std::getenv(envName))
        return std::string(value);
    if (::isatty(STDIN_FILENO) == 0)
        return std::nullopt;
    std::fprintf(stderr, "%s：", prompt.c_str());
    std::string line;
    bool read = false;
    {
        // The inner scope turns echo back on as soon as the line is read.
        CEchoOff echoOff;
        read = static_cast<bool>(std::getline(std::cin, line));
    }
    // The user's Enter was not echoed, so the line break is written here.
    std::fprintf(stderr, "\n");
    if (!read)
        return std::nullopt;
    return line;
}

std::optional<std::string> ReadPassphrase(bool twice, std::string& problem)
{
    constexpr const char* kVariable = "YUNXIA_BACKUP_PASSPHRASE";
    if (std::getenv(kVariable) == nullptr && ::isatty(STDIN_FILENO) == 0) {
        problem = "--seal 需要备份口令：请设置 YUNXIA_BACKUP_PASSPHRASE 或在终端中运行";
        return std::nullopt;
    }
    auto first = ReadSecret(kVariable, "备份口令");
    if (!first || first->empty()) {
        problem = "--seal 需要不为空的备份口令";
        return std::nullopt;
    }
    // A value from the environment is not typed, so asking again would only return the same text.
    if (twice && std::getenv(kVariable) == nullptr) {
        auto again = ReadSecret(kVariable, "再次输入备份口令");
        if (!again || *again != *first) {
            problem = "两次输入的口令不一致！";
            return std::nullopt;
        }
    }
    return first;
}

} // namespace yunxia::cli
