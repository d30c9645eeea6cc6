#include "pad_commands/UhtTest.h"

#include <gtest/gtest.h>

namespace kestrun::pad {
namespace {

// CRC-8, polynomial 7, bit by bit: an independent check of the table.
std::uint8_t BitwiseCrc(const TBytes& bytes)
{
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 7 : crc << 1);
    }
    return crc;
}

TEST(UhtTestFrame, HeaderLengthCutAndCrc)
{
    const TBytes reinit = UhtTestFrameBuild(kUhtReinit, {});
    EXPECT_EQ(reinit, (TBytes{BitwiseCrc({0xA5, 0x03, 0x01}), 0x03, 0x01}));

    const TBytes numbered = UhtTestFrameBuild(kUhtMessageCount, {0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(numbered, (TBytes{BitwiseCrc({0xA5, 7, 2, 4, 3, 2, 1}), 7, 2, 4, 3, 2, 1}));

    TBytes sixty(60);
    for (std::size_t i = 0; i < sixty.size(); ++i)
        sixty[i] = static_cast<std::uint8_t>(i + 1);
    const TBytes cut = UhtTestFrameBuild(kUhtStatistics, sixty);
    ASSERT_EQ(cut.size(), 60u);
    EXPECT_EQ(cut[1], 60);
    EXPECT_EQ(cut[59], 57); // the last data byte kept
    TBytes check = cut;
    check[0] = 0xA5;
    EXPECT_EQ(cut[0], BitwiseCrc(check));
}

TEST(UhtTestSummary, UnsignedThirtyTwoBitArithmetic)
{
    struct TCase {
        std::uint32_t n, t0, t1, t2;
        TUhtSendSummary want;
    };
    const TCase cases[] = {
        // 1000 messages in 250 and 500 ms.
        {1000, 100, 350, 600, {58000, 9000, 67000, 250, 232000, 268000, 500, 116000, 134000}},
        // A tick count that does not move counts 1 ms.
        {1000, 7, 7, 7, {58000, 9000, 67000, 1, 58000000, 67000000, 1, 58000000, 67000000}},
        // The tick count wraps between t0 and t1.
        {2, 0xFFFFFFF0u, 0x10, 0x30, {116, 18, 134, 32, 3625, 4187, 64, 1812, 2093}},
        // data × 1000 wraps at 32 bits, as the tools report it.
        {100000, 0, 0, 0, {5800000, 900000, 6700000, 1, 1505032704u, 2405032704u, 1, 1505032704u, 2405032704u}},
        // Nothing sent.
        {0, 5, 5, 9, {0, 0, 0, 1, 0, 0, 4, 0, 0}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(UhtSendSummary(c.n, c.t0, c.t1, c.t2), c.want) << c.n << " " << c.t0;
}

} // namespace
} // namespace kestrun::pad
