#include "interpreter/ScriptRun.h"

#include <atomic>

namespace kestrun {

namespace {
std::atomic<std::uint64_t> g_terminateRequests{0};
// Read before every command of a script: in the static TLS block, as the
// command processor's nesting depth is, a read at a fixed offset from the
// thread pointer rather than a call into the loader.
__attribute__((tls_model("initial-exec"))) thread_local const TScriptRun* t_currentRun = nullptr;
} // namespace

TScriptRun::TScriptRun() : m_requestsAtStart(g_terminateRequests.load()), m_outer(t_currentRun)
{
    t_currentRun = this;
}

TScriptRun::~TScriptRun()
{
    t_currentRun = m_outer;
}

void TScriptRun::RequestTerminate()
{
    g_terminateRequests.fetch_add(1);
}

const TScriptRun* TScriptRun::Current()
{
    return t_currentRun;
}

bool TScriptRun::TerminateRequested() const
{
    return g_terminateRequests.load() > m_requestsAtStart;
}

} // namespace kestrun
