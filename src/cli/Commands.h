#pragma once
// The subcommands of yunxia-cli. Each takes the arguments after its name and returns the
// process exit code: 0 success, 1 failure, 2 usage error.
#include <cstdint>
#include <string>
#include <vector>

namespace yunxia::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunOperation(const std::vector<std::string>& args, bool upload);
int RunClear(const std::vector<std::string>& args);
int RunLogin(const std::vector<std::string>& args);
int RunRegister(const std::vector<std::string>& args);
int RunSnapshots(const std::vector<std::string>& args);
int RunForget(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);

// Logs in with the account password from the environment or a prompt and fills the profile.
// Returns an exit code: kExitOk when the login was accepted.
int LogInToAccount(std::uint32_t qq);

// Prints "yunxia-cli: reason" on stderr as one line (CR and LF shown as \r, \n) and returns
// kExitUsage.
int UsageError(const std::string& reason);

// The help text of a subcommand ("" for the program as a whole).
std::string UsageText(const std::string& command);

// True when args ask for help.
bool WantsHelp(const std::vector<std::string>& args);

} // namespace yunxia::cli
