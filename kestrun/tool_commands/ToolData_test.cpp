/*
 * Checks four helpers that work on plain values, with no command context: splitting a version
 * text, comparing two byte sequences, cutting a range out of one, and formatting a packet record
 * as a CSV line. The first three tests run tables of inputs and expected results through a loop,
 * with byte data written as hex text and converted by HexToBytes. The last builds one record by
 * hand and compares the whole line.
 */
#include "tool_commands/ToolHandlers.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "interpreter/CommandVariable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrun::tool {
namespace {

TEST(ToolData, SplitVersion)
{
    struct Case {
        std::u16string text;
        TVersionParts want;
    };
    // The letters come last in the expected values although they follow the digits of the second
    // part. In "1.7Ab.2.3.9", "7Ab" gives 7 and Ab, and the fifth part is dropped.
    const Case cases[] = {
        {u"1.12D.1.1", {u"1", u"12", u"1", u"1", u"D"}},
        // Without a letter in the second part, minor and manufacturer stay empty.
        {u"2.05.0.1", {u"2", u"", u"0", u"1", u""}},
        {u"3..4.5", {u"3", u"", u"4", u"5", u""}},
        {u"1.X.2.3", {u"1", u"", u"2", u"3", u"X"}},
        {u"1.7Ab.2.3.9", {u"1", u"7", u"2", u"3", u"Ab"}},
    };
    for (const auto& c : cases) {
        const TVersionParts v = SplitVersion(c.text);
        EXPECT_EQ(v.major, c.want.major);
        EXPECT_EQ(v.minor, c.want.minor);
        EXPECT_EQ(v.patch, c.want.patch);
        EXPECT_EQ(v.revision, c.want.revision);
        EXPECT_EQ(v.manufacturer, c.want.manufacturer);
    }
    // Fewer than four parts raise; an empty part still counts, so "3..4.5" above passes.
    EXPECT_THROW(SplitVersion(u"1.2.3"), EParseVariableException);
    EXPECT_THROW(SplitVersion(u""), EParseVariableException);
}

TEST(ToolData, CompareStreamBytes)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        std::int64_t want;
    };
    // The first differing byte decides, as first minus second: FF - 01 = 254. Only when one is a
    // prefix of the other does the size difference count: 2 - 3 = -1.
    const Case cases[] = {
        {u"0102", u"010203", -1}, {u"01FF", u"0101", 254}, {u"", u"", 0},      {u"00", u"FF", -255},
        {u"FF", u"00", 255},      {u"0102", u"0102", 0},   {u"", u"AABB", -2}, {u"0203", u"0102FF", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareStreamBytes(HexToBytes(c.first), HexToBytes(c.second)), c.want);
}

TEST(ToolData, CutStreamBytes)
{
    struct Case {
        const char16_t* bytes;
        std::int64_t from;
        std::optional<std::int64_t> length;
        const char16_t* want; // null: refused
        const char16_t* failure;
    };
    const char16_t* const empty = u"TToolCommands.StreamCut: _src.Value.Size <= _src.Value.Position";
    const char16_t* const tooShort = u"TToolCommands.StreamCut: _length < 1";
    // An omitted length becomes what is left after the start, so 4 - 4 = 0 is refused, while a
    // length of 100 is clipped to the 3 bytes there. Empty data is reported before the length is
    // judged.
    const Case cases[] = {
        {u"AABB125D", 1, std::nullopt, u"BB125D", nullptr},
        {u"AABB125D", 1, 2, u"BB12", nullptr},
        {u"AABB125D", 0, std::nullopt, u"AABB125D", nullptr},
        {u"AABB125D", 1, 100, u"BB125D", nullptr},
        {u"AABB125D", 3, 4, u"5D", nullptr},
        // A start past the end with a length reads nothing; without one the
        // length is below 1.
        {u"AABB125D", 6, 2, u"", nullptr},
        {u"AABB125D", 4, std::nullopt, nullptr, tooShort},
        {u"AABB125D", 6, std::nullopt, nullptr, tooShort},
        {u"AABB125D", 0, 0, nullptr, tooShort},
        {u"AABB125D", 0, -5, nullptr, tooShort},
        {u"", 0, std::nullopt, nullptr, empty},
        {u"", 0, 3, nullptr, empty},
    };
    for (const auto& c : cases) {
        const TStreamCut cut = CutStreamBytes(HexToBytes(c.bytes), c.from, c.length);
        EXPECT_EQ(cut.done, c.want != nullptr);
        // An empty but non-null want still demands success, with no bytes.
        if (c.want) {
            EXPECT_EQ(cut.bytes, HexToBytes(c.want));
        }
        if (c.failure) {
            EXPECT_EQ(cut.failure, c.failure);
        }
    }
}

TEST(ToolData, PacketDumpCsvLine)
{
    std::uint8_t record[kPacketDumpRecordSize] = {};
    record[0] = 0x3C;
    // Group 0: 1; group 1: -1; group 15: 0x80000000.
    record[1] = 1;
    for (int i = 5; i < 9; ++i)
        record[i] = 0xFF;
    // Group k starts at 1 + 4 * k, so group 15 starts at 61 and its highest byte, stored last, is
    // at 64.
    record[61 + 3] = 0x80;
    const std::string line = PacketDumpCsvLine(7, record);
    std::string want = "7; 3C; 1; 01 00 00 00; -1; FF FF FF FF";
    for (int k = 2; k < 15; ++k)
        want += "; 0; 00 00 00 00";
    want += "; -2147483648; 00 00 00 80\r\n";
    EXPECT_EQ(line, want);
    // 34 fields.
    std::size_t separators = 0;
    // Stepping by 2 passes the separator just found; otherwise find would return it forever.
    for (std::size_t at = 0; (at = line.find("; ", at)) != std::string::npos; at += 2)
        ++separators;
    EXPECT_EQ(separators, 33u);
}

} // namespace
} // namespace kestrun::tool
