#pragma once
// Runs one backup or restore on a worker thread. The run works on a snapshot of the profile
// taken by Start, so the caller may change the profile at any time after Start returns; the
// run's report (log, progress, failures, done files, result) is the only thing the worker
// shares, and each run gets a report of its own.
#include "ops/OperationReport.h"
#include "ops/OperationSnapshot.h"
#include "platform/Cancellation.h"

#include <atomic>
#include <memory>
#include <thread>

namespace yunxia {

// The worker: header and direction lines, the job, its result and the end line, all into
// report, which is the calling thread's report while the job runs. Returns the job's result
// (1 success, 0 failure); an aborted run writes neither result nor end line.
int OperationThreadProc(const SOperationSnapshot& snapshot, COperationReport& report);

class COperationRunner {
public:
    COperationRunner();
    ~COperationRunner(); // aborts a running worker and waits for it
    COperationRunner(const COperationRunner&) = delete;
    COperationRunner& operator=(const COperationRunner&) = delete;

    // Joins the previous run and starts the worker, with a fresh report and a fresh cancel
    // flag, on a snapshot of the profile taken here (on the caller's thread).
    void Start();
    void Start(SOperationSnapshot snapshot);
    // The report of the last Start (an empty one before any); it stays until the next Start.
    COperationReport& Report() { return *m_report; }
    const COperationReport& Report() const { return *m_report; }
    // True once the log holds the end marker (Result() then holds the result); an aborted run
    // never gets there.
    bool IsFinished() const { return m_report->HasEnded(); }
    // The finished run's result: 1 success, 0 failure (also while running or after an abort).
    int Result() const { return m_report->Result(); }
    // True while the worker has not returned; false before Start and once it has ended.
    bool IsRunning() const { return m_bRunning.load(); }
    // Stops the worker safely: it does no further work and leaves no half-written file.
    // Does not wait; Wait() or the destructor joins.
    void Abort();
    // Joins the worker of the last Start, if any. After an abort this returns quickly: the
    // worker's sockets were shut down.
    void Wait();

private:
    std::unique_ptr<COperationReport> m_report; // a fresh one per run
    std::unique_ptr<CCancelFlag> m_cancel;      // a fresh one per run
    std::atomic<bool> m_bRunning { false };
    std::thread m_thread;
};

} // namespace yunxia
