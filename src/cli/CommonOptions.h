#pragma once
// Options several subcommands share. Each helper returns the value or, on a usage error, nullopt
// with the exit code (after printing the reason) in code.
#include "cli/CommandLine.h"

#include "ops/OperationSnapshot.h"

#include <cstdint>
#include <optional>

namespace yunxia::cli {

// --qq N, required.
std::optional<std::uint32_t> RequiredQQ(const CCommandLine& line, int& code);

// Checks --qq-path before anything is done: it must name an existing folder when given.
bool CheckQQPathOption(const CCommandLine& line, int& code);

// Checks --smtp or --pop3 (option "smtp" or "pop3") when given: a bad server is a usage error
// with the reason that names the field, before anything is asked or sent. An empty value passes
// only when allowEmpty (an account then stores the fallback server).
bool CheckServerOption(const CCommandLine& line, const std::string& option, bool allowEmpty, int& code);

// Sets g_strQQPath from --qq-path, else from the install-folder lookup; false (a usage error)
// when neither gives a folder.
bool SettleQQFolder(const CCommandLine& line, int& code);

// --snapshot ID[,ID...] or --before 'YYYY-MM-DD[ HH:MM]' (not both); none: the newest.
std::optional<SBackupChoice> ReadBackupChoice(const CCommandLine& line, int& code);

// The account's side of a mailbox command (--login or --mailbox, --pop3/--smtp, the mailbox
// password) into the profile for QQ number qq; kExitOk or the exit code after the reason.
int SettleMailboxAccount(const CCommandLine& line, std::uint32_t qq);

} // namespace yunxia::cli
