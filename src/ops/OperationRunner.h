#pragma once
// Runs one backup or restore on a worker thread while the caller polls the log.
#include "platform/Cancellation.h"

#include <memory>
#include <thread>

namespace yunxia {

// The worker: header and direction lines, the job, its result, the end line. Returns 0.
unsigned OperationThreadProc();

class COperationRunner {
public:
    COperationRunner() = default;
    ~COperationRunner(); // aborts a running worker and waits for it
    COperationRunner(const COperationRunner&) = delete;
    COperationRunner& operator=(const COperationRunner&) = delete;

    // Starts the worker on OperationThreadProc with a fresh cancel flag.
    void Start();
    // True once the log holds the end marker (g_bOperationOK then holds the result); an
    // aborted run never gets there.
    bool IsFinished() const;
    // Stops the worker safely: it does no further work and leaves no half-written file.
    // Does not wait; Wait() or the destructor joins.
    void Abort();
    // Joins the worker of the last Start, if any.
    void Wait();

private:
    std::thread m_thread;
    std::unique_ptr<CCancelFlag> m_cancel; // a fresh one per run
};

} // namespace yunxia
