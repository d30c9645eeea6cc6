#pragma once
// TStopWatch: milliseconds between Start and Stop, or up to now while it
// runs. It reads a monotonic clock, so a span across midnight or a change of
// the wall clock is measured correctly.

#include <cstdint>

namespace kestrun {

class TStopWatch {
public:
    // Starts a stopped watch from now; a running watch is left alone.
    void Start();
    // Freezes the elapsed time of a running watch.
    void Stop();
    // Restarts the span from now and clears the frozen time; keeps running
    // or stopped as it was.
    void Reset();
    // While running: milliseconds since Start; stopped: the frozen time.
    std::int64_t GetTime() const;
    bool Started() const { return m_started; }

private:
    std::int64_t m_startTime = 0;
    std::int64_t m_currentTime = 0;
    bool m_started = false;
};

// Milliseconds of a monotonic clock, for spans.
std::int64_t MonotonicMs();

} // namespace kestrun
