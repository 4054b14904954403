#include "ops/RestoreFolder.h"

#include "platform/FileSystem.h"

namespace yunxia {

CRestoreFolder::~CRestoreFolder()
{
    if (m_bMade)
        RemoveEmptyFolder(m_strPath); // fails, as it should, once a file is in it
}

bool CRestoreFolder::Ensure()
{
    if (IsFolder(m_strPath))
        return true;
    m_bMade = MakeFolder(m_strPath);
    return m_bMade;
}

} // namespace yunxia
