#pragma once
// TMyThread: a reusable worker thread that runs its runnable once per Start.
// TThreadParam: the parameter a run receives; its Terminate flag asks a run
// to return early (the library's script terminate flag is one, too).

#include "base/Logger.h"
#include "base/RWLock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace kestrun {

class TThreadParam {
public:
    explicit TThreadParam(void* param = nullptr) : m_Param(param) {}

    // Set from any thread; the run polls it and may see the change late.
    bool Terminate() const { return m_Terminate.load(); }
    void SetTerminate(bool value) { m_Terminate.store(value); }
    // An object for the run, not owned.
    void* Param() const { return m_Param.load(); }
    void SetParam(void* param) { m_Param.store(param); }

private:
    std::atomic<bool> m_Terminate{false};
    std::atomic<void*> m_Param;
};

using TRunnable = std::function<void(TThreadParam&)>;

class TMyThread {
public:
    // The thread starts idle; Start performs one run. Failures of runs are
    // logged to `logger`.
    explicit TMyThread(TLoggerPtr logger);
    TMyThread(TLoggerPtr logger, TRunnable runnable);
    TMyThread(TLoggerPtr logger, TRunnable runnable, void* param);
    // Sets Terminate, asks the thread to end and waits for it.
    ~TMyThread();
    TMyThread(const TMyThread&) = delete;
    TMyThread& operator=(const TMyThread&) = delete;

    // Change the runnable only while no run is active.
    void SetRunnable(TRunnable runnable);
    TThreadParam& Param() { return *m_param; }
    // A run has been started and has not ended.
    bool IsRunning() const;

    // Starts one run; does nothing while a run is active.
    void Start();
    // Takes back a Start whose run the thread has not begun yet: true when
    // it had not, and then no run happens (IsRunning false, a wait returns
    // at once); false when the run is under way or over.
    bool Withdraw();
    // Forgets the active run (IsRunning false); the run itself goes on and
    // is expected to poll Terminate.
    void Stop();
    // True when the current run has ended within `timeout` ms.
    bool WaitForThreadFunction(int timeout);
    // The run that ended last raised an exception (logged); false again at
    // the next Start. A failed run leaves the thread ready for the next one.
    bool RunFailed() const;
    // Waits for the thread itself to end (after Abort or destruction
    // began). `mainThread` is kept for callers on the library's main thread;
    // there is no message queue to pump on this platform.
    TWaitResult Wait(bool mainThread, std::uint32_t timeout = kInfinite);

    // Asks the thread to end: Terminate is set, the thread may finish its
    // run, and it is waited for up to `waitMs`. A thread that does not end
    // in time is detached (its runnable, parameter and logger stay alive
    // until it returns); IsRunning is false afterwards either way. Logs
    // "[TMyThread] Aborting Thread" and "[TMyThread] Aborting Thread done".
    void Abort(bool mainThread, std::uint32_t waitMs = kAbortWaitMs);
    // Abort with the full wait, then frees the thread object.
    static void AbortAndFree(std::unique_ptr<TMyThread>& thread, bool mainThread);

    // One run of `run` on the calling thread, its failures logged to `logger`
    // as a thread logs those of its runs. False when the run raised.
    static bool RunCaught(const TRunnable& run, TThreadParam& param, const TLoggerPtr& logger);

    static constexpr std::uint32_t kAbortWaitMs = 20000;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<TThreadParam> m_param;
    std::thread m_thread;
};

} // namespace kestrun
