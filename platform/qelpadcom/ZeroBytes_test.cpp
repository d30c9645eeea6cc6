// ZeroBytes: a block that starts as zero without being filled.

#include "ZeroBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace qelsim {
namespace {

bool AllAre(const ZeroBytes& bytes, uint8_t value)
{
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

TEST(ZeroBytes, StartsAsZeroAlsoOnMemoryUsedBefore)
{
    // Sizes below and above the allocator's threshold for fresh pages; each
    // block is dirtied and freed, and the next of its size is likely made in
    // the same place.
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{48000}, std::size_t{300000}}) {
        for (int round = 0; round < 3; ++round) {
            ZeroBytes bytes(size);
            ASSERT_EQ(bytes.size(), size);
            EXPECT_TRUE(AllAre(bytes, 0)) << "size " << size << ", round " << round;
            std::fill(bytes.begin(), bytes.end(), uint8_t{0xA5});
        }
    }
}

TEST(ZeroBytes, CopiesAndMovesKeepTheBytesAndTheSize)
{
    ZeroBytes bytes(100);
    bytes[0] = 1;
    bytes[99] = 2;
    ZeroBytes copy = bytes;
    copy[50] = 3; // the copy is a block of its own
    EXPECT_EQ(bytes[50], 0);
    EXPECT_EQ(copy.size(), 100u);
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[99], 2);

    ZeroBytes other(8);
    other = copy;
    EXPECT_EQ(other.size(), 100u);
    EXPECT_EQ(other[50], 3);
    other = ZeroBytes(4); // a reset, as a pad's restart makes one
    EXPECT_EQ(other.size(), 4u);
    EXPECT_TRUE(AllAre(other, 0));

    const std::span<const uint8_t> view = std::as_const(bytes);
    EXPECT_EQ(view.size(), 100u);
    EXPECT_EQ(view.data(), bytes.data());
}

} // namespace
} // namespace qelsim
