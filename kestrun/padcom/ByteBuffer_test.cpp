/*
 * Checks the byte buffer's edits against expected contents, mainly at the edges where an index or
 * length passes the end. Most edits sit in one table and each starts from a fresh ten-byte buffer;
 * extraction has its own test, because it returns bytes as well as removing them and its steps
 * build on one another.
 */
#include "padcom/ByteBuffer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each byte equals its own index, so an expected list shows directly which positions were removed
// or where new bytes went in.
TByteBuffer Digits()
{
    TByteBuffer b;
    b.SetBuffer({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    return b;
}

} // namespace

TEST(ByteBuffer, CreateGivesZeros)
{
    TByteBuffer b(4);
    EXPECT_EQ(b.Count(), 4u);
    EXPECT_EQ(b.Buffer(), Bytes(4, 0));
}

TEST(ByteBuffer, EditsClipToTheBuffer)
{
    struct Case {
        const char* name;
        std::function<void(TByteBuffer&)> edit;
        Bytes want;
    };
    const Bytes added{0xA, 0xB};
    // Delete is tried inside the buffer, across its end (8,5), exactly up to it (7,3) and starting
    // at it (10,1), where nothing may change.
    const Case cases[] = {
        {"Delete(2,3)", [](TByteBuffer& b) { b.Delete(2, 3); }, {0, 1, 5, 6, 7, 8, 9}},
        {"Delete(8,5)", [](TByteBuffer& b) { b.Delete(8, 5); }, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"Delete(10,1)", [](TByteBuffer& b) { b.Delete(10, 1); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"Delete(7,3)", [](TByteBuffer& b) { b.Delete(7, 3); }, {0, 1, 2, 3, 4, 5, 6}},
        {"DeleteFront(3)", [](TByteBuffer& b) { b.DeleteFront(3); }, {3, 4, 5, 6, 7, 8, 9}},
        {"DeleteBack(3)", [](TByteBuffer& b) { b.DeleteBack(3); }, {0, 1, 2, 3, 4, 5, 6}},
        {"DeleteBack(20)", [](TByteBuffer& b) { b.DeleteBack(20); }, {}},
        {"Insert(99)", [&](TByteBuffer& b) { b.Insert(added, 99); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB}},
        {"Insert(1)", [&](TByteBuffer& b) { b.Insert(added, 1); }, {0, 0xA, 0xB, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"Insert(empty)", [](TByteBuffer& b) { b.Insert(Bytes{}, 1); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"AddFront", [&](TByteBuffer& b) { b.AddFront(added); }, {0xA, 0xB, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"Add", [&](TByteBuffer& b) { b.Add(added); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB}},
        {"Clear", [](TByteBuffer& b) { b.Clear(); }, {}},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case keeps the cases independent of their order.
        TByteBuffer b = Digits();
        c.edit(b);
        EXPECT_EQ(b.Buffer(), c.want) << c.name;
        EXPECT_EQ(b.Count(), c.want.size()) << c.name;
    }
}

TEST(ByteBuffer, Extract)
{
    TByteBuffer b = Digits();
    // A length of 0 at a valid index returns nothing and must leave all ten bytes in place.
    EXPECT_TRUE(b.Extract(3, 0).empty());
    EXPECT_EQ(b.Count(), 10u);
    // Only two bytes remain from index 8, so the length of 5 is cut to 2. The next call then works
    // on the eight bytes left.
    EXPECT_EQ(b.Extract(8, 5), (Bytes{8, 9}));
    EXPECT_EQ(b.Extract(1, 2), (Bytes{1, 2}));
    EXPECT_EQ(b.Buffer(), (Bytes{0, 3, 4, 5, 6, 7}));
    // Index 6 equals the count by now, the first position that is out of range.
    EXPECT_TRUE(b.Extract(6, 1).empty());
    EXPECT_EQ(b.Count(), 6u);
}
