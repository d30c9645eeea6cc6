#pragma once
// The touch performance monitor: how well a pad delivers its pen reports.
// It installs itself as the data handler of the pad's HID endpoint 0, counts
// pen packets, the packets lost in the pad's 8-bit packet counter and the
// pen samples, tracks the extremes of X, Y and Z, writes one statistics line
// a second and an overall line when it is stopped.
//
// A pen packet as the handler receives it (the report's bytes after the
// report id, little-endian):
//   0      message id, 2 = pen data
//   1      packet counter, one more per packet, wrapping from 255 to 0
//   2-9    sample 1: line number, X, Y, Z (16 bits each)
//   10-17  sample 2, the same
//   61     sample flags (packets of at least 62 bytes): when not 0, bit 1
//          marks sample 1 present and bit 2 sample 2; when 0 (or when the
//          packet is shorter), a sample is present when its Z is above 0.
//
// Threads: the counting runs on the device's reception thread, the lines on
// the monitor's worker. Every counter is one atomic 32-bit value; a sample
// arriving while a line is made counts in either second.

#include "base/AsyncWorker.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/StopWatch.h"
#include "padcom/HidDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kestrun {

// The counters and the lines, without threads.
class TTouchPerformanceCounter {
public:
    explicit TTouchPerformanceCounter(TLoggerPtr logger);

    // One received report: counts it, or logs it as unknown (with a dump)
    // when it is shorter than 21 bytes or no pen data.
    void OnDataReceived(std::uint8_t reportId, const std::uint8_t* data, std::uint16_t size);
    // The statistics line of the span since the last one (`now` in ms of the
    // run); then the second's extremes merge into the overall ones.
    void LogLastSecond(std::uint32_t now);
    // The closing lines: "\\", the overall line, "//".
    void LogOverall(std::uint32_t elapsed);

    std::uint32_t PacketCount() const { return FOverAllPacketCount.load(); }
    std::uint32_t PacketLostCount() const { return FOverAllPacketLostCount.load(); }
    std::uint32_t BioDataCount() const { return FOverAllBioDataCount.load(); }

private:
    void Sample(const std::uint8_t* sample);

    TLoggerPtr FLogger;
    std::atomic<std::uint32_t> FLast1sTime{0};
    std::atomic<std::uint32_t> FLastPacketCounter{0xFFFFFFFF};
    std::atomic<std::uint32_t> FLast1sPacketCount{0}, FOverAllPacketCount{0};
    std::atomic<std::uint32_t> FLast1sPacketLostCount{0}, FOverAllPacketLostCount{0};
    std::atomic<std::uint32_t> FLast1sBioDataCount{0}, FOverAllBioDataCount{0};
    std::atomic<std::uint32_t> FLast1sMaxX{0}, FOverAllMaxX{0};
    std::atomic<std::uint32_t> FLast1sMinX{0xFFFFFFFF}, FOverAllMinX{0xFFFFFFFF};
    std::atomic<std::uint32_t> FLast1sMaxY{0}, FOverAllMaxY{0};
    std::atomic<std::uint32_t> FLast1sMinY{0xFFFFFFFF}, FOverAllMinY{0xFFFFFFFF};
    std::atomic<std::uint32_t> FLast1sMaxZ{0}, FOverAllMaxZ{0};
    std::atomic<std::uint32_t> FLast1sMinZ{0xFFFFFFFF}, FOverAllMinZ{0xFFFFFFFF};
    std::atomic<std::uint16_t> FLastLineNumber{0}, FLastX{0}, FLastY{0}, FLastZ{0};
};

class TTouchPerformanceMonitor {
public:
    // Starts measuring at once: returns when the handler is installed and
    // reception of endpoint 0 is on (or the worker gave up on a failure).
    TTouchPerformanceMonitor(TLoggerPtr logger, AHidDevicePtr device);
    // Asks the worker to end and waits for it: the worker writes the line
    // of the last (partial) second, turns reception off, removes the handler
    // and writes the overall lines.
    ~TTouchPerformanceMonitor();
    TTouchPerformanceMonitor(const TTouchPerformanceMonitor&) = delete;
    TTouchPerformanceMonitor& operator=(const TTouchPerformanceMonitor&) = delete;

    const TTouchPerformanceCounter& Counter() const { return m_counter; }

private:
    void WorkerMethod(const TAsyncWorker& worker);
    // Waits up to `milliseconds` or until the monitor is asked to stop.
    void Pause(std::uint32_t milliseconds);
    void Log(std::u16string_view text, const TSourceLocation& location = TSourceLocation::current());

    TLoggerPtr FLogger;
    AHidDevicePtr FDevice;
    TTouchPerformanceCounter m_counter;
    TStopWatch FStopWatch;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_measuring = false;              // set once the worker is past its start (or failed)
    std::unique_ptr<TAsyncWorker> FWorker; // last: starts once everything exists
};

using TTouchPerformanceMonitorPtr = TSmartPointer<TTouchPerformanceMonitor>;

} // namespace kestrun
