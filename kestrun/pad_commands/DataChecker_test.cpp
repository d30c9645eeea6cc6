#include "pad_commands/DataChecker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrun {
namespace {

// A checker on a clock the test moves.
struct CheckerFixture {
    std::uint32_t now = 1000;
    TDataChecker checker{[this] { return now; }};

    void Packet(std::uint8_t stamp)
    {
        const std::uint8_t data[3] = {0, stamp, 0x55};
        checker.DataHandler(nullptr, 0, 0, data, sizeof data);
    }
};

TEST(DataChecker, CountsLostPacketsByStamp)
{
    struct Case {
        std::vector<std::uint8_t> stamps;
        std::uint32_t arrived;
        std::uint32_t lost;
    };
    // clang-format off
    const Case cases[] = {
        {{7}, 1, 0},              // the first packet only sets the stamp
        {{5, 6, 7}, 3, 0},
        {{5, 8}, 4, 2},           // 6 and 7 missing: they count as arrived too
        {{255, 0}, 2, 0},         // the stamp wraps
        {{254, 1}, 4, 2},         // 255 and 0 missing across the wrap
        {{9, 9}, 257, 255},       // the same stamp again: a whole round lost
        {{}, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        CheckerFixture f;
        for (std::uint8_t stamp : c.stamps)
            f.Packet(stamp);
        const TDataChecker::TStats stats = f.checker.GetStats();
        EXPECT_EQ(stats.packetsArrived, c.arrived) << ::testing::PrintToString(c.stamps);
        EXPECT_EQ(stats.packetsLost, c.lost) << ::testing::PrintToString(c.stamps);
    }
}

TEST(DataChecker, StatsSplitTheTimeAndRateTheCounts)
{
    CheckerFixture f;
    f.Packet(1);
    f.Packet(4); // 2 and 3 lost: 4 arrived, 2 lost
    f.now += 2 * 60000 + 3 * 1000 + 250;
    TDataChecker::TStats stats = f.checker.GetStats();
    EXPECT_EQ(stats.min, 2u);
    EXPECT_EQ(stats.sec, 3u);
    EXPECT_EQ(stats.msec, 250u);
    EXPECT_EQ(stats.pps, 4u * 1000u / 123250u);
    EXPECT_EQ(stats.lostRatio, 50u);

    // Counted in the very millisecond of the reset: no rate yet.
    f.checker.ResetStats();
    f.Packet(1);
    stats = f.checker.GetStats();
    EXPECT_EQ(stats.packetsArrived, 1u);
    EXPECT_EQ(stats.pps, 0u);
    EXPECT_EQ(stats.lostRatio, 0u);
}

TEST(DataChecker, ResetForgetsTheStampAndRestartsTheClock)
{
    CheckerFixture f;
    f.Packet(10);
    f.now += 500;
    f.checker.ResetStats();
    f.Packet(20); // no loss: the first packet after the reset
    f.now += 1000;
    const TDataChecker::TStats stats = f.checker.GetStats();
    EXPECT_EQ(stats.packetsArrived, 1u);
    EXPECT_EQ(stats.packetsLost, 0u);
    EXPECT_EQ(stats.sec, 1u);
    EXPECT_EQ(stats.pps, 1u);
}

TEST(DataChecker, TickWrapAndLargeCountsStayRight)
{
    CheckerFixture f;
    f.now = 0xFFFFFF00u;
    f.checker.ResetStats();
    f.now = 0x00000100u; // 512 ms later, across the wrap
    // Enough packets that a 32-bit product would wrap: stamp 0 then 0 again
    // many times counts 256 each.
    f.Packet(0);
    for (int i = 0; i < 20000; ++i)
        f.Packet(0);
    const TDataChecker::TStats stats = f.checker.GetStats();
    EXPECT_EQ(stats.msec, 512u);
    EXPECT_EQ(stats.packetsArrived, 1u + 20000u * 256u);
    EXPECT_EQ(stats.packetsLost, 20000u * 255u);
    EXPECT_EQ(stats.pps, static_cast<std::uint32_t>(std::uint64_t{stats.packetsArrived} * 1000 / 512));
    EXPECT_EQ(stats.lostRatio,
              static_cast<std::uint32_t>(std::uint64_t{stats.packetsLost} * 100 / stats.packetsArrived));
}

TEST(DataChecker, ShortPacketsCountWithoutAStamp)
{
    CheckerFixture f;
    const std::uint8_t one[1] = {3};
    f.Packet(5);
    f.checker.DataHandler(nullptr, 0, 0, one, 1);
    f.checker.DataHandler(nullptr, 0, 0, nullptr, 0);
    f.Packet(6);
    const TDataChecker::TStats stats = f.checker.GetStats();
    EXPECT_EQ(stats.packetsArrived, 4u);
    EXPECT_EQ(stats.packetsLost, 0u);
}

// The pad library's thread counts while a script reads the statistics.
TEST(DataChecker, CountsFromAnotherThreadThroughItsEvent)
{
    TSmartPointer<TDataChecker> checker = MakeSmart<TDataChecker>();
    THidDataEvent event = TDataChecker::Event(checker);
    std::thread feeder([&] {
        for (int i = 0; i < 1000; ++i) {
            const std::uint8_t data[2] = {0, static_cast<std::uint8_t>(i)};
            event(nullptr, 0, 0, data, 2);
        }
    });
    for (int i = 0; i < 100; ++i)
        (void)checker->GetStats();
    feeder.join();
    EXPECT_EQ(checker->GetStats().packetsArrived, 1000u);
    EXPECT_EQ(checker->GetStats().packetsLost, 0u);
    checker.Purge(); // the event still holds the checker
    const std::uint8_t data[2] = {0, 0};
    event(nullptr, 0, 0, data, 2);
}

} // namespace
} // namespace kestrun
