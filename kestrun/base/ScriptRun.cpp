/*
 * Links nested runs into a per-thread chain and counts stop requests process-wide; each run
 * compares that count with its starting value.
 */
#include "base/ScriptRun.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun {

std::atomic<std::uint64_t> TScriptRun::s_requests{0};
constinit thread_local const TScriptRun* TScriptRun::t_current = nullptr;

TScriptRun::TScriptRun() : m_requestsAtStart(s_requests.load()), m_outer(t_current)
{
    t_current = this;
}

TScriptRun::~TScriptRun()
{
    // Runs must end innermost first, or t_current would point to a destroyed run.
    t_current = m_outer;
}

bool TScriptRun::Pause(std::uint32_t milliseconds)
{
    constexpr std::uint32_t kSlice = 100;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Tested before the time left, so a stop during the last slice still returns false.
        if (StopRequested()) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(kSlice)));
    }
}

void TScriptRun::RequestTerminate()
{
    s_requests.fetch_add(1);
}

} // namespace kestrun
