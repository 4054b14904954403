// yunxia-cli: the wizard's jobs from a terminal.
#include "cli/Commands.h"

#include "ops/SessionProfile.h"
#include "platform/Settings.h"

#include <cstdio>

using namespace yunxia::cli;

// Settles help and version first, then the settings, and last runs the command, whose return value
// becomes the exit status.
int main(int argc, char** argv)
{
    if (argc < 2)
        return UsageError("缺少命令（见 --help）");
    const std::string command = argv[1];
    // Drops the program and command names; with argc 2 the list is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(UsageText("").c_str(), stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("yunxia-cli %s\n", YUNXIA_VERSION);
        return kExitOk;
    }
    if (command != "backup" && command != "restore" && command != "login" && command != "register" && command != "clear")
        return UsageError("未知的命令：" + command + "（见 --help）");
    // Comes before the environment is read, so a malformed setting cannot keep the help from being
    // shown.
    if (WantsHelp(args)) {
        std::fputs(UsageText(command).c_str(), stdout);
        return kExitOk;
    }
    std::string error;
    const auto settings = yunxia::settings::ReadFromEnvironment(yunxia::settings::kClient, error);
    if (!settings)
        return UsageError(error);
    // Has to precede the Run calls: RunOperation reads the backup mode from g_settings and lets
    // --mode override it.
    yunxia::StartSessionProfile(*settings);
    if (command == "backup" || command == "restore")
        return RunOperation(args, command == "backup");
    if (command == "clear")
        return RunClear(args);
    if (command == "login")
        return RunLogin(args);
    // Only register is left, as the name check above turned away other names.
    return RunRegister(args);
}
