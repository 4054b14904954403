#include "ops/OperationRunner.h"

#include "ops/QQDataJob.h"
#include "platform/LargeAllocations.h"

#include <string>

namespace yunxia {

int OperationThreadProc(const SOperationSnapshot& snapshot, COperationReport& report)
{
    CThreadReportScope scope(&report);
    report.ReplaceLog(kLogHeader);
    CQQDataJob job(snapshot);
    int result = 0;
    if (snapshot.m_bUpload) {
        report.AppendLog("QQ资料上传到 ：  " + snapshot.m_strBackMailName + "\r\n\r\n");
        result = job.Upload();
    } else {
        report.AppendLog("QQ资料下载到 ：  " + snapshot.PerNumberFolder() + "\r\n\r\n");
        result = job.Download();
    }
    report.ClearProgress();
    // An aborted run is not a finished one: no result and no end line, so that nobody
    // polling the log takes it for a completed operation.
    if (IsThreadCancelled())
        return 0;
    report.EndLog(result);
    return result;
}

COperationRunner::COperationRunner()
    : m_report(std::make_unique<COperationReport>())
{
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
    ReturnLargeAllocationsWhenFreed();
    m_report = std::make_unique<COperationReport>();
    m_bRunning = true;
    m_cancel = std::make_unique<CCancelFlag>();
    m_thread = std::thread([this, report = m_report.get(), flag = m_cancel.get(), snapshot = std::move(snapshot)] {
        CThreadCancelScope scope(flag);
        OperationThreadProc(snapshot, *report);
        m_bRunning = false;
        report->NotifyLogWaiters(); // an aborted run ends without an end line; waiters still learn of it
    });
}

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
