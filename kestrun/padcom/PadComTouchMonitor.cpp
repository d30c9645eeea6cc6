// TPadCom: the touch performance monitor of the pad.

#include "padcom/PadCom.h"

namespace kestrun {

void TPadCom::TouchPerformanceMonitorStart()
{
    std::lock_guard lock(m_monitorMutex);
    // The old monitor removes the handler of endpoint 0 when it shuts down:
    // it must be gone before the new one installs its own.
    FTouchPerformanceMonitor.Purge();
    FTouchPerformanceMonitor = MakeSmart<TTouchPerformanceMonitor>(Logger(), Device());
}

void TPadCom::TouchPerformanceMonitorStop()
{
    TTouchPerformanceMonitorPtr old;
    {
        std::lock_guard lock(m_monitorMutex);
        old = std::move(FTouchPerformanceMonitor);
        FTouchPerformanceMonitor.Purge();
    }
    // Released here: the monitor ends and writes its closing lines.
}

bool TPadCom::TouchPerformanceMonitorRunning() const
{
    std::lock_guard lock(m_monitorMutex);
    return static_cast<bool>(FTouchPerformanceMonitor);
}

} // namespace kestrun
