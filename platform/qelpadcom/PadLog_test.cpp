// The log of what a pad received stays bounded in entries and in bytes.
#include "PadLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qelsim::PadLog;

TEST(PadLog, KeepsTheNewestEntriesWithinItsCountAndItsBytes)
{
    struct Case {
        std::size_t entries;
        std::size_t bytes; // of each entry
        std::size_t kept;
    };
    const Case cases[] = {
        {3, 10, 3},
        {PadLog::kCapacity + 5, 1, PadLog::kCapacity},
        // 64 KiB messages: the bytes bound is reached long before the count.
        {1100, 65536, PadLog::kByteCapacity / 65536},
        // One entry above the byte bound is still kept, alone.
        {2, PadLog::kByteCapacity + 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        PadLog log;
        std::vector<std::uint8_t> data(c.bytes);
        for (std::size_t i = 0; i < c.entries; ++i) {
            data[0] = static_cast<std::uint8_t>(i);
            log.Add(1, static_cast<std::uint32_t>(i), data);
        }
        ASSERT_EQ(log.Count(), c.kept);
        PadLog::Entry first;
        ASSERT_TRUE(log.Read(0, first));
        EXPECT_EQ(first.endpoint, c.entries - c.kept); // the oldest went first
        EXPECT_EQ(first.data.size(), c.bytes);
    }
}

} // namespace
