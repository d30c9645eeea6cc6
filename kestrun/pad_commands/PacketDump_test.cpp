/*
 * Checks the sample line against a table of packets, and the handlers against a logger that
 * changes between packets. The table builds its packets from zeros plus a few set bytes and
 * compares the whole line, spaces included. The second test gives both handlers one fields object
 * and tells by the captured lines which logger a packet reached.
 */
#include "pad_commands/PacketDump.h"

#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace kestrun {
namespace {

// Unset bytes are 0. Each position must be below size, since the write is unchecked.
std::vector<std::uint8_t> Packet(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes)
{
    std::vector<std::uint8_t> packet(size, 0);
    for (auto [at, value] : bytes)
        packet[at] = value;
    return packet;
}

TEST(PacketDump, BioDataLines)
{
    // Values are low byte first: 0xE8, 3 is 1000 and 0xF4, 1 is 500. Flags 6 is 2 + 4, both
    // samples. The 61-byte row sets its last byte, 60, and is refused for its length alone.
    const struct {
        std::vector<std::uint8_t> packet;
        const char16_t* line;
    } cases[] = {
        {Packet(62, {{1, 7},
                     {2, 3},
                     {4, 0xE8},
                     {5, 3},
                     {6, 0xD0},
                     {7, 7},
                     {8, 100},
                     {10, 12},
                     {12, 0xB8},
                     {13, 0x0B},
                     {14, 0xA0},
                     {15, 0x0F},
                     {16, 0xF4},
                     {17, 1},
                     {61, 6}}),
         u"Packet[007]: Data[1]: ln:   3 | X: 1000 | Y: 2000 | Z:  100 Data[2]: ln:  12 | X: 3000 | Y: 4000 | Z:  500"},
        // The dash is as wide as a sample of numbers within their widths.
        {Packet(62, {{1, 255}}), u"Packet[255]: Data[1]: -                                     Data[2]: -"},
        // Bit 1 only; wider numbers widen their field.
        {Packet(64, {{2, 0xFF}, {3, 0xFF}, {61, 2}}),
         u"Packet[000]: Data[1]: ln: 65535 | X:    0 | Y:    0 | Z:    0 Data[2]: -"},
        {Packet(62, {{61, 4}}),
         u"Packet[000]: Data[1]: -                                     Data[2]: ln:   0 | X:    0 "
         u"| Y:    0 | Z:    0"},
        {Packet(61, {{61 - 1, 6}}), u"not enough bytes received: 61 expected: 62"},
        {Packet(0, {}), u"not enough bytes received: 0 expected: 62"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BioDataLine(c.packet.data(), c.packet.size()), c.line);
    // The filler has to match a sample's least width, or the second column would shift between
    // lines.
    EXPECT_EQ(std::u16string(u"Data[1]: -                                    ").size(),
              std::u16string(u"Data[1]: ln:   0 | X:    0 | Y:    0 | Z:    0").size());
}

// The handlers write through the logger the fields hold at each packet.
TEST(PacketDump, HandlersFollowTheFieldsLogger)
{
    auto fields = std::make_shared<TPadSetFields>();
    const THidDataEvent bio = BioDataDumpEvent(fields);
    const THidDataEvent dump = DataDumpEvent(fields);
    const auto packet = Packet(62, {{1, 9}});
    bio(nullptr, 0, 0, packet.data(), 62); // no logger yet: nothing, no fault
    auto first = MakeSmart<TCaptureLogger>();
    auto second = MakeSmart<TCaptureLogger>();
    fields->SetDumpLogger(first);
    bio(nullptr, 0, 0, packet.data(), 62);
    fields->SetDumpLogger(second);
    dump(nullptr, 1, 0, packet.data(), 3);
    // Exactly one line: the dump sent after the switch must not reach the first logger.
    ASSERT_EQ(first->Lines().size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(first->Lines()[0]).rfind("Packet[009]: ", 0), 0u);
    // The header line and at least one line of hex.
    ASSERT_GE(second->Lines().size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(second->Lines()[0]), "got data from: endPoint: 1 reportId: 0");
}

} // namespace
} // namespace kestrun
