#pragma once
// Options several subcommands share. Each helper returns the value or, on a usage error, nullopt
// with the exit code (after printing the reason) in code.
#include "cli/CommandLine.h"

#include <cstdint>
#include <optional>

namespace yunxia::cli {

// --qq N, required.
std::optional<std::uint32_t> RequiredQQ(const CCommandLine& line, int& code);

// Checks --qq-path before anything is done: it must name an existing folder when given.
bool CheckQQPathOption(const CCommandLine& line, int& code);

// Sets g_strQQPath from --qq-path, else from the install-folder lookup; false (a usage error)
// when neither gives a folder.
bool SettleQQFolder(const CCommandLine& line, int& code);

} // namespace yunxia::cli
