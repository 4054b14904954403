#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "ops/QQTools.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"

namespace yunxia::cli {

int RunClear(const std::vector<std::string>& args)
{
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, { { "qq", "qq-path" }, { "yes" } }, error))
        return UsageError(error);
    auto qqText = line.Value("qq");
    if (!qqText)
        return UsageError("--qq N is required");
    auto qq = ParseNumber(*qqText);
    if (!qq)
        return UsageError("--qq needs a QQ number (digits only): " + *qqText);
    if (auto path = line.Value("qq-path"); path && !IsFolder(*path))
        return UsageError("--qq-path is not a folder: " + *path);
    if (!line.Has("yes"))
        return UsageError("clear deletes files: pass --yes to confirm");

    g_uUserQQ = *qq;
    if (auto path = line.Value("qq-path"))
        g_strQQPath = *path;
    else
        ReadQQPathFromRegistry();
    if (g_strQQPath.empty())
        return UsageError("no QQ folder found: pass --qq-path DIR or set YUNXIA_QQ_PATH");

    // --yes answers the tool's own question; its result message goes to stderr.
    CCliPrompter prompter(true);
    CPrompterScope scope(&prompter);
    return ClearQQRecords() ? kExitOk : kExitFailed;
}

} // namespace yunxia::cli
