/*
 * Runs one procedure on a thread of its own and lets others wait for its end. Body drops the
 * work's exceptions, then sets m_ended under the mutex and wakes the waiters.
 */
#include "base/AsyncWorker.h"

#include <chrono>

namespace kestrun {

TAsyncWorker::TAsyncWorker(TThreadProcedure doWork)
    : TAsyncWorker(TWorkProcedure([work = std::move(doWork)](const TAsyncWorker&) {
          if (work) work();
      }))
{
}

TAsyncWorker::TAsyncWorker(TWorkProcedure doWork) : m_doWork(std::move(doWork))
{
    m_thread = std::thread([this] { Body(); });
}

TAsyncWorker::~TAsyncWorker()
{
    // The request must come before the join: a work that loops until IsTerminated would otherwise
    // never return, and the join would block forever.
    Terminate();
    if (m_thread.joinable()) m_thread.join();
}

void TAsyncWorker::RunDetached(TThreadProcedure doWork)
{
    std::thread([work = std::move(doWork)] {
        try {
            if (work) work();
        } catch (...) {
            // A detached work has nobody to report to.
        }
    }).detach();
}

void TAsyncWorker::Body()
{
    try {
        if (m_doWork) m_doWork(*this);
    } catch (...) {
        // The work's failures stay inside the worker.
    }
    // Set here too, so that IsTerminated also holds for a work that returned without being asked
    // to stop.
    Terminate();
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedChanged.notify_all();
}

TWaitResult TAsyncWorker::Wait(std::uint32_t timeout)
{
    std::unique_lock lock(m_mutex);
    auto ended = [&] { return m_ended; };
    if (timeout == kInfinite) {
        // The predicate covers a work that ended before this call, whose notification nobody would
        // repeat, and spurious wake-ups.
        m_endedChanged.wait(lock, ended);
        return TWaitResult::wrSignaled;
    }
    return m_endedChanged.wait_for(lock, std::chrono::milliseconds(timeout), ended) ? TWaitResult::wrSignaled
                                                                                    : TWaitResult::wrTimeout;
}

} // namespace kestrun
