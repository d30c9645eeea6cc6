/*
 * Measures spans on the steady clock, with m_started choosing between the running difference and
 * the frozen value.
 */
#include "base/StopWatch.h"

#include <chrono>

namespace kestrun {

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TStopWatch::Start()
{
    if (m_started) return;
    m_startTime = MonotonicMs();
    m_started = true;
}

void TStopWatch::Stop()
{
    if (!m_started) return;
    // Must come before m_started is cleared, or GetTime would return the old frozen value.
    m_currentTime = GetTime();
    m_started = false;
}

void TStopWatch::Reset()
{
    m_startTime = MonotonicMs();
    m_currentTime = 0;
}

std::int64_t TStopWatch::GetTime() const
{
    return m_started ? MonotonicMs() - m_startTime : m_currentTime;
}

} // namespace kestrun
