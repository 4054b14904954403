#pragma once
// Passwords never come from the command line: the environment, or a no-echo prompt.
#include <optional>
#include <string>

namespace yunxia::cli {

// The value of envName when set; else, with a terminal on stdin, the line typed after
// prompt with echo off; else nullopt.
std::optional<std::string> ReadSecret(const char* envName, const std::string& prompt);

} // namespace yunxia::cli
