/*
 * Passes mail chunks through while adding their sizes to a count that starts at the constructor's
 * base.
 */
#include "ops/ProgressStreams.h"

#include "ops/OperationProgress.h"

namespace yunxia {

bool CProgressMailSource::Next(std::string_view& chunk)
{
    if (!m_inner.Next(chunk))
        return false;
    m_uDone += chunk.size();
    ReportProgress(m_strFile, true, m_uDone, m_uTotal);
    return true;
}

bool CProgressMailSink::Write(std::string_view bytes)
{
    // Counted before the write, so a failing write's bytes are reported too.
    m_uDone += bytes.size();
    ReportProgress(m_strFile, false, m_uDone, m_uTotal);
    return m_inner.Write(bytes);
}

} // namespace yunxia
