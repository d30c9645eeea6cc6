/*
 * Runs a replaceable function on one long-lived thread, once for each accepted Start, and lets
 * others wait for a run or for the thread's end. Body sleeps until a start or a terminate request,
 * runs a copy of the function outside the lock and then publishes the outcome. The other methods
 * reach it through the flags in State, announced by one condition variable. The thread shares
 * ownership of State, so it may outlive its TMyThread. No run is broken off by force: the function
 * itself has to return.
 */
#include "base/MyThread.h"

#include "base/Text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrun {

struct TMyThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    TRunnable runnable;
    std::shared_ptr<TThreadParam> param;
    TLoggerPtr logger;
    // Set by Start, taken back by Withdraw and cleared by Body as it picks up the run: while it is
    // set, that run has not begun.
    bool startRequested = false;
    bool terminateRequested = false;
    bool runDone = false;   // the waiting event: set when a run ends
    bool runFailed = false; // the run that ended raised
    bool ended = false;
    // Atomic because IsRunning and Stop touch it without the mutex.
    std::atomic<bool> isRunning{false};

    void Body();
    void Log(const std::u16string& text) { Log(logger, text); }
    static void Log(const TLoggerPtr& to, const std::u16string& text)
    {
        if (!to.IsNull()) to->PrintLn(text);
    }
};

// An exception that left the thread's function would end the program through std::terminate, so it
// becomes a log line and the result false. An empty function takes the same path, as its assertion
// is thrown inside the try.
bool TMyThread::RunCaught(const TRunnable& run, TThreadParam& param, const TLoggerPtr& logger)
{
    try {
        if (!run) throw EAssertionFailed(u"TMyThread: no runnable set");
        run(param);
    } catch (const Exception& e) {
        State::Log(logger, u"TMyThread.Execute> exception caught: " + e.Message());
        return false;
    } catch (const std::exception& e) {
        State::Log(logger, u"TMyThread.Execute> exception caught: " + Utf8ToUtf16(e.what()));
        return false;
    } catch (...) {
        State::Log(logger, u"TMyThread.Execute> exception caught: unknown exception");
        return false;
    }
    return true;
}

void TMyThread::State::Body()
{
    for (;;) {
        TRunnable run;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return startRequested || terminateRequested; });
            // Tested before the start is taken, so a start still pending at termination does not
            // run.
            if (terminateRequested) break;
            startRequested = false;
            // SetRunnable may replace the function during a run; the new one serves the next run.
            run = runnable;
        }
        isRunning = true;
        param->SetTerminate(false);
        // Whatever the run raised, the thread waits for the next start: a
        // thread that ended here would leave that start's waiter waiting
        // for ever. The waiter learns of the failure through RunFailed.
        const bool failed = !RunCaught(run, *param, logger);
        // Outcome and done mark change in one hold of the lock, so a waiter woken by runDone finds
        // runFailed already set.
        std::lock_guard lock(mutex);
        runFailed = failed;
        runDone = true;
        isRunning = false;
        changed.notify_all();
    }
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
}

TMyThread::TMyThread(TLoggerPtr logger) : TMyThread(std::move(logger), [](TThreadParam&) {}) {}

TMyThread::TMyThread(TLoggerPtr logger, TRunnable runnable) : TMyThread(std::move(logger), std::move(runnable), nullptr)
{
}

TMyThread::TMyThread(TLoggerPtr logger, TRunnable runnable, void* param)
    : m_state(std::make_shared<State>()), m_param(std::make_shared<TThreadParam>(param))
{
    m_state->runnable = std::move(runnable);
    m_state->param = m_param;
    m_state->logger = std::move(logger);
    // Started last, because Body reads param and logger without the lock.
    m_thread = std::thread([state = m_state] { state->Body(); });
}

TMyThread::~TMyThread()
{
    if (!m_thread.joinable()) return;
    m_param->SetTerminate(true);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->terminateRequested = true;
        m_state->changed.notify_all();
    }
    // Waits without limit for a run under way; Abort can bound that wait.
    m_thread.join();
}

void TMyThread::SetRunnable(TRunnable runnable)
{
    std::lock_guard lock(m_state->mutex);
    m_state->runnable = std::move(runnable);
}

bool TMyThread::IsRunning() const
{
    return m_state->isRunning;
}

void TMyThread::Start()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->isRunning) return;
    // Raised here and not left to Body, so a second Start before the thread wakes is ignored too.
    m_state->isRunning = true;
    m_state->runDone = false;
    m_state->runFailed = false;
    m_state->startRequested = true;
    m_state->changed.notify_all();
}

bool TMyThread::Withdraw()
{
    std::lock_guard lock(m_state->mutex);
    // Once Body has taken the start it is too late to withdraw. Otherwise runDone is set below, so
    // that a waiter returns although nothing ran.
    if (!m_state->startRequested) return false;
    m_state->startRequested = false;
    m_state->runDone = true;
    m_state->isRunning = false;
    m_state->changed.notify_all();
    return true;
}

void TMyThread::Stop()
{
    m_state->isRunning = false;
}

bool TMyThread::RunFailed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->runFailed;
}

bool TMyThread::WaitForThreadFunction(int timeout)
{
    std::unique_lock lock(m_state->mutex);
    // A negative timeout counts as 0 and just tests the mark, which stays set until the next
    // accepted Start.
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeout, 0)),
                                     [&] { return m_state->runDone; });
}

TWaitResult TMyThread::Wait(bool, std::uint32_t timeout)
{
    std::unique_lock lock(m_state->mutex);
    auto ended = [&] { return m_state->ended; };
    if (timeout == kInfinite) {
        m_state->changed.wait(lock, ended);
        return TWaitResult::wrSignaled;
    }
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeout), ended) ? TWaitResult::wrSignaled
                                                                                      : TWaitResult::wrTimeout;
}

void TMyThread::Abort(bool mainThread, std::uint32_t waitMs)
{
    Stop();
    m_state->Log(u"[TMyThread] Aborting Thread");
    {
        std::lock_guard lock(m_state->mutex);
        m_state->terminateRequested = true;
        m_param->SetTerminate(true);
        m_state->changed.notify_all();
    }
    if (m_thread.joinable()) {
        if (Wait(mainThread, waitMs) == TWaitResult::wrSignaled) {
            // The thread has already set `ended` as its last step, so this join is short.
            m_thread.join();
        } else {
            // No thread is killed: it keeps its shared state and ends on its own.
            m_thread.detach();
        }
    }
    m_state->isRunning = false;
    m_state->Log(u"[TMyThread] Aborting Thread done");
}

void TMyThread::AbortAndFree(std::unique_ptr<TMyThread>& thread, bool mainThread)
{
    if (!thread) return;
    thread->Abort(mainThread);
    // Abort has joined or detached the thread, so the destructor does not wait again.
    thread.reset();
}

} // namespace kestrun
