/*
 * Runs the clear subcommand: the options are checked and --yes is demanded before the profile is
 * touched, and the deletion starts only once a QQ folder is settled.
 */
#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/CommonOptions.h"
#include "cli/Commands.h"
#include "ops/QQTools.h"
#include "ops/SessionProfile.h"

namespace yunxia::cli {

int RunClear(const std::vector<std::string>& args)
{
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, { { "qq", "qq-path" }, { "yes" } }, error))
        return UsageError(error);
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq || !CheckQQPathOption(line, code))
        return code;
    if (!line.Has("yes"))
        return UsageError("clear 会删除文件：请用 --yes 确认");

    // ClearQQRecords takes no arguments, so the number and folder are set beforehand.
    g_uUserQQ = *qq;
    if (!SettleQQFolder(line, code))
        return code;

    // --yes answers the tool's own question; its result message goes to stderr.
    CCliPrompter prompter(true);
    CPrompterScope scope(&prompter);
    return ClearQQRecords() ? kExitOk : kExitFailed;
}

} // namespace yunxia::cli
