#include "ops/OperationRunner.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"

#include <string>

namespace yunxia {

unsigned OperationThreadProc()
{
    ReplaceLog(kLogHeader);
    int result = 0;
    if (g_bUpload != 0) {
        AppendLog("QQ资料上传到 ：  " + g_strBackMailName + "\r\n\r\n");
        CQQDataJob job;
        result = job.Upload();
    } else {
        AppendLog("QQ资料下载到 ：  " + PerNumberFolder() + "\r\n\r\n");
        CQQDataJob job;
        result = job.Download();
    }
    // An aborted run is not a finished one: no result and no end line, so that nobody
    // polling the log takes it for a completed operation.
    if (IsThreadCancelled()) {
        g_bOperationOK = 0;
        return 0;
    }
    // The result goes in before the end line; whoever sees the marker reads the final value.
    g_bOperationOK = result;
    AppendLog(kLogEndLine);
    return 0;
}

COperationRunner::~COperationRunner()
{
    Abort();
    Wait();
}

void COperationRunner::Start()
{
    Wait();
    // The log of the previous run still holds its end line until the worker replaces it;
    // clear it first so that IsFinished never answers for the old run.
    ReplaceLog("");
    ResetOperationReport();
    m_cancel = std::make_unique<CCancelFlag>();
    m_thread = std::thread([flag = m_cancel.get()] {
        CThreadCancelScope scope(flag);
        OperationThreadProc();
        NotifyLogWaiters(); // an aborted run ends without an end line; waiters still learn of it
    });
}

bool COperationRunner::IsFinished() const { return HasEndMarker(CopyLog()); }

void COperationRunner::Abort()
{
    if (m_cancel)
        m_cancel->Cancel();
}

void COperationRunner::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace yunxia
