#include "archive/HeldZipStore.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace kestrun {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Bytes that deflate does not shrink: they are held stored, one for one.
TBytes Noise(std::size_t size, std::uint32_t seed)
{
    TBytes bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

TBytes Extracted(const THeldZipStore& store, std::size_t index)
{
    TMemoryStream out;
    EXPECT_TRUE(store.Extract(index, u"item", out, {}));
    return out.Bytes();
}

class HeldZipStoreTest : public ::testing::Test {
protected:
    HeldZipStoreTest()
    {
        m_folder =
            ::testing::TempDir() + "/held_store_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    ~HeldZipStoreTest() override { std::filesystem::remove_all(m_folder); }

    std::string m_folder;
    std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter> m_memory = MakeZipDeflateMemory();
};

// Rewrites of one entry leave dead records; once they outweigh the live
// ones the store drops them, and what is live reads back whole.
TEST_F(HeldZipStoreTest, RewritesAreCompactedAwayAndTheLiveEntriesStayWhole)
{
    THeldZipStore store;
    const TBytes kept = Noise(300 << 10, 1);
    store.Add("kept.bin", kept, *m_memory);
    std::uint64_t last = 0;
    TBytes content;
    std::int64_t largest = 0;
    for (std::uint32_t i = 0; i < 40; ++i) {
        if (i > 0) store.MarkDeleted(last, true);
        store.CompactIfWorthIt();
        content = Noise(500 << 10, 100 + i);
        last = store.Add("rewritten.bin", content, *m_memory);
        largest = std::max(largest, store.Records()->Size());
    }
    // 40 x 500 KiB were written; the store never held more than the live
    // entries and about as much again past the floor of compaction.
    EXPECT_LT(largest, 4 * (800 << 10));
    std::size_t live = 0;
    for (std::size_t i = 0; i < store.Entries().size(); ++i)
        if (!store.Entries()[i].deleted) ++live;
    EXPECT_EQ(live, 2u);
    EXPECT_EQ(store.Entries().front().name, "kept.bin");
    EXPECT_EQ(Extracted(store, 0), kept);
    const std::size_t index = store.IndexOf(last);
    ASSERT_LT(index, store.Entries().size());
    EXPECT_EQ(Extracted(store, index), content);
    EXPECT_EQ(store.LiveBytes(), store.Entries()[0].length + store.Entries()[index].length);
}

// All stores in memory share one budget: a store whose add would pass it
// moves to a file beside its zip (a file whose name is already gone), and
// the bytes in memory stay within the budget.
TEST_F(HeldZipStoreTest, StoresPastTheSharedBudgetMoveToFiles)
{
    const std::int64_t before = THeldZipStore::BytesInMemory();
    std::vector<std::unique_ptr<THeldZipStore>> stores;
    const TBytes entry = Noise(12 << 20, 7);
    for (int i = 0; i < 8; ++i) {
        stores.push_back(std::make_unique<THeldZipStore>());
        stores.back()->SetSpillBeside(m_folder + "/z" + std::to_string(i) + ".zip");
        stores.back()->Add("held.bin", entry, *m_memory);
        EXPECT_LE(THeldZipStore::BytesInMemory() - before, THeldZipStore::kHeldMemoryBudget) << i;
    }
    int inFiles = 0;
    for (const auto& store : stores) {
        inFiles += store->InFile() ? 1 : 0;
        EXPECT_EQ(Extracted(*store, 0), entry);
    }
    EXPECT_GE(inFiles, 3);
    // Nothing is left beside the zips.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder));
    stores.clear();
    EXPECT_EQ(THeldZipStore::BytesInMemory(), before);
}

} // namespace
} // namespace kestrun
