/*
 * Turns the pen reports of one HID device into text statistics. Each report enters
 * TTouchPerformanceCounter through the handler the monitor installs, and only updates atomic
 * counters and extremes there. The monitor's worker periodically turns them into a line, and
 * writes the closing lines at the end. The constructor starts the worker and waits for its signal;
 * the destructor sets the stop flag and joins, so the handler's pointer to the monitor is used
 * only while the worker manages it.
 */
#include "padcom/TouchPerformanceMonitor.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace kestrun {

namespace {

constexpr std::uint8_t kPenData = pen::kPenData;
// Both samples end at byte 17, so a packet that passes this limit can be read up to there without
// further checks.
constexpr std::uint16_t kMinPenPacket = 21;
constexpr std::uint16_t kFlagsIndex = pen::kFlagsIndex;
constexpr std::int32_t kPenEndpoint = 0;
constexpr std::uint32_t kLineInterval = 1000;
constexpr std::uint32_t kHandlerGrace = 100;
constexpr std::uint32_t kStartWait = 5000;

std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void StoreMax(std::atomic<std::uint32_t>& field, std::uint32_t value)
{
    if (value > field.load()) field.store(value);
}

// The minima start at 0xFFFFFFFF, above any 16-bit coordinate, so the first sample replaces them:
// 50 is stored, a later 100 leaves 50 in place.
void StoreMin(std::atomic<std::uint32_t>& field, std::uint32_t value)
{
    if (value < field.load()) field.store(value);
}

// Counts per second; a span of 0 ms gives 0.
std::uint32_t Rate(std::uint32_t count, std::uint32_t span)
{
    // The product needs 64 bits: counts above 4294967 would overflow 32 bits once multiplied by
    // 1000. The division rounds down, so 1 packet in 2500 ms gives 0.
    return span == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t(count) * 1000 / span);
}

// Makes the value fit %d. A minimum no sample has touched, 0xFFFFFFFF, is printed as -1.
std::int32_t S(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

// The extremes come in pairs, the current span's value and then the overall one in brackets, in
// the order X+, X-, Y+, Y-, Z+, Z-. The 19 numbers take at most 11 characters each, so the line
// fits the buffer.
std::u16string Format(const char* prefix, std::uint32_t time, std::uint32_t packets, std::uint32_t packetRate,
                      std::uint32_t lost, std::uint32_t lostRate, std::uint32_t samples, std::uint32_t sampleRate,
                      const std::uint32_t (&extremes)[12])
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s%6d: pkgRecv: %6d[%3d] pkgLost: %6d[%3d] bioRecv: %6d[%3d] X+: %6d[%3d] "
                  "X-: %6d[%3d] Y+: %6d[%3d] Y-: %6d[%3d] Z+: %6d[%3d] Z-: %6d[%3d]",
                  prefix, S(time), S(packets), S(packetRate), S(lost), S(lostRate), S(samples), S(sampleRate),
                  S(extremes[0]), S(extremes[1]), S(extremes[2]), S(extremes[3]), S(extremes[4]), S(extremes[5]),
                  S(extremes[6]), S(extremes[7]), S(extremes[8]), S(extremes[9]), S(extremes[10]), S(extremes[11]));
    return Utf8ToUtf16(line);
}

} // namespace

TTouchPerformanceCounter::TTouchPerformanceCounter(TLoggerPtr logger) : FLogger(std::move(logger)) {}

void TTouchPerformanceCounter::OnDataReceived(std::uint8_t reportId, const std::uint8_t* data, std::uint16_t size)
{
    // With size 0 the test below stops before it reads data[0], so a null pointer takes the same
    // path as an empty report.
    if (!data) size = 0;
    // A refused report leaves the last packet counter as it was, so it cannot be taken for a gap.
    if (size < kMinPenPacket || data[0] != kPenData) {
        if (FLogger) {
            FLogger->PrintLn(u"unknown packet received: rep = " + UIntToStr(reportId) + u" msgId = " +
                             UIntToStr(size > 0 ? data[0] : 0));
            LogHexDump(FLogger, data, size);
        }
        return;
    }
    FOverAllPacketCount.fetch_add(1);

    std::uint32_t counter = data[1];
    std::uint32_t last = FLastPacketCounter.load();
    // The start value 0xFFFFFFFF fails the first test, so the first packet sets the base without a
    // loss. After 254 a packet with 2 was expected to be 255, and (2 - 254 - 1) & 0xFF gives 3
    // lost: 255, 0 and 1. Losses are known only modulo 256.
    if (last < 256 && (last + 1) % 256 != counter) {
        std::uint32_t expected = (last + 1) % 256;
        std::uint32_t lost = (counter - last - 1) & 0xFF;
        if (FLogger)
            FLogger->PrintLn(u"counter: " + UIntToStr(counter) + u" should be: " + UIntToStr(expected) +
                             u" packets lost: " + UIntToStr(lost) + u" last pkgCnt: " + UIntToStr(last));
        FOverAllPacketLostCount.fetch_add(lost);
    }
    FLastPacketCounter.store(counter);

    // The flags byte exists only in a whole packet; a shorter one is judged
    // by the pressure of its samples.
    std::uint8_t flags = size > kFlagsIndex ? data[kFlagsIndex] : 0;
    // Nonzero flags decide alone, even against Z. Bytes 8 and 16 are where the Z of sample 1 and
    // sample 2 begin.
    bool first = flags != 0 ? (flags & 2) != 0 : Word(data + 8) > 0;
    bool second = flags != 0 ? (flags & 4) != 0 : Word(data + 16) > 0;
    if (first) Sample(data + 2);
    if (second) Sample(data + 10);
}

// Needs 8 readable bytes at `sample`. The line number is kept but takes no part in the extremes.
void TTouchPerformanceCounter::Sample(const std::uint8_t* sample)
{
    FOverAllBioDataCount.fetch_add(1);
    std::uint16_t x = Word(sample + 2), y = Word(sample + 4), z = Word(sample + 6);
    FLastLineNumber.store(Word(sample));
    FLastX.store(x);
    FLastY.store(y);
    FLastZ.store(z);
    StoreMax(FLast1sMaxX, x);
    StoreMax(FLast1sMaxY, y);
    StoreMax(FLast1sMaxZ, z);
    StoreMin(FLast1sMinX, x);
    StoreMin(FLast1sMinY, y);
    StoreMin(FLast1sMinZ, z);
}

void TTouchPerformanceCounter::LogLastSecond(std::uint32_t now)
{
    std::uint32_t span = now - FLast1sTime.load();
    // The overall counters are never reset; a line shows their growth since the previous one. The
    // value that was read is also the one stored, so a packet arriving in between goes to the next
    // line.
    auto delta = [](std::atomic<std::uint32_t>& overall, std::atomic<std::uint32_t>& atLastLine) {
        std::uint32_t count = overall.load();
        std::uint32_t d = count - atLastLine.load();
        atLastLine.store(count);
        return d;
    };
    std::uint32_t packets = delta(FOverAllPacketCount, FLast1sPacketCount);
    std::uint32_t lost = delta(FOverAllPacketLostCount, FLast1sPacketLostCount);
    std::uint32_t samples = delta(FOverAllBioDataCount, FLast1sBioDataCount);
    FLast1sTime.store(now);

    // Read before the merge below, so the bracketed values leave out the span being printed: a
    // first maximum of 100 shows as 100[0], and in the next line as 0[100].
    const std::uint32_t extremes[12] = {FLast1sMaxX.load(),  FOverAllMaxX.load(), FLast1sMinX.load(),
                                        FOverAllMinX.load(), FLast1sMaxY.load(),  FOverAllMaxY.load(),
                                        FLast1sMinY.load(),  FOverAllMinY.load(), FLast1sMaxZ.load(),
                                        FOverAllMaxZ.load(), FLast1sMinZ.load(),  FOverAllMinZ.load()};
    if (FLogger)
        FLogger->PrintLn(Format("", now, packets, Rate(packets, span), lost, Rate(lost, span), samples,
                                Rate(samples, span), extremes));

    // exchange reads and resets in one step, so no value can slip in between the two. A span
    // without samples merges 0 and 0xFFFFFFFF, which change nothing.
    StoreMax(FOverAllMaxX, FLast1sMaxX.exchange(0));
    StoreMax(FOverAllMaxY, FLast1sMaxY.exchange(0));
    StoreMax(FOverAllMaxZ, FLast1sMaxZ.exchange(0));
    StoreMin(FOverAllMinX, FLast1sMinX.exchange(0xFFFFFFFF));
    StoreMin(FOverAllMinY, FLast1sMinY.exchange(0xFFFFFFFF));
    StoreMin(FOverAllMinZ, FLast1sMinZ.exchange(0xFFFFFFFF));
}

void TTouchPerformanceCounter::LogOverall(std::uint32_t elapsed)
{
    if (!FLogger) return;
    std::uint32_t packets = FOverAllPacketCount.load();
    std::uint32_t lost = FOverAllPacketLostCount.load();
    std::uint32_t samples = FOverAllBioDataCount.load();
    const std::uint32_t extremes[12] = {FLast1sMaxX.load(),  FOverAllMaxX.load(), FLast1sMinX.load(),
                                        FOverAllMinX.load(), FLast1sMaxY.load(),  FOverAllMaxY.load(),
                                        FLast1sMinY.load(),  FOverAllMinY.load(), FLast1sMaxZ.load(),
                                        FOverAllMaxZ.load(), FLast1sMinZ.load(),  FOverAllMinZ.load()};
    FLogger->PrintLn(u"\\\\");
    FLogger->PrintLn(Format(" >>", elapsed, packets, Rate(packets, elapsed), lost, Rate(lost, elapsed), samples,
                            Rate(samples, elapsed), extremes));
    FLogger->PrintLn(u"//");
}

// m_counter is built from FLogger because the parameter has been moved from by then; this relies
// on FLogger being declared first.
TTouchPerformanceMonitor::TTouchPerformanceMonitor(TLoggerPtr logger, AHidDevicePtr device)
    : FLogger(std::move(logger)), FDevice(std::move(device)), m_counter(FLogger)
{
    FWorker = std::make_unique<TAsyncWorker>(
        TAsyncWorker::TWorkProcedure([this](const TAsyncWorker& worker) { WorkerMethod(worker); }));
    std::unique_lock lock(m_mutex);
    // The flag catches a worker that signalled before this wait began. After kStartWait the
    // constructor returns even without the signal.
    m_changed.wait_for(lock, std::chrono::milliseconds(kStartWait), [this] { return m_measuring; });
}

TTouchPerformanceMonitor::~TTouchPerformanceMonitor()
{
    {
        // Setting the flag under the lock keeps Pause from missing it between its check and its
        // sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // The lock must be free here, since the worker takes it in Pause and in its loop test before
    // it can end.
    FWorker.reset(); // waits for the worker
}

void TTouchPerformanceMonitor::Log(std::u16string_view text, const TSourceLocation& location)
{
    if (FLogger) FLogger->PrintLn(text, location);
}

void TTouchPerformanceMonitor::Pause(std::uint32_t milliseconds)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stop; });
}

void TTouchPerformanceMonitor::WorkerMethod(const TAsyncWorker& worker)
{
    bool handlerSet = false;
    auto started = [this] {
        {
            std::lock_guard lock(m_mutex);
            m_measuring = true;
        }
        m_changed.notify_all();
    };
    try {
        Log(u"[TouchPerfMon] starting.");
        // Set before the call, so an installation that throws halfway is still undone below.
        handlerSet = true;
        FDevice->SetOnDataReceivedHandler(
            [this](AHidDevice*, std::int32_t, std::uint8_t reportId, const std::uint8_t* data, std::uint16_t size) {
                m_counter.OnDataReceived(reportId, data, size);
            },
            kPenEndpoint);
        // Reception goes on only after the handler is in place, so the first report already finds
        // it.
        FDevice->SetDataReceivingEnabled(true, kPenEndpoint);
        FStopWatch.Start();
        started();
        auto stopping = [&] {
            std::lock_guard lock(m_mutex);
            return m_stop || worker.IsTerminated();
        };
        // A stop wakes Pause early and one more line covers the partial second. If the stop comes
        // before the first test, the loop writes no line at all.
        while (!stopping()) {
            Pause(kLineInterval);
            m_counter.LogLastSecond(static_cast<std::uint32_t>(FStopWatch.GetTime()));
        }
        FStopWatch.Stop();
        Log(u"[TouchPerfMon] shut down.");
        // Has its own try, so that a failure here skips neither the removal of the handler nor the
        // overall lines.
        try {
            FDevice->SetDataReceivingEnabled(false, kPenEndpoint);
        } catch (...) {
            Log(u"[TouchPerfMon] SetDataReceivingEnabled(False) failed... ignoring");
        }
        // Leaves a report already under way time to reach the handler before it is removed.
        std::this_thread::sleep_for(std::chrono::milliseconds(kHandlerGrace));
        handlerSet = false;
        FDevice->SetOnDataReceivedHandler(nullptr, kPenEndpoint);
        m_counter.LogOverall(static_cast<std::uint32_t>(FStopWatch.GetTime()));
    } catch (...) {
        // The worker ends without a line, but never leaves its handler
        // behind: the handler points into this object.
        if (handlerSet) {
            // Swallowed so that the final started() is still reached.
            try {
                FDevice->SetOnDataReceivedHandler(nullptr, kPenEndpoint);
            } catch (...) {
            }
        }
    }
    started(); // a failed start must not keep the constructor waiting
}

} // namespace kestrun
