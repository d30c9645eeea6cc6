/*
 * Runs on one thread form a stack linked through m_outer, each noting the process-wide request
 * count at its start.
 */
#include "interpreter/ScriptRun.h"

namespace kestrun {

std::atomic<std::uint64_t> TScriptRun::s_requests{0};
constinit thread_local const TScriptRun* TScriptRun::t_current = nullptr;

TScriptRun::TScriptRun() : m_requestsAtStart(s_requests.load()), m_outer(t_current)
{
    t_current = this;
}

TScriptRun::~TScriptRun()
{
    t_current = m_outer;
}

void TScriptRun::RequestTerminate()
{
    s_requests.fetch_add(1);
}

} // namespace kestrun
