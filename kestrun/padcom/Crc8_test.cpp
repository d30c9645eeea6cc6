/*
 * Checks the table, the checksums of whole buffers and those of array ranges against fixed values,
 * mostly with the default polynomial and once with 0x1D.
 */
#include "padcom/Crc8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace kestrun;

TEST(Crc8, TableOfPolynomial07)
{
    TCrc8 crc;
    EXPECT_EQ(crc.TableRead(0), 0x00);
    EXPECT_EQ(crc.TableRead(1), 0x07);
    EXPECT_EQ(crc.TableRead(2), 0x0E);
    // Entries combine by xor: entry 3 is entry 1 ^ entry 2, 0x07 ^ 0x0E = 0x09.
    EXPECT_EQ(crc.TableRead(3), 0x09);
    EXPECT_EQ(crc.TableRead(255), 0xF3);
}

TEST(Crc8, KnownChecksums)
{
    struct Case {
        std::string_view data;
        std::uint8_t want;
    };
    // The explicit length 3 keeps the zero bytes, at the first of which a plain literal would end.
    // They leave the checksum at 0 because table entry 0 is 0.
    const Case cases[] = {{"123456789", 0xF4}, {"abc", 0x5F}, {"", 0x00}, {std::string_view("\0\0\0", 3), 0x00}};
    TCrc8 crc;
    for (const Case& c : cases) {
        EXPECT_EQ(crc.GetCrc8(c.data.data(), static_cast<std::uint32_t>(c.data.size())), c.want) << c.data;
        const std::vector<std::uint8_t> bytes(c.data.begin(), c.data.end());
        EXPECT_EQ(crc.GetCrc8(bytes), c.want);
    }
    // Another polynomial builds its own table (CRC-8 with 0x1D, init 0: "123456789" -> 0x37).
    TCrc8 other(0x1D);
    EXPECT_EQ(other.GetCrc8("123456789", 9), 0x37);
}

TEST(Crc8, RangesOfAnArray)
{
    TCrc8 crc;
    // The two leading bytes would spoil the "abc" checksum 0x5F if the start were ignored.
    const std::vector<std::uint8_t> bytes{0xFF, 0xFE, 'a', 'b', 'c'};
    EXPECT_EQ(crc.GetCrc8(bytes, 2), 0x5F);
    EXPECT_EQ(crc.GetCrc8(bytes, 2, 3), 0x5F);
    EXPECT_EQ(crc.GetCrc8(bytes, 2, 99), 0x5F); // clipped to the array
    EXPECT_EQ(crc.GetCrc8(bytes, 5), 0x00);
    EXPECT_EQ(crc.GetCrc8(bytes, 2, 0), 0x00);
}
