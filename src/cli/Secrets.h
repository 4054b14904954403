#pragma once
// Passwords never come from the command line: the environment, or a no-echo prompt.
#include <optional>
#include <string>

namespace yunxia::cli {

// The value of envName when set; else, with a terminal on stdin, the line typed after
// prompt with echo off; else nullopt.
std::optional<std::string> ReadSecret(const char* envName, const std::string& prompt);

// The backup passphrase for --seal: YUNXIA_BACKUP_PASSPHRASE, else typed at a terminal (twice
// when twice, so a typo cannot seal a backup nobody can open). nullopt with a one-line reason
// in problem when there is none, it is empty, or the two entries differ.
std::optional<std::string> ReadPassphrase(bool twice, std::string& problem);

} // namespace yunxia::cli
