#pragma once
// Runs one backup or restore on a worker thread. The run works on a snapshot of the profile
// taken by Start, so the caller may change the profile at any time after Start returns; the
// log, the progress report and the result are the only things the worker shares.
#include "ops/OperationSnapshot.h"
#include "platform/Cancellation.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace yunxia {

// The worker: header and direction lines, the job, its result and the end line. Returns the
// job's result (1 success, 0 failure); an aborted run writes neither result nor end line.
int OperationThreadProc(const SOperationSnapshot& snapshot);

class COperationRunner {
public:
    COperationRunner() = default;
    ~COperationRunner(); // aborts a running worker and waits for it
    COperationRunner(const COperationRunner&) = delete;
    COperationRunner& operator=(const COperationRunner&) = delete;

    // Joins the previous run, sets g_bOperationOK to 0, and starts the worker on a snapshot
    // of the profile taken here (on the caller's thread) with a fresh cancel flag.
    void Start();
    void Start(SOperationSnapshot snapshot);
    // True once the log holds the end marker (g_bOperationOK and Result() then hold the
    // result); an aborted run never gets there.
    bool IsFinished() const;
    // The finished run's result: 1 success, 0 failure (also while running or after an abort).
    int Result() const { return m_nResult.load(); }
    // True while the worker has not returned; false before Start and once it has ended.
    bool IsRunning() const { return m_bRunning.load(); }
    // Stops the worker safely: it does no further work and leaves no half-written file.
    // Does not wait; Wait() or the destructor joins.
    void Abort();
    // Joins the worker of the last Start, if any. After an abort this returns quickly: the
    // worker's sockets were shut down.
    void Wait();

private:
    std::thread m_thread;
    std::unique_ptr<CCancelFlag> m_cancel; // a fresh one per run
    std::atomic<int> m_nResult { 0 };
    std::atomic<bool> m_bRunning { false };
};

} // namespace yunxia
