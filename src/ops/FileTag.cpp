// The subject that marks a backup mail, and finding it again in a mail's header.
#include "ops/QQDataJob.h"

#include "ops/SessionProfile.h"

namespace yunxia {

std::string FileTag(std::uint32_t qq, const std::string& fileName) { return "tar" + SignedQQText(qq) + "_" + fileName; }

} // namespace yunxia

CQQDataJob::CQQDataJob(const yunxia::SOperationSnapshot& snapshot)
    : m_snapshot(snapshot), m_listWanted(snapshot.m_listFileNames)
{
}

std::optional<std::string> CQQDataJob::FindListedFile(const std::string& header) const
{
    for (const std::string& name : m_listWanted)
        if (header.find(yunxia::FileTag(m_snapshot.m_uUserQQ, name)) != std::string::npos)
            return name;
    return std::nullopt;
}
