#include "ops/OperationLog.h"

#include "ops/SessionProfile.h"

namespace yunxia {

void AppendLog(std::string_view text)
{
    std::lock_guard lock(g_logLock);
    g_strOperationLog.append(text);
}

void ReplaceLog(std::string_view text)
{
    std::lock_guard lock(g_logLock);
    g_strOperationLog.assign(text);
}

std::string CopyLog()
{
    std::lock_guard lock(g_logLock);
    return g_strOperationLog;
}

bool HasEndMarker(std::string_view log) { return log.find(kLogEndMarker) != std::string_view::npos; }

} // namespace yunxia
