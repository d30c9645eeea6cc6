#pragma once
// TScriptRun: one host call of ExecScript, on the thread that made it.
// TerminateScriptProcessing counts requests instead of setting a flag that
// the next run would clear: a run stops when a request came after it began,
// so a request aimed at a running script is never lost to a script that
// another thread starts afterwards.

#include <atomic>
#include <cstdint>

namespace kestrun {

class TScriptRun {
public:
    // Begins a run on the calling thread; a run begun inside another on the
    // same thread (a host callback that runs a script) is the innermost one
    // until it ends.
    TScriptRun();
    ~TScriptRun();
    TScriptRun(const TScriptRun&) = delete;
    TScriptRun& operator=(const TScriptRun&) = delete;

    // Asks every run that has begun to stop.
    static void RequestTerminate();
    // The innermost run of the calling thread, or null when it runs none.
    // Every command of a script asks, so both answers are read where the
    // caller stands.
    static const TScriptRun* Current() { return t_current; }
    // A stop was requested after this run began.
    bool TerminateRequested() const { return s_requests.load() > m_requestsAtStart; }
    // A stop was requested for the innermost run of the calling thread; false
    // on a thread that runs no script. Lets the layers below the interpreter
    // (device retries, poll loops) end a wait that a script asked for.
    static bool StopRequested()
    {
        const TScriptRun* run = t_current;
        return run != nullptr && run->TerminateRequested();
    }
    // Sleeps for `milliseconds` in slices of at most 100 ms and returns false
    // as soon as StopRequested() holds (true when the whole pause passed).
    static bool Pause(std::uint32_t milliseconds);

private:
    // The requests made so far in the process.
    static std::atomic<std::uint64_t> s_requests;
    // In the static TLS block, as the command processor's nesting depth is:
    // a read at a fixed offset from the thread pointer rather than a call
    // into the loader.
    __attribute__((tls_model("initial-exec"))) static constinit thread_local const TScriptRun* t_current;

    std::uint64_t m_requestsAtStart;
    const TScriptRun* m_outer;
};

} // namespace kestrun
