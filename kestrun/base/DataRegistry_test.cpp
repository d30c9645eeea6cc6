/*
 * Exercises the number generator first alone and then as the source of handles for the registry.
 * Each TDataRegistry has a generator of its own, which the tests steer through UidGenerator() to
 * reach the wrap without billions of adds. Data goes in as a shared pointer and is found again by
 * its handle until RemData or Clear lets it go. The last test does this from four threads at once.
 */
#include "base/DataRegistry.h"
#include "base/UidGenerator.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace kestrun;

TEST(UidGenerator, StartsAfterTheTimeOfDayAndCountsUp)
{
    TUidGenerator gen(1, UINT64_MAX);
    const std::uint64_t first = gen.NextUInt64();
    EXPECT_GE(first, 1u);
    // The start varies with the clock, so only its range is checked, and the later values are
    // checked relative to it.
    EXPECT_LE(first, 86'400'000u);
    EXPECT_EQ(gen.NextUInt64(), first + 1);
    EXPECT_EQ(gen.NextUInt32(), static_cast<std::uint32_t>(first + 2));
}

TEST(UidGenerator, WrapsPastMaxToMinAndReducesModulo4294967295)
{
    TUidGenerator gen(1, UINT64_MAX);
    gen.SkipTo(4294967295u);
    EXPECT_EQ(gen.NextUInt32(), 0u); // 4294967295 mod 4294967295
    // The counter itself has gone on to 4294967296, which is 1 modulo 4294967295.
    EXPECT_EQ(gen.NextUInt32(), 1u);

    TUidGenerator small(5, 7);
    small.SkipTo(7);
    EXPECT_EQ(small.NextUInt64(), 7u);
    EXPECT_EQ(small.NextUInt64(), 8u); // 7 is not above the maximum yet
    // 8 was above the maximum 7, so the counter went back to the minimum 5. A range thus yields
    // one value past its maximum.
    EXPECT_EQ(small.NextUInt64(), 5u);
}

TEST(UidGenerator, BoundSettersKeepMinNotAboveMax)
{
    TUidGenerator gen(10, 20);
    gen.SetMaxValue(3);
    EXPECT_EQ(gen.MaxValue(), 10u);
    // The maximum 3 was raised to the minimum 10, so the range is now 10 to 10 and a minimum of 50
    // is cut to 10.
    gen.SetMinValue(50);
    EXPECT_EQ(gen.MinValue(), 10u);
    TUidGenerator zero(0, 0);
    zero.SetMinValue(0);
    EXPECT_EQ(zero.MinValue(), 1u);
}

TEST(DataRegistry, AddGetRemoveAndTheNotFoundText)
{
    TDataRegistry<int> registry;
    const auto a = registry.AddData(MakeSmart<int>(7));
    const auto b = registry.AddData(MakeSmart<int>(8));
    EXPECT_NE(a, b);
    EXPECT_EQ(*registry.GetHandledData(a), 7);
    EXPECT_EQ(*registry.GetHandledData(a), 7); // reading keeps the entry
    EXPECT_EQ(registry.Size(), 2u);
    registry.RemData(a);
    registry.RemData(a); // no error
    // Caught by hand, not with EXPECT_THROW, because the text is compared too; FAIL() reports a
    // lookup that raises nothing.
    try {
        registry.GetHandledData(a);
        FAIL();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.Message(), u"handle \"" + UIntToStr(a) + u"\" not found!!!");
    }
    auto held = registry.GetHandledData(b);
    registry.RemData(held.Get());
    EXPECT_EQ(registry.Size(), 0u);
    EXPECT_EQ(*held, 8); // our share outlives the registry's
}

TEST(DataRegistry, SkipsHandlesZeroAndOneAndHandlesInUse)
{
    TDataRegistry<int> registry;
    registry.UidGenerator().SkipTo(4294967295u); // the next 32-bit handles would be 0 and 1
    const auto first = registry.AddData(MakeSmart<int>(1));
    // The counter runs through 4294967295, 4294967296 and 4294967297, which reduce to 0, 1 and 2;
    // the first two are passed over.
    EXPECT_EQ(first, 2u);

    TDataRegistry<int> small;
    small.UidGenerator().SetMinValue(2);
    small.UidGenerator().SetMaxValue(3);
    const auto h1 = small.AddData(MakeSmart<int>(1));
    const auto h2 = small.AddData(MakeSmart<int>(2));
    const auto h3 = small.AddData(MakeSmart<int>(3));
    // All three entries are live at once, so no handle may repeat, although the bounds span just
    // two numbers.
    EXPECT_EQ(std::set<std::uint32_t>({h1, h2, h3}).size(), 3u);
}

TEST(DataRegistry, EnumeratorWalksASnapshot)
{
    TDataRegistry<int> registry;
    std::set<std::uint32_t> added;
    for (int i = 0; i < 5; ++i)
        added.insert(registry.AddData(MakeSmart<int>(i)));
    auto it = registry.Handles();
    registry.AddData(MakeSmart<int>(99)); // not in the snapshot
    std::set<std::uint32_t> seen;
    while (it->MoveNext())
        seen.insert(it->CurrentHandle());
    EXPECT_EQ(seen, added);
    it->Reset();
    ASSERT_TRUE(it->MoveNext());
    // The enumerator still stands on a handle of its snapshot, but that handle no longer leads to
    // data.
    registry.Clear();
    EXPECT_THROW(it->CurrentData(), EArgumentException);
}

TEST(DataRegistry, ConcurrentAddsGiveDistinctHandles)
{
    TDataRegistry<int> registry;
    // Sized before the threads start, so that the references they capture stay valid; each thread
    // fills its own vector and needs no lock.
    std::vector<std::vector<std::uint32_t>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& out : perThread)
        threads.emplace_back([&registry, &out] {
            for (int i = 0; i < 500; ++i) {
                const auto h = registry.AddData(MakeSmart<int>(i));
                out.push_back(h);
                EXPECT_EQ(*registry.GetHandledData(h), i);
                if (i % 2) registry.RemData(h);
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<std::uint32_t> all;
    for (const auto& v : perThread)
        all.insert(v.begin(), v.end());
    // 4 threads of 500 adds each. Handles already removed count as well, so none of them may be
    // given out again during the run.
    EXPECT_EQ(all.size(), 2000u);
    // Each thread removed its 250 odd values, which leaves 4 * 250 entries.
    EXPECT_EQ(registry.Size(), 1000u);
}
