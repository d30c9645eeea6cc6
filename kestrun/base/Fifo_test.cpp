/*
 * Checks two queues: a linked list of shared values, and a ring of bytes that accepts blocks out
 * of order. In the ring an address counts from the read pointer, Push returns how many bytes it
 * took, and Pop hands out just the unbroken run at the read pointer, then moves the pointer on
 * modulo the size. Most ring tests push bytes that count upwards, so the popped content shows
 * which part of a block was kept. The loggers passed in keep the output silent or capture it for
 * comparison.
 */
#include "base/LinkedListFifo.h"
#include "base/RandomWriteFifo.h"

#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

using namespace kestrun;

namespace {
using TBox = TValueWrapper<int>;
TSmartPointer<TBox> Box(int v)
{
    return MakeSmart<TBox>(v);
}

// Bytes that count up from `first`, so Seq(7, 3) is 3 to 9: what is left of Seq(10) once its first
// three bytes are dropped.
TBytes Seq(int n, int first = 0)
{
    TBytes b(static_cast<std::size_t>(n));
    std::iota(b.begin(), b.end(), static_cast<std::uint8_t>(first));
    return b;
}
} // namespace

TEST(LinkedListFifo, FirstInFirstOut)
{
    TLinkedListFifo<TBox> fifo;
    EXPECT_TRUE(fifo.Empty());
    EXPECT_TRUE(fifo.Pop().IsNull());
    for (int v : {1, 2, 3})
        fifo.Push(Box(v));
    EXPECT_EQ(fifo.Count(), 3u);
    for (int v : {1, 2, 3})
        EXPECT_EQ(fifo.Pop()->Value(), v);
    EXPECT_TRUE(fifo.Pop().IsNull());
    EXPECT_TRUE(fifo.Empty());
    fifo.Push(Box(4)); // usable again after running empty
    EXPECT_EQ(fifo.Count(), 1u);
    EXPECT_EQ(fifo.Pop()->Value(), 4);
}

TEST(LinkedListFifo, ClearRemovesNullValuesTooAndReleasesValues)
{
    TLinkedListFifo<TBox> fifo;
    fifo.Push(Box(1));
    // A null value is an entry like the others and is counted. As Pop also returns null for an
    // empty fifo, a Clear that popped until null would stop here.
    fifo.Push({});
    fifo.Push(Box(2));
    EXPECT_EQ(fifo.Count(), 3u);
    TSmartPointer<TBox> kept = Box(9);
    fifo.Push(kept);
    fifo.Clear();
    EXPECT_EQ(fifo.Count(), 0u);
    EXPECT_TRUE(fifo.Empty());
    EXPECT_EQ(kept->Value(), 9);
    // A long fifo goes without a deep chain of releases.
    for (int i = 0; i < 200000; ++i)
        fifo.Push(Box(i));
}

TEST(RandomWriteFifo, ReassemblesOutOfOrderData)
{
    struct Push {
        int address, count, first; // `count` bytes first, first+1, ... at `address`
    };
    struct Case {
        const char* name;
        int size, readPointer;
        std::vector<Push> pushes;
        int pop;
        TBytes want;
        int readPointerAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"gap at the read pointer", 100, 0, {{10, 10, 10}}, 20, {}, 0},
        {"gap filled", 100, 0, {{10, 10, 10}, {0, 10, 0}}, 20, Seq(20), 20},
        {"wrap at the ring's end", 100, 95, {{0, 10, 0}}, 10, Seq(10), 5},
        {"retransmission is read once", 100, 0, {{0, 10, 0}, {0, 10, 0}}, 30, Seq(10), 10},
        {"overlapping blocks", 100, 0, {{0, 10, 0}, {5, 10, 5}}, 30, Seq(15), 15},
        {"pop of the whole ring", 100, 0, {{0, 60, 0}, {60, 40, 60}}, 100, Seq(100), 0},
        {"offset equal to the size", 100, 0, {{100, 10, 0}}, 10, {}, 0},
        {"negative offset drops the bytes before", 100, 0, {{-3, 10, 0}}, 10, Seq(7, 3), 7},
        {"negative offset larger than the count", 100, 0, {{-12, 10, 0}}, 10, {}, 0},
        {"negative offset equal to the count", 100, 0, {{-10, 10, 0}}, 10, {}, 0},
        {"limited to the ring's room", 10, 0, {{5, 10, 0}, {0, 5, 100}}, 10,
         {100, 101, 102, 103, 104, 0, 1, 2, 3, 4}, 0},
        {"smaller pop leaves the rest", 100, 0, {{0, 10, 0}}, 4, Seq(4), 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRandomWriteFifo fifo(c.size, MakeSmart<TSilentLogger>());
        // Move the read pointer to the start position through the fifo itself.
        if (c.readPointer > 0) {
            // Pushing and popping 95 bytes leaves the fifo empty with its pointer at 95. Ten bytes
            // pushed at address 0 then lie at 95 to 99 and 0 to 4, and popping them ends at 5.
            TBytes skip(static_cast<std::size_t>(c.readPointer));
            ASSERT_EQ(fifo.Push(0, skip), c.readPointer);
            ASSERT_EQ(fifo.Pop(skip), c.readPointer);
        }
        for (const Push& p : c.pushes)
            fifo.Push(p.address, Seq(p.count, p.first));
        // Five bytes more than asked for, filled with a marker: the data starts at index 2, so the
        // byte before it must keep the marker.
        TBytes buffer(static_cast<std::size_t>(c.pop) + 5, 0xEE);
        const int got = fifo.Pop(buffer, 2, c.pop);
        ASSERT_EQ(got, static_cast<int>(c.want.size()));
        EXPECT_EQ(TBytes(buffer.begin() + 2, buffer.begin() + 2 + got), c.want);
        EXPECT_EQ(buffer[1], 0xEE);
        EXPECT_EQ(fifo.ReadPointer(), c.readPointerAfter);
    }
}

TEST(RandomWriteFifo, PushResultsAndBlocks)
{
    TRandomWriteFifo fifo(100, MakeSmart<TSilentLogger>());
    EXPECT_EQ(fifo.Push(100, Seq(10)), 0);
    EXPECT_EQ(fifo.Push(-3, Seq(10)), 7);
    EXPECT_EQ(fifo.Push(-10, Seq(10)), 0);
    EXPECT_EQ(fifo.Push(95, Seq(10)), 5);      // limited to size - address
    EXPECT_EQ(fifo.Push(0, Seq(4), 10, 2), 2); // only the bytes the data holds
    // The start 9 lies past the 4 bytes of data, so nothing is left to take.
    EXPECT_EQ(fifo.Push(0, Seq(4), 2, 9), 0);
    // Only the pushes that returned 7, 5 and 2 stored a block; those that returned 0 left none.
    EXPECT_EQ(fifo.Blocks().size(), 3u);
    fifo.Clear();
    EXPECT_TRUE(fifo.Blocks().empty());
    TBytes out(10);
    EXPECT_EQ(fifo.Pop(out), 0);

    // A push across the ring's end is stored as two blocks.
    TRandomWriteFifo ring(100, MakeSmart<TSilentLogger>());
    TBytes skip(95);
    ring.Push(0, skip);
    ring.Pop(skip);
    EXPECT_EQ(ring.Push(0, Seq(10)), 10);
    ASSERT_EQ(ring.Blocks().size(), 2u);
    // Blocks are ordered by their place in the ring, not by arrival, so the wrapped second half at
    // 0 comes before the first half at 95.
    EXPECT_EQ((*ring.Blocks().begin())->Address(), 0);
    EXPECT_EQ((*ring.Blocks().rbegin())->Address(), 95);
    // The region is followed across the ring's end: 5 bytes from 95 and 5 from 0.
    EXPECT_EQ(ring.GetFirstRegionSize(), 10);
}

TEST(RandomWriteFifo, FirstRegionSize)
{
    struct Case {
        std::vector<std::pair<int, int>> blocks; // address, count
        // Where the count starts. Blocks covering 0 to 14 give 15 - 7 = 8 bytes from 7, and a gap
        // at the start gives 0.
        int from;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        {{}, 0, 0},
        {{{0, 10}, {5, 10}}, 0, 15},
        {{{0, 10}, {20, 10}}, 0, 10},
        {{{5, 10}}, 0, 0},
        {{{0, 10}, {5, 10}}, 7, 8},
        {{{0, 10}, {10, 90}}, 0, 100},
    };
    // clang-format on
    for (const Case& c : cases) {
        TRandomWriteFifo fifo(100, MakeSmart<TSilentLogger>());
        for (auto [address, count] : c.blocks)
            fifo.Push(address, Seq(count));
        EXPECT_EQ(fifo.GetFirstRegionSize(c.from), c.want);
    }
}

TEST(RandomWriteFifo, PrintsItsBlocks)
{
    auto log = MakeSmart<TCaptureLogger>();
    TRandomWriteFifo fifo(100, log);
    // Pushed out of order on purpose: the captured lines must follow the addresses, with the later
    // push at 0 on top.
    fifo.Push(2, TBytes{0xAB, 0x01});
    fifo.Push(0, TBytes{0x10});
    const TBinaryData* first = fifo.FirstNode();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Address(), 0);
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    char counter[16];
    // The counter's value depends on the blocks made before, so the expected text is built from
    // the node itself.
    std::snprintf(counter, sizeof counter, "%03d", first->Counter());
    EXPECT_TRUE(lines[0].ends_with(u"] adr: 0000 len: 001: 10")) << Utf16ToUtf8(lines[0]);
    EXPECT_TRUE(lines[1].ends_with(u"] adr: 0002 len: 002:       AB01")) << Utf16ToUtf8(lines[1]);
    EXPECT_EQ(lines[0], u"[BD[" + AsciiToUtf16(counter) + u"]] adr: 0000 len: 001: 10");

    TBinaryData empty;
    EXPECT_LT(empty.Counter(), 0);
    TBinaryData copy(*first);
    // A copy takes a new, higher counter but keeps the data.
    EXPECT_GT(copy.Counter(), first->Counter());
    EXPECT_EQ(copy.Data(), first->Data());
}
