#include "ops/OperationRunner.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"

#include <string>

namespace yunxia {

int OperationThreadProc(const SOperationSnapshot& snapshot)
{
    ReplaceLog(kLogHeader);
    CQQDataJob job(snapshot);
    int result = 0;
    if (snapshot.m_bUpload) {
        AppendLog("QQ资料上传到 ：  " + snapshot.m_strBackMailName + "\r\n\r\n");
        result = job.Upload();
    } else {
        AppendLog("QQ资料下载到 ：  " + snapshot.PerNumberFolder() + "\r\n\r\n");
        result = job.Download();
    }
    ClearProgress();
    // An aborted run is not a finished one: no result and no end line, so that nobody
    // polling the log takes it for a completed operation.
    if (IsThreadCancelled())
        return 0;
    EndLog(result);
    return result;
}

COperationRunner::~COperationRunner()
{
    Abort();
    Wait();
}

void COperationRunner::Start() { Start(TakeSnapshot()); }

void COperationRunner::Start(SOperationSnapshot snapshot)
{
    Wait();
    // The log of the previous run still holds its end line until the worker replaces it;
    // clear it first so that IsFinished never answers for the old run.
    ReplaceLog("");
    ResetOperationReport();
    g_bOperationOK = 0;
    m_nResult = 0;
    m_bRunning = true;
    m_cancel = std::make_unique<CCancelFlag>();
    m_thread = std::thread([this, flag = m_cancel.get(), snapshot = std::move(snapshot)] {
        CThreadCancelScope scope(flag);
        m_nResult = OperationThreadProc(snapshot);
        m_bRunning = false;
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
