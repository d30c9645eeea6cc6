/*
 * Checks the writer's byte encoding, its error messages and both ways of copying its content out.
 * The encoding and failure tests are tables of lambdas, each run on a fresh writer and compared
 * with the literal bytes expected in the stream. The copy tests fill their targets with 0xEE so
 * that bytes which should stay untouched can be told from written ones.
 */
#include "padcom/QelJxStreamWriter.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The writer owns a new memory stream, so no case sees bytes of another.
TQelJxStreamWriter NewWriter()
{
    return TQelJxStreamWriter(MakeSmart<TSilentLogger>());
}

} // namespace

TEST(QelJxStreamWriter, EncodesTaggedValues)
{
    // One row is a name for the failure output, the calls to make and the exact bytes they must
    // leave. The user register 250 with 15 dereferences, for instance, gives 0x10 + 15 = 0x1F and
    // (250 + 17) & 0xFF = 0x0B.
    struct Case {
        const char* name;
        std::function<void(TQelJxStreamWriter&)> write;
        Bytes want;
    };
    // The two bytes differ, so a swapped order would show: the element must appear as 02 01.
    const std::uint16_t path[] = {0x0102};
    // clang-format off
    const Case cases[] = {
        {"number 255", [](auto& w) { w.WriteNumber(255); }, {0x00, 0xFF}},
        {"number 256", [](auto& w) { w.WriteNumber(256); }, {0x01, 0x00, 0x01}},
        {"number 65535", [](auto& w) { w.WriteNumber(65535); }, {0x01, 0xFF, 0xFF}},
        {"number 65536", [](auto& w) { w.WriteNumber(65536); }, {0x02, 0x00, 0x00, 0x01, 0x00}},
        {"u32 1", [](auto& w) { w.WriteU32(1); }, {0x02, 0x01, 0x00, 0x00, 0x00}},
        {"bytes", [](auto& w) { w.WriteBytes(Bytes{0xAA, 0xBB, 0xCC}); }, {0x04, 0x00, 0x03, 0xAA, 0xBB, 0xCC}},
        {"no bytes", [](auto& w) { w.WriteBytes(Bytes{}); }, {0x04, 0x00, 0x00}},
        {"empty string", [](auto& w) { w.WriteString(u""); }, {0x04, 0x00, 0x00}},
        {"string", [](auto& w) { w.WriteString(u"A\u00e4\u20ac"); }, {0x04, 0x00, 0x03, 0x41, 0xE4, 0x80}},
        {"bool 7", [](auto& w) { w.WriteRegisterBool(7); }, {0x10, 0x08}},
        {"int 0", [](auto& w) { w.WriteRegisterInt(0); }, {0x10, 0x09}},
        {"user 2,3", [](auto& w) { w.WriteRegisterUser(2, 3); }, {0x13, 0x13}},
        {"user 250,15", [](auto& w) { w.WriteRegisterUser(250, 15); }, {0x1F, 0x0B}},
        {"absolute pointer",
         [&](auto& w) { w.WritePointer(false, false, 5, 0, 15, path); },
         {0x03, 0xF0, 0x00, 0x05, 0x00, 0x00, 0x01, 0x02, 0x01}},
        {"relative pointer with second flag",
         [&](auto& w) { w.WritePointer(true, true, 5, 0, 15, path); },
         {0x03, 0xF3, 0x00, 0x05, 0x00, 0x00, 0x01, 0x02, 0x01}},
        {"relative pointer without path",
         [](auto& w) { w.WritePointer(true, false, 300, 1, 2, {}); },
         {0x03, 0x21, 0x01, 0x2C, 0x01, 0x00, 0x01, 0x00}},
        {"commands",
         [](auto& w) { w.WriteCommand(SPAC_ADD).WriteCommand(SPMC_SET_VARIABLE).WriteCommand(SPTC_FB_SET_FONT); },
         {0x00, 0x01, 0x01, 0x06, 0x02, 0x18}},
        {"raw", [](auto& w) { w.WriteRawU8(1).WriteRawU16(0x0302).WriteRawU32(0x07060504); },
         {1, 2, 3, 4, 5, 6, 7}},
    };
    // clang-format on
    for (const Case& c : cases) {
        TQelJxStreamWriter w = NewWriter();
        c.write(w);
        EXPECT_EQ(w.ToBytes(), c.want) << c.name;
    }
}

TEST(QelJxStreamWriter, Failures)
{
    struct Case {
        std::function<void(TQelJxStreamWriter&)> write;
        const char* want;
        // Register and path length checks leave nothing behind, while the absolute pointer without
        // a path leaves seven bytes: tag, flags 0x10, the numbers 5 and 0 in tagged form, and the
        // count 0.
        Bytes left; // what stays in the stream
    };
    // 256 elements is the first size that the one-byte count cannot hold.
    const std::vector<std::uint16_t> longPath(256, 1);
    const Case cases[] = {
        {[](auto& w) { w.WriteRegisterBool(8); }, "Bool register id is too high: 8", {}},
        {[](auto& w) { w.WriteRegisterInt(9); }, "Int register id is too high: 9", {}},
        {[](auto& w) { w.WriteRegisterUser(1, 16); }, "Dereference count have to be less then 16: 16", {}},
        {[](auto& w) { w.WritePointer(false, false, 5, 0, 1, {}); },
         "an absolute Pointer needs at least one path element!",
         {0x03, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {[&](auto& w) { w.WritePointer(true, false, 0, 0, 0, longPath); },
         "a Pointer path has at most 255 elements: 256",
         {}},
    };
    for (const Case& c : cases) {
        TQelJxStreamWriter w = NewWriter();
        try {
            c.write(w);
            // Reached when the write returns normally. ADD_FAILURE does not end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << "nothing raised for " << c.want;
        } catch (const Exception& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.want);
        }
        EXPECT_EQ(w.ToBytes(), c.left) << c.want;
    }
}

TEST(QelJxStreamWriter, CopyToAStreamRegion)
{
    TQelJxStreamWriter w = NewWriter();
    for (std::uint8_t i = 1; i <= 10; ++i)
        w.WriteRawU8(i);

    // The typed pointer is kept beside the base-class one because the test reads the content
    // through Bytes().
    auto memory = MakeSmart<TMemoryStream>(Bytes(100, 0xEE));
    TSmartPointer<TStream> dest(memory);
    w.CopyTo(dest, 20, 16);
    // The copied data ends at 30, so 100 proves that the destination was moved to its end
    // afterwards.
    EXPECT_EQ(dest->Position(), 100);
    const Bytes& b = memory->Bytes();
    EXPECT_EQ(b[19], 0xEE);
    EXPECT_EQ(b[20], 1);
    EXPECT_EQ(b[29], 10);
    EXPECT_EQ(b[30], 0xEE); // the rest of the region keeps its bytes
    EXPECT_EQ(b.size(), 100u);

    // Returns the message, or a marker text when nothing was raised, so that a missing exception
    // shows up as a plain text mismatch.
    auto messageOf = [&](const TSmartPointer<TStream>& d, std::int64_t offset, std::int64_t reserved) {
        try {
            w.CopyTo(d, offset, reserved);
        } catch (const Exception& e) {
            return Utf16ToUtf8(e.Message());
        }
        return std::string("(nothing raised)");
    };
    // Ten bytes do not fit 8 reserved ones. In the next check the region would end at 90 + 16 =
    // 106, beyond the 100 bytes present.
    EXPECT_EQ(messageOf(dest, 20, 8), "TQelJxStreamWriter.CopyTo: Src does not fit into reserved space!");
    EXPECT_EQ(messageOf(dest, 90, 16), "TQelJxStreamWriter.CopyTo: Destination stream is too short!");
    EXPECT_EQ(messageOf(TSmartPointer<TStream>(), 0, 16), "TQelJxStreamWriter.CopyTo: Destination stream is null!");
}

TEST(QelJxStreamWriter, CopyToBytesClearAndSharedStream)
{
    TSmartPointer<TStream> shared = MakeSmart<TMemoryStream>();
    TQelJxStreamWriter w(shared, MakeSmart<TSilentLogger>());
    // The stream now holds 00 07 00 08, which the copies below cut at different points.
    w.WriteU8(7).WriteU8(8);
    EXPECT_EQ(shared->Size(), 4);

    Bytes out(3, 0xEE);
    EXPECT_EQ(w.CopyTo(out, 1, 10), 2u); // clipped to the array
    EXPECT_EQ(out, (Bytes{0xEE, 0x00, 0x07}));
    EXPECT_EQ(w.CopyTo(out, 0, 1), 1u);
    // Index 3 is just past the last element, so there is no room and the result is 0 instead of an
    // error.
    EXPECT_EQ(w.CopyTo(out, 3, 1), 0u);

    w.Clear();
    EXPECT_TRUE(w.ToBytes().empty());
    EXPECT_EQ(shared->Size(), 4); // the old stream is released, not emptied
}
