/*
 * Tests the statistics at two levels. Pen builds raw packets; the Counter tests feed them straight
 * into a TTouchPerformanceCounter, without threads, and compare its counts and the captured log
 * text. The TouchMonitor tests run the real worker against PenDevice, which records the order of
 * the monitor's calls and delivers packets on the test's own thread. The last one goes through
 * TPadCom to check how monitors follow each other.
 */
#include "padcom/TestHidDevice.h"
#include "padcom/TouchPerformanceMonitor.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/PadCom.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace kestrun;

namespace {

// The fields stand in packet order, which Pen relies on when it writes them one after the other.
struct Sample {
    std::uint16_t line, x, y, z;
};

// `size` must be at least 18 to hold both samples. The default flags, 6, mark both as present.
std::vector<std::uint8_t> Pen(std::uint8_t counter, Sample s1, Sample s2, std::uint8_t flags = 6, std::size_t size = 64)
{
    std::vector<std::uint8_t> p(size, 0);
    p[0] = 2;
    p[1] = counter;
    std::size_t at = 2;
    // `at` runs from 2 to 16 in steps of 2, so sample 1 fills bytes 2-9 and sample 2 bytes 10-17,
    // with its Z at 16.
    for (const Sample& s : {s1, s2})
        for (std::uint16_t v : {s.line, s.x, s.y, s.z}) {
            SetBufferU16(p, static_cast<int>(at), v);
            at += 2;
        }
    // In a shorter packet the `flags` argument has no effect.
    if (size > 61) p[61] = flags;
    return p;
}

class Counter : public ::testing::Test {
protected:
    void Packet(const std::vector<std::uint8_t>& p)
    {
        // A buffer of exactly the packet's size, so a read past it shows.
        auto copy = std::make_unique<std::uint8_t[]>(p.size());
        std::copy(p.begin(), p.end(), copy.get());
        counter.OnDataReceived(0, copy.get(), static_cast<std::uint16_t>(p.size()));
    }
    std::vector<std::u16string> Lines() const { return logger->Lines(); }

    // Declared before `counter`, which is built from it.
    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    TTouchPerformanceCounter counter{logger};
    // The extremes are split between the two: `a` has the larger X and Z, `b` the larger Y. A line
    // is right only if both samples were taken in.
    const Sample a{1, 100, 200, 300}, b{1, 50, 400, 10};
};

} // namespace

TEST_F(Counter, LossesFollowThe8BitCounter)
{
    // `lines` is the whole expected log, so an empty list also proves that nothing was reported.
    // In "repeat" the same counter comes twice: (5 - 5 - 1) & 0xFF gives 255, as if almost a full
    // round had been lost.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> counters;
        std::vector<std::u16string> lines;
        std::uint32_t lost;
    } cases[] = {
        {"first packet never lost", {200}, {}, 0},
        {"gap", {10, 11, 13}, {u"counter: 13 should be: 12 packets lost: 1 last pkgCnt: 11"}, 1},
        {"wrap", {254, 255, 0, 1}, {}, 0},
        {"repeat", {5, 5}, {u"counter: 5 should be: 6 packets lost: 255 last pkgCnt: 5"}, 255},
        {"gap over the wrap", {254, 2}, {u"counter: 2 should be: 255 packets lost: 3 last pkgCnt: 254"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new logger and counter; otherwise the last counter of one case would
        // show as a gap in the next.
        logger = MakeSmart<TCaptureLogger>();
        TTouchPerformanceCounter fresh(logger);
        for (std::uint8_t n : c.counters) {
            auto p = Pen(n, a, b);
            fresh.OnDataReceived(0, p.data(), static_cast<std::uint16_t>(p.size()));
        }
        EXPECT_EQ(logger->Lines(), c.lines);
        EXPECT_EQ(fresh.PacketLostCount(), c.lost);
        EXPECT_EQ(fresh.PacketCount(), c.counters.size());
    }
}

TEST_F(Counter, SamplesByFlagsOrByPressure)
{
    // In the cases decided by Z, a sample with Z 0 is left out: "30 bytes" has Z 0 and 5 and
    // counts 1, "21 bytes" has 7 and 5 and counts 2.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        std::uint32_t samples;
    } cases[] = {
        {"flags 6: both, whatever Z", Pen(0, {0, 1, 1, 0}, {0, 1, 1, 0}, 6), 2},
        {"flags 2: the first", Pen(0, a, b, 2), 1},
        {"flags 4: the second", Pen(0, a, b, 4), 1},
        {"flags 0: by Z", Pen(0, {0, 1, 1, 0}, {0, 1, 1, 100}, 0), 1},
        // Shorter than 62 bytes: byte 61 is not there, Z decides.
        {"30 bytes", Pen(0, {0, 1, 1, 0}, {0, 1, 1, 5}, 0, 30), 1},
        {"21 bytes", Pen(0, {0, 1, 1, 7}, {0, 1, 1, 5}, 0, 21), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTouchPerformanceCounter fresh(logger);
        auto copy = std::make_unique<std::uint8_t[]>(c.packet.size());
        std::copy(c.packet.begin(), c.packet.end(), copy.get());
        fresh.OnDataReceived(0, copy.get(), static_cast<std::uint16_t>(c.packet.size()));
        EXPECT_EQ(fresh.BioDataCount(), c.samples);
    }
}

TEST_F(Counter, ForeignPacketsAreDumpedAndNotCounted)
{
    // One byte below the limit, but with the pen message id, so only the length can be the reason
    // for refusing it.
    auto shortPen = Pen(1, a, b, 6, 20);
    Packet(shortPen);
    std::vector<std::uint8_t> other(64, 0);
    other[0] = 7;
    Packet(other);
    // A null pointer must be reported with msgId 0 and not be read.
    counter.OnDataReceived(3, nullptr, 0);
    EXPECT_EQ(counter.PacketCount(), 0u);
    auto lines = Lines();
    // The number of dump lines is left open, so the second message is searched for and not
    // expected at a fixed place. The last report is empty and adds no dump line after its message.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"unknown packet received: rep = 0 msgId = 2");
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"unknown packet received: rep = 0 msgId = 7"), lines.end());
    EXPECT_EQ(lines.back(), u"unknown packet received: rep = 3 msgId = 0");
}

TEST_F(Counter, TheLinesOfARunWithACounterGap)
{
    for (std::uint8_t n : {10, 11, 13})
        Packet(Pen(n, a, b));
    counter.LogLastSecond(1000);
    counter.LogLastSecond(2500);
    counter.LogOverall(2500);
    // The second line spans 1500 ms without packets, so its own extremes are back at 0 and -1
    // while the brackets hold those of the first. The overall rates divide by 2500 ms and round
    // down: 3 packets give 1, 1 lost gives 0, 6 samples give 2.
    std::vector<std::u16string> want = {
        u"counter: 13 should be: 12 packets lost: 1 last pkgCnt: 11",
        u"  1000: pkgRecv:      3[  3] pkgLost:      1[  1] bioRecv:      6[  6] X+:    100[  0] "
        u"X-:     50[ -1] Y+:    400[  0] Y-:    200[ -1] Z+:    300[  0] Z-:     10[ -1]",
        u"  2500: pkgRecv:      0[  0] pkgLost:      0[  0] bioRecv:      0[  0] X+:      0[100] "
        u"X-:     -1[ 50] Y+:      0[400] Y-:     -1[200] Z+:      0[300] Z-:     -1[ 10]",
        u"\\\\",
        u" >>  2500: pkgRecv:      3[  1] pkgLost:      1[  0] bioRecv:      6[  2] X+:      0[100] "
        u"X-:     -1[ 50] Y+:      0[400] Y-:     -1[200] Z+:      0[300] Z-:     -1[ 10]",
        u"//",
    };
    EXPECT_EQ(Lines(), want);
}

TEST_F(Counter, ZeroSpansPrintZeroRates)
{
    Packet(Pen(1, a, b));
    counter.LogLastSecond(0);
    counter.LogOverall(0);
    auto lines = Lines();
    // One line for the span and three closing lines. The prefixes compared below end right after
    // the sample rate, before the extremes.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 70), u"     0: pkgRecv:      1[  0] pkgLost:      0[  0] bioRecv:      2[  0]");
    EXPECT_EQ(lines[2].substr(0, 73), u" >>     0: pkgRecv:      1[  0] pkgLost:      0[  0] bioRecv:      2[  0]");
}

namespace {

// A device that keeps the data handler of endpoint 0 and records what the
// monitor does with it.
class PenDevice : public testutil::TQuietHidDevice {
public:
    PenDevice() : TQuietHidDevice(u"pen pad") {}

    void SetOnDataReceivedHandler(THidDataEvent event, std::int32_t deviceId) override
    {
        // The handler is set from the monitor's worker but called from the test's thread, so the
        // mutex guards both it and the call list.
        std::lock_guard lock(mutex);
        calls.push_back(std::string(event ? "handler" : "no handler") + " " + std::to_string(deviceId));
        handler = std::move(event);
    }
    void SetDataReceivingEnabled(bool enabled, std::int32_t deviceId) override
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::string(enabled ? "on" : "off") + " " + std::to_string(deviceId));
        // The call is recorded before the throw, so a failed "off" still appears in the list.
        if (!enabled && failDisable) throw Exception(u"gone");
    }
    void Send(const std::vector<std::uint8_t>& p)
    {
        // Held while the handler runs, so removing the handler waits for a packet in progress. The
        // handler must not call back into this device, as the mutex is not recursive.
        std::lock_guard lock(mutex);
        if (handler) handler(this, 0, 0, p.data(), static_cast<std::uint16_t>(p.size()));
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    bool failDisable = false;

private:
    std::mutex mutex;
    THidDataEvent handler;
    std::vector<std::string> calls;
};

} // namespace

TEST(TouchMonitor, MeasuresFromConstructionAndClosesWithTheOverallLines)
{
    auto logger = MakeSmart<TCaptureLogger>();
    auto device = MakeSmart<PenDevice>();
    {
        // The constructor waits for the worker, so the packets sent next find a handler.
        TTouchPerformanceMonitor monitor(logger, device);
        for (std::uint8_t n : {1, 2, 4})
            device->Send(Pen(n, {0, 5, 6, 7}, {0, 8, 9, 0}, 0));
        // Send runs the handler on this thread, so the counts are final once it returns. With
        // flags 0 only sample 1, with Z 7, counts in each packet: 3 samples.
        EXPECT_EQ(monitor.Counter().PacketCount(), 3u);
        EXPECT_EQ(monitor.Counter().BioDataCount(), 3u);
    }
    EXPECT_EQ(device->Calls(), (std::vector<std::string>{"handler 0", "on 0", "off 0", "no handler 0"}));
    auto lines = logger->Lines();
    // Six lines without a line for a span: the start, the gap, the shutdown and three closing
    // lines. One span line makes seven.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], u"[TouchPerfMon] starting.");
    EXPECT_EQ(lines[1], u"counter: 4 should be: 3 packets lost: 1 last pkgCnt: 2");
    // A stop before the first second is over may come before the worker's
    // first line of a second; the closing lines are always there.
    std::size_t n = lines.size();
    if (n == 7) {
        EXPECT_NE(lines[2].find(u"pkgRecv:      3["), std::u16string::npos);
    }
    EXPECT_EQ(lines[n - 4], u"[TouchPerfMon] shut down.");
    EXPECT_EQ(lines[n - 3], u"\\\\");
    EXPECT_EQ(lines[n - 2].substr(0, 3), u" >>");
    EXPECT_NE(lines[n - 2].find(u"pkgRecv:      3["), std::u16string::npos);
    EXPECT_NE(lines[n - 2].find(u"pkgLost:      1["), std::u16string::npos);
    // With a span line the 5 has already been merged into the overall value in brackets; without
    // one it still stands in the span's own place.
    EXPECT_NE(lines[n - 2].find(n == 7 ? u"X+:      0[  5] X-:     -1[  5]" : u"X+:      5[  0] X-:      5[ -1]"),
              std::u16string::npos);
    EXPECT_EQ(lines[n - 1], u"//");
}

TEST(TouchMonitor, AFailingDisableIsLoggedAndTheHandlerStillGoes)
{
    auto logger = MakeSmart<TCaptureLogger>();
    auto device = MakeSmart<PenDevice>();
    // Set before the monitor exists, so its worker cannot be reading the field at the same time.
    device->failDisable = true;
    {
        TTouchPerformanceMonitor monitor(logger, device);
    }
    auto lines = logger->Lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), u"[TouchPerfMon] SetDataReceivingEnabled(False) failed... ignoring"),
        lines.end());
    EXPECT_EQ(device->Calls().back(), "no handler 0");
    EXPECT_EQ(lines.back(), u"//");
}

TEST(TouchMonitor, APadReplacesItsMonitorOnlyAfterTheOldOneHasShutDown)
{
    auto logger = MakeSmart<TCaptureLogger>();
    auto device = MakeSmart<PenDevice>();
    TPadCom pad(device, logger);
    EXPECT_FALSE(pad.TouchPerformanceMonitorRunning());
    pad.TouchPerformanceMonitorStart();
    // Starting again must end the first monitor completely before the second installs its handler.
    // The call list below shows this as two full sequences, one after the other.
    pad.TouchPerformanceMonitorStart();
    EXPECT_TRUE(pad.TouchPerformanceMonitorRunning());
    device->Send(Pen(1, {0, 5, 6, 7}, {0, 8, 9, 0}, 0));
    pad.TouchPerformanceMonitorStop();
    // A second stop must add no calls and no closing lines.
    pad.TouchPerformanceMonitorStop();
    EXPECT_FALSE(pad.TouchPerformanceMonitorRunning());
    EXPECT_EQ(device->Calls(), (std::vector<std::string>{"handler 0", "on 0", "off 0", "no handler 0", "handler 0",
                                                         "on 0", "off 0", "no handler 0"}));
    auto lines = logger->Lines();
    // Each monitor writes "//" once, at its end.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"//"), 2);
}
