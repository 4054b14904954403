#include "ops/OperationLog.h"

#include "ops/OperationChange.h"
#include "ops/SessionProfile.h"

namespace yunxia {

void AppendLog(std::string_view text)
{
    {
        std::lock_guard lock(g_logLock);
        g_strOperationLog.append(text);
    }
    NotifyOperationChange();
}

void ReplaceLog(std::string_view text)
{
    {
        std::lock_guard lock(g_logLock);
        g_strOperationLog.assign(text);
    }
    NotifyOperationChange();
}

void EndLog(int result)
{
    {
        std::lock_guard lock(g_logLock);
        g_bOperationOK = result;
        g_strOperationLog.append(kLogEndLine);
    }
    NotifyOperationChange();
}

std::string CopyLog()
{
    std::lock_guard lock(g_logLock);
    return g_strOperationLog;
}

bool HasEndMarker(std::string_view log) { return log.find(kLogEndMarker) != std::string_view::npos; }

} // namespace yunxia
