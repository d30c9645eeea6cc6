/*
 * Checks the throughput test's size calculation and the script value of the port list. Both work
 * on plain data, so no serial port is opened. Accepted and refused sizes run from two tables of
 * cases through ComPerformancePlan; the port list is read back through its script variables.
 */
#include "pad_commands/PadComPort.h"

#include "base/Text.h"

#include <gtest/gtest.h>

namespace kestrun::pad {
namespace {

TEST(PadComPerformancePlan, SizesOfTheThroughputTest)
{
    struct TCase {
        std::int64_t byteCount, chunkSize;
        // bytesToSend, chunkSize, sspPayloadSize, messagesPerChunk, chunksToSend, messagesToSend
        std::int64_t want[6];
    };
    // With 1000 bytes and chunks of 200, two 67-byte packets fit, giving 134-byte chunks; 1000 /
    // 134 leaves a remainder after 7, so 8 chunks carry 1072 bytes in 16 messages. 128 / 64
    // divides evenly and still expects 3 chunks, while a byte count equal to the chunk size
    // expects one.
    const TCase cases[] = {
        {1000, 64, {1024, 64, 61, 1, 16, 16}},  // one message per chunk, rounded up to whole chunks
        {1000, 200, {1072, 134, 64, 2, 8, 16}}, // the chunk cut to whole 67-byte packets
        {100, 1000, {100, 100, 97, 1, 1, 1}},   // one chunk of one message of 97 payload bytes
        {128, 64, {192, 64, 61, 1, 3, 3}},      // a multiple of the chunk gets one chunk more
        {67, 67, {67, 67, 64, 1, 1, 1}},        // exactly one packet
        {4, 4, {4, 4, 1, 1, 1, 1}},             // the smallest test
        {1LL << 40, 4, {(1LL << 40) + 4, 4, 1, 1, (1LL << 38) + 1, (1LL << 38) + 1}}, // 64-bit throughout
    };
    for (const TCase& c : cases) {
        TComPerformancePlan plan;
        std::u16string refusal;
        // Stops on a refusal, since plan would then not have been filled in.
        ASSERT_TRUE(ComPerformancePlan(c.byteCount, c.chunkSize, plan, refusal)) << c.byteCount << " " << c.chunkSize;
        const std::int64_t got[6] = {plan.bytesToSend,      plan.chunkSize,    plan.sspPayloadSize,
                                     plan.messagesPerChunk, plan.chunksToSend, plan.messagesToSend};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[i], c.want[i]) << c.byteCount << " " << c.chunkSize << " #" << i;
        // The limits stay at 64 payload bytes plus the 3-byte header in every row, even where one
        // message carries 97.
        EXPECT_EQ(plan.maximumPayloadLength, 64);
        EXPECT_EQ(plan.maximumPacketSize, 67);
    }
}

TEST(PadComPerformancePlan, SizesWithoutRoomForAHeaderAreRefused)
{
    // 3 sits just under the limit of 4 on either side; zero and negative sizes fall to the same
    // test.
    const std::pair<std::int64_t, std::int64_t> refused[] = {{1000, 0}, {1000, 3}, {3, 1000},
                                                             {0, 0},    {-5, 64},  {100, -1}};
    for (auto [byteCount, chunkSize] : refused) {
        TComPerformancePlan plan;
        std::u16string refusal;
        EXPECT_FALSE(ComPerformancePlan(byteCount, chunkSize, plan, refusal)) << byteCount << " " << chunkSize;
        EXPECT_EQ(refusal, u"byteCount and chunkSize must be at least 4 (a 3-byte message header and its payload): " +
                               IntToStr(byteCount) + u", " + IntToStr(chunkSize));
    }
}

TEST(PadComPortList, OneStructPerPortWithItsSixMembersInOrder)
{
    // 0x403 has three digits, so it shows the padding to "$0403"; the second port covers empty and
    // zero values.
    const TComPortInformationArray ports = {
        {u"USB", u"/dev/ttyUSB0", u"FT232R USB UART", 0x403, 0x6001, true},
        {u"NATIVE", u"/dev/ttyS0", u"", 0, 0, false},
    };
    const TVariablePtr list = ComPortList(ports);
    const auto items = list->GetMembers();
    ASSERT_EQ(items.size(), 2u);
    const std::vector<std::vector<std::pair<std::u16string, std::u16string>>> want = {
        {{u"BusName", u"USB"},
         {u"FileName", u"/dev/ttyUSB0"},
         {u"FriendlyName", u"FT232R USB UART"},
         {u"VID", u"$0403"},
         {u"PID", u"$6001"},
         {u"IsUseable", u"-1"}},
        {{u"BusName", u"NATIVE"},
         {u"FileName", u"/dev/ttyS0"},
         {u"FriendlyName", u""},
         {u"VID", u"$0000"},
         {u"PID", u"$0000"},
         {u"IsUseable", u"0"}},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto members = items[i].value->GetMembers();
        ASSERT_EQ(members.size(), 6u);
        for (std::size_t m = 0; m < members.size(); ++m) {
            // Comparing by position also fixes the member order.
            EXPECT_EQ(members[m].name, want[i][m].first);
            EXPECT_EQ(members[m].value->GetValueAsString(), want[i][m].second);
            EXPECT_EQ(members[m].value->VarType(), u"simple");
        }
    }
    // No ports give an array without members, not an error.
    EXPECT_TRUE(ComPortList({})->GetMembers().empty());
}

} // namespace
} // namespace kestrun::pad
