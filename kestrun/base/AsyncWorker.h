#pragma once
// TAsyncWorker: a thread that starts when the worker is made and runs one
// procedure once. Procedures that loop poll IsTerminated and return when it
// is set. An exception from the procedure is dropped: the work is silent.

#include "base/RWLock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrun {

class TAsyncWorker {
public:
    using TThreadProcedure = std::function<void()>;
    // The work receives its worker, to poll IsTerminated.
    using TWorkProcedure = std::function<void(const TAsyncWorker&)>;

    explicit TAsyncWorker(TThreadProcedure doWork);
    explicit TAsyncWorker(TWorkProcedure doWork);
    // Requests termination and waits for the thread to end.
    ~TAsyncWorker();
    TAsyncWorker(const TAsyncWorker&) = delete;
    TAsyncWorker& operator=(const TAsyncWorker&) = delete;

    // Runs the work on a thread that nobody holds; it cleans up after itself.
    static void RunDetached(TThreadProcedure doWork);

    // True once the owner asked the worker to stop or the work has ended.
    bool IsTerminated() const { return m_terminated.load(); }
    // Asks the work to stop (it must poll IsTerminated).
    void Terminate() { m_terminated.store(true); }

    // Waits for the thread to end: wrSignaled or wrTimeout.
    TWaitResult Wait() { return Wait(kInfinite); }
    TWaitResult Wait(std::uint32_t timeout);

private:
    void Body();

    TWorkProcedure m_doWork;
    std::atomic<bool> m_terminated{false};
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
    std::thread m_thread; // last: starts once everything above exists
};

} // namespace kestrun
