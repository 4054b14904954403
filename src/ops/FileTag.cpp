// The subject that marks a backup mail, and finding it again in a mail's header.
#include "ops/QQDataJob.h"

#include "ops/SessionProfile.h"

namespace yunxia {

std::string FileTag(std::uint32_t qq, const std::string& fileName) { return "tar" + SignedQQText(qq) + "_" + fileName; }

} // namespace yunxia

std::optional<std::string> CQQDataJob::FindListedFile(const std::string& header) const
{
    for (const std::string& name : g_listFileNames)
        if (header.find(yunxia::FileTag(g_uUserQQ, name)) != std::string::npos)
            return name;
    return std::nullopt;
}
