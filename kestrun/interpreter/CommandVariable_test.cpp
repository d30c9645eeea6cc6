/*
 * Checks the value base and the kind registry mainly through simple values, with stream, date and
 * struct values where raw bytes, members or a text round trip matter. Several tests run a table of
 * texts and expected results and put the row's text or name in the failure message. The registry
 * is shared by the whole test program, so a test that adds a kind must restore the seven before it
 * ends; the order test relies on that.
 */
#include "base/Text.h"
#include "interpreter/CommandVariable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"
#include "testing/LineLogger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace kestrun;

namespace {
TCommandVariablePtr Simple(const std::u16string& text)
{
    return MakeSmart<TSimpleCommandVariable>(text);
}
} // namespace

TEST(CommandVariableBuilder, KindsRegisteredAtLoadInOrder)
{
    // The standard kinds are there before any test body runs, because a static object registers
    // them at load; the order is part of what is checked.
    const std::vector<std::u16string> want = {u"date", u"time", u"array", u"simple", u"struct", u"stream", u"version"};
    EXPECT_EQ(TCommandVariableBuilder::RegisteredKinds(), want);
}

TEST(CommandVariableBuilder, BuildIgnoresCaseAndNamesUnknownKinds)
{
    const auto v = TCommandVariableBuilder::Build(u"SIMPLE", u"x");
    EXPECT_EQ(v->VarType(), u"simple");
    EXPECT_EQ(v->ValueToString(), u"x");
    try {
        TCommandVariableBuilder::Build(u"number", u"1");
        // Build must throw before this line; without it a Build that returned would pass
        // unnoticed.
        FAIL();
    } catch (const EBuilderNotFoundException& e) {
        EXPECT_EQ(e.Message(), u"builder for number not found");
    }
    // Clone rebuilds from the text, so a date must give back exactly the text it was parsed from.
    const auto clone = TCommandVariableBuilder::Clone(*TCommandVariableBuilder::Build(u"date", u"2024.5.17.5"));
    EXPECT_EQ(clone->VarType(), u"date");
    EXPECT_EQ(clone->ValueToString(), u"2024.5.17.5");
}

TEST(CommandVariableBuilder, ARepeatedNameKeepsTheFirstEntry)
{
    // The name differs only in case and the builder ignores its text, so a lookup that took the
    // later entry would show "other" instead of "x".
    TCommandVariableBuilder::RegisterBuilder(u"Simple", [](const std::u16string&) { return Simple(u"other"); });
    EXPECT_EQ(TCommandVariableBuilder::Build(u"simple", u"x")->ValueToString(), u"x");
    TCommandVariableBuilder::RegisterStandardKinds(); // back to the seven kinds only
    EXPECT_EQ(TCommandVariableBuilder::RegisteredKinds().size(), 7u);
}

TEST(CommandVariable, NumberReads)
{
    struct Case {
        std::u16string text;
        std::uint64_t u64;
        std::int32_t i32;
        std::uint16_t word;
        std::uint8_t byte;
    };
    // The last two columns are the low bits: 257 is 0x101 and leaves byte 1, 300 is 0x12C and
    // leaves 0x2C, or 44. Each number, taken as signed 64-bit, lies within the signed or unsigned
    // 32-bit range, where the narrow reads do not raise.
    const Case cases[] = {
        {u" 0x1F", 31, 31, 31, 31},
        {u" $1f", 31, 31, 31, 31},
        {u" x1F", 31, 31, 31, 31},
        {u" 31", 31, 31, 31, 31},
        {u"257", 257, 257, 257, 1},
        {u"300", 300, 300, 300, 44},
        {u"4294967295", 4294967295u, -1, 65535, 255},
        {u"-1", 18446744073709551615u, -1, 65535, 255},
        {u"+7", 7, 7, 7, 7},
        {u"$FFFFFFFFFFFFFFFF", 18446744073709551615u, -1, 65535, 255},
    };
    for (const auto& c : cases) {
        TSimpleCommandVariable v(c.text);
        EXPECT_EQ(v.GetValueAsUInt64(), c.u64) << Utf16ToUtf8(c.text);
        EXPECT_EQ(v.GetValueAsInteger(), c.i32) << Utf16ToUtf8(c.text);
        EXPECT_EQ(v.GetValueAsCardinal(), static_cast<std::uint32_t>(c.u64)) << Utf16ToUtf8(c.text);
        EXPECT_EQ(v.GetValueAsWord(), c.word) << Utf16ToUtf8(c.text);
        EXPECT_EQ(v.GetValueAsByte(), c.byte) << Utf16ToUtf8(c.text);
    }
    // A leading blank is accepted above, a trailing one is not. 9223372036854775808 is one past
    // the largest signed 64-bit number, and "0x" is a prefix without digits.
    for (const char16_t* bad : {u"31 ", u"1e3", u"", u"abc", u"9223372036854775808", u"0x", u"--1"})
        EXPECT_THROW(TSimpleCommandVariable(bad).GetValueAsUInt64(), EConvertError) << Utf16ToUtf8(bad);
}

// The reads of 32 bits and less refuse a number beyond both the signed and
// the unsigned 32-bit range with the conversion error of a text that is no
// number, rather than cutting it to other bits; the 64-bit reads keep it. A
// stream's bytes are bits, never out of range.
TEST(CommandVariable, NarrowReadsRefuseNumbersBeyond32Bits)
{
    // 4294967296 and -2147483649 are the first numbers past each end of the range.
    // $FFFFFFFF00000000 reads as -4294967296, so it fails at the lower end although its low 32
    // bits are zero.
    for (const char16_t* text : {u"4294967296", u"-2147483649", u"$100000000", u"$FFFFFFFF00000000",
                                 u"9223372036854775807", u"-9223372036854775808"}) {
        const std::string label = Utf16ToUtf8(text);
        const TSimpleCommandVariable v(text);
        EXPECT_NO_THROW(v.GetValueAsUInt64()) << label;
        EXPECT_NO_THROW(v.GetValueAsInt64()) << label;
        // The error quotes the text as written, so a hexadecimal number appears in its "$" form
        // and not as a decimal.
        const std::u16string message = u"'" + std::u16string(text) + u"' is not a valid integer value";
        const auto refused = [&](auto read) {
            try {
                read();
                ADD_FAILURE() << label << " was read";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), message) << label;
            }
        };
        refused([&] { return v.GetValueAsInteger(); });
        refused([&] { return v.GetValueAsCardinal(); });
        refused([&] { return v.GetValueAsWord(); });
        refused([&] { return v.GetValueAsByte(); });
    }
    // The two ends of the range are still read: -2147483648 keeps its bits as 0x80000000, and
    // 4294967295 becomes -1.
    EXPECT_EQ(TSimpleCommandVariable(u"-2147483648").GetValueAsCardinal(), 0x80000000u);
    EXPECT_EQ(TSimpleCommandVariable(u"4294967295").GetValueAsInteger(), -1);
    const TStreamCommandVariable stream(std::vector<std::uint8_t>{1, 2, 0, 0, 5, 6, 7, 8});
    // The first byte is the lowest: 1 + 2 * 256 = 513. The read takes four bytes and leaves 5, 6,
    // 7 and 8 out, where a text of the full number would be refused.
    EXPECT_EQ(stream.GetValueAsInteger(), 513);
    EXPECT_EQ(stream.GetValueAsUInt64(), 0x0807060500000201u);
}

TEST(CommandVariable, ANumberReadFollowsTheText)
{
    // The number is read from the text once and kept; a new text (Parse)
    // gives a new number, and a copy reads as its source.
    const TCommandVariablePtr v = Simple(u"41");
    EXPECT_EQ(v->GetValueAsInteger(), 41);
    v->Parse(u"$10");
    EXPECT_EQ(v->GetValueAsInteger(), 16);
    const TCommandVariablePtr copy = v->Copy();
    EXPECT_EQ(copy->GetValueAsInteger(), 16);
    copy->Parse(u"x");
    EXPECT_THROW(copy->GetValueAsInteger(), EConvertError);
    EXPECT_EQ(v->GetValueAsInteger(), 16);
    copy->Parse(u"-3");
    EXPECT_EQ(copy->GetValueAsInt64(), -3);

    const TCommandVariablePtr n = TSimpleCommandVariable::FromInteger(-2147483649LL);
    EXPECT_EQ(n->GetValueAsString(), u"-2147483649");
    EXPECT_EQ(n->GetValueAsInt64(), -2147483649LL);
    // Beyond 32 bits: refused, not cut to 2147483647.
    EXPECT_THROW(n->GetValueAsInteger(), EConvertError);
    EXPECT_EQ(n->VarType(), u"simple");
}

TEST(CommandVariable, BooleanReads)
{
    // Zero is judged by all digits of the number: "0.0" is false and "0.5" true, though its whole
    // part is 0.
    const std::pair<std::u16string, bool> cases[] = {
        {u"2", true},    {u"-7", true},  {u"TRUE", true}, {u"true", true}, {u"0", false}, {u"false", false},
        {u"0.0", false}, {u"0.5", true}, {u"1e3", true},  {u" 1 ", true},  {u"-1", true},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(TSimpleCommandVariable(text).GetValueAsBoolean(), want) << Utf16ToUtf8(text);
    // "$1" is a number for the integer reads but not in floating-point syntax; "1e" lacks the
    // exponent's digits and "." has none at all.
    for (const char16_t* bad : {u"yes", u"", u"$1", u"1e", u"."}) {
        try {
            TSimpleCommandVariable(bad).GetValueAsBoolean();
            ADD_FAILURE() << Utf16ToUtf8(bad);
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), u"'" + std::u16string(bad) + u"' is not a valid boolean value");
        }
    }
    // True is written as -1, not 1, and reads back as true like any nonzero number.
    EXPECT_EQ(TSimpleCommandVariable(true).ValueToString(), u"-1");
    EXPECT_EQ(TSimpleCommandVariable(false).ValueToString(), u"0");
    EXPECT_EQ(TSimpleCommandVariable(std::int32_t{-5}).ValueToString(), u"-5");
    EXPECT_EQ(TSimpleCommandVariable(std::uint32_t{4294967295u}).ValueToString(), u"4294967295");
}

TEST(CommandVariable, ComparisonsAreNumericWithATextFallback)
{
    struct Case {
        std::u16string a, b;
        bool less, lessOrEqual, greater, greaterOrEqual, equal;
    };
    // clang-format off
    const Case cases[] = {
        {u"10", u"9", false, false, true, true, false},
        {u"10", u"9a", true, true, false, false, false},   // text order: "1" < "9"
        {u"abc", u"abd", true, true, false, false, false},
        {u"0x10", u"16", false, true, false, true, true},
        {u"-1", u"4294967295", true, true, false, false, false}, // 64-bit values
        {u"4294967296", u"0", false, false, true, true, false},
        {u"2147483648", u"1", false, false, true, true, false},
        {u"abc", u"ABC", true, true, false, false, false},    // lower case first at equal letters
        {u"abc", u"abc", false, true, false, true, true},
        {u"B", u"a", false, false, true, true, false},        // letters before case
    };
    // clang-format on
    for (const auto& c : cases) {
        // The five comparisons share one three-way result, so each row must be consistent: equal
        // numbers such as "0x10" and "16" are also lessOrEqual and greaterOrEqual. "B" against "a"
        // is greater although the code of "B", 66, is below 97.
        TSimpleCommandVariable a(c.a), b(c.b);
        const std::string label = Utf16ToUtf8(c.a + u" vs " + c.b);
        EXPECT_EQ(a.LessThan(b), c.less) << label;
        EXPECT_EQ(a.LessOrEqualThan(b), c.lessOrEqual) << label;
        EXPECT_EQ(a.GreaterThan(b), c.greater) << label;
        EXPECT_EQ(a.GreaterOrEqualThan(b), c.greaterOrEqual) << label;
        EXPECT_EQ(a.EqualThan(b), c.equal) << label;
    }
}

TEST(CommandVariable, StreamFormOfATextIsTheCodePageBytes)
{
    TSimpleCommandVariable v(u"A\u00e4\u20ac");
    auto stream = v.GetValueAsStream();
    EXPECT_EQ(stream->Position(), 0);
    // The euro sign U+20AC becomes the single byte 0x80; cutting it to its low byte would give
    // 0xAC.
    EXPECT_EQ(stream->ReadAll(), (std::vector<std::uint8_t>{0x41, 0xE4, 0x80}));
}

TEST(CommandVariable, DottedSplit)
{
    using V = std::vector<std::u16string>;
    // Quotes protect the delimiter inside a part, and a doubled quote leaves one. The text with a
    // NUL is built with its length of 3, since a plain literal would end at the NUL.
    const std::pair<std::u16string, V> cases[] = {
        {u"1.2.3.4", V{u"1", u"2", u"3", u"4"}},
        {u"1. 2. 3. 4", V{u"1", u"2", u"3", u"4"}},
        {u"1 2 3 4", V{u"1", u"2", u"3", u"4"}},
        {u"1..2", V{u"1", u"", u"2"}},
        {u"1.", V{u"1", u""}},
        {u"  a.b", V{u"a", u"b"}},
        {u"\"a.b\".c", V{u"a.b", u"c"}},
        {u"\"say \"\"hi\"\"\".x", V{u"say \"hi\"", u"x"}},
        {u"", V{}},
        {std::u16string(u"a\0b", 3), V{u"a", u"b"}}, // a NUL must not stall the split
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(SplitDottedText(text, u'.'), want) << Utf16ToUtf8(text);
    EXPECT_EQ(SplitDottedText(u"13:5:9", u':'), (V{u"13", u"5", u"9"}));
}

TEST(CommandVariable, NestedValuePaths)
{
    auto s = MakeSmart<TStructCommandVariable>();
    s->AddMember({u"inner", TCommandVariableBuilder::Build(u"date", u"2024.5.17.5")});
    // The first part only names the variable itself, so a path without a second part gives null,
    // not the struct.
    EXPECT_TRUE(s->GetNestedValue(u"s").IsNull());
    EXPECT_EQ(s->GetNestedValue(u"s.inner.year")->ValueToString(), u"2024");
    EXPECT_EQ(s->GetNestedValue(u"\"s.inner.YEAR\"")->ValueToString(), u"2024");
    EXPECT_THROW(s->GetNestedValue(u"s.inner.century"), EMemberUnknownException);
}

TEST(CommandVariable, PrintNamedVariableIndentsMembers)
{
    testutil::TLineLogger logger;
    PrintNamedVariable({u"x", Simple(u"5")}, logger);
    // One struct inside another makes the margin grow twice, so b is indented by 4 while a has 2.
    const auto s =
        TCommandVariableBuilder::Build(u"struct", u"(--<//simple\\\\><//a\\\\><//1\\\\>||)(--<//struct\\\\><//in\\\\></"
                                                  u"/(--<//simple\\\\><//b\\\\><//2\\\\>||)\\\\>||)");
    PrintNamedVariable({u"s", s}, logger);
    PrintNamedVariable({u"n", TCommandVariablePtr()}, logger);
    const std::vector<std::u16string> want = {
        u"simple: x = 5", u"struct: s", u"  simple: a = 1", u"  struct: in", u"    simple: b = 2", u"simple: n = nil",
    };
    EXPECT_EQ(logger.lines, want);
    // Each step in must have been undone; a margin left over would shift whatever is logged next.
    EXPECT_EQ(logger.margin, 0);
}

// A kept parameter takes the next text in place: from another string, or from
// a part of its own text, shorter or longer than the room it has; a text that
// differs drops the number read from the old one.
TEST(CommandVariable, ATextTakenInPlaceReadsAsThatText)
{
    const std::u16string longText = u"a text longer than the room a short one has";
    struct TCase {
        const char* name;
        std::u16string before;
        // The new text: `outside` as another string holds it, or, when `own`
        // is set, the part (offset, count) of the old text.
        std::u16string outside;
        bool own;
        std::size_t offset;
        std::size_t count;
        std::u16string after;
        std::optional<std::int64_t> number; // none: no number
    };
    // The rows with `own` set pass a view into the text being replaced, such as offset 2 and count
    // 2 of "x=42", so the characters must survive until they have been taken over.
    const TCase cases[] = {
        {"outside, shorter", u"12345", u"7", false, 0, 0, u"7", 7},
        {"outside, longer", u"1", longText, false, 0, 0, longText, std::nullopt},
        {"outside, empty", u"12", u"", false, 0, 0, u"", std::nullopt},
        {"own prefix", u"41 and more", {}, true, 0, 2, u"41", 41},
        {"own suffix", u"x=42", {}, true, 2, 2, u"42", 42},
        {"own part of a long text", longText, {}, true, 2, 4, u"text", std::nullopt},
        {"own whole text", u"55", {}, true, 0, 2, u"55", 55},
    };
    for (const TCase& c : cases) {
        auto variable = MakeSmart<TSimpleCommandVariable>(c.before);
        // A number read before, so that a stale one would show.
        try {
            variable->GetValueAsInt64();
        } catch (const EConvertError&) {
        }
        variable->SetText(c.own ? std::u16string_view(variable->Text()).substr(c.offset, c.count)
                                : std::u16string_view(c.outside));
        EXPECT_EQ(variable->Text(), c.after) << c.name;
        // A number state kept from the old text would show here: "41 and more" has no number, its
        // prefix "41" has one.
        if (c.number) EXPECT_EQ(variable->GetValueAsInt64(), *c.number) << c.name;
        else EXPECT_THROW(variable->GetValueAsInt64(), EConvertError) << c.name;
    }
    // A number written takes its own text whatever the text held before.
    auto number = MakeSmart<TSimpleCommandVariable>(longText);
    number->SetInteger(-1234567);
    EXPECT_EQ(number->Text(), u"-1234567");
    // Shorter than the text before it, so digits left over from -1234567 would show.
    number->SetInteger(8);
    EXPECT_EQ(number->Text(), u"8");
    EXPECT_EQ(number->GetValueAsInt64(), 8);
}
