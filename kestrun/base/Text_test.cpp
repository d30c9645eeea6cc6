/*
 * Tests the text helpers as plain functions: each test feeds literal inputs and compares whole
 * results, so the tests share no state and can run in any order. Conversions are checked on good
 * and malformed input, host names by either their bytes or the text of the refusal, and numbers at
 * the edges of their ranges.
 */
#include "base/Text.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

using namespace kestrun;

TEST(Text, Utf8RoundTripAndInvalidInput)
{
    const std::u16string text = u"a\u00e9\u20ac\U0001F600z";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    // The literal is split because a hex escape takes every hex digit that follows: "\xffa" would
    // be one escape with the digits ffa.
    EXPECT_EQ(Utf8ToUtf16("\xff"
                          "a"),
              u"\uFFFDa");
    EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Text, EachInvalidUtf8SequenceGivesOneReplacementForItsFirstByte)
{
    struct Case {
        std::string bytes;
        std::u16string want;
    };
    // clang-format off
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},                         // overlong
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},             // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},             // surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // no lead byte
        {"\x80x", u"\uFFFDx"},                                  // stray continuation
        {"\xC3x", u"\uFFFDx"},                                  // missing continuation
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.want) << testing::PrintToString(c.bytes);
        // Validity is read off the wanted text, so a row whose bytes properly encode U+FFFD itself
        // would not work in this table.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.want.find(u'\uFFFD') == std::u16string::npos)
            << testing::PrintToString(c.bytes);
    }
}

// A host name is its UTF-8, byte for byte; a unit that has no such form (an
// unpaired surrogate) or that would end the name at the OS (a NUL) is
// refused, with every such unit of the name written out.
TEST(Text, HostNamesAreTheirUtf8OrRefused)
{
    struct Case {
        std::u16string name;
        std::string want; // the bytes, or the refusal's message
    };
    const std::string surrogate = ", an unpaired surrogate, which has no UTF-8 form";
    const std::string tooLong = " cannot name a host file: it is longer than 4095 bytes";
    const auto Repeat = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // clang-format off
    const Case cases[] = {
        {u"", ""},
        {u"/a/\u00e9\uFFFD\U0001F600", "/a/\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {u"\xD800x", "The file name \"\\ud800x\" cannot name a host file: it holds \\ud800" + surrogate},
        {u"\xDC00\xD800", "The file name \"\\udc00\\ud800\" cannot name a host file: it holds \\udc00" + surrogate},
        {u"\U0001F600\xDFFF", "The file name \"\xF0\x9F\x98\x80\\udfff\" cannot name a host file: it holds \\udfff" + surrogate},
        {std::u16string(u"a\0b\xD800", 4), "The file name \"a\\u0000b\\ud800\" cannot name a host file: it holds \\u0000, which ends a name at the OS"},
        // The OS takes 4095 bytes of a name; a longer one is refused, from
        // its length alone when it has more units than that.
        {std::u16string(4095, u'a'), std::string(4095, 'a')},
        {std::u16string(4096, u'a'), "The file name \"" + std::string(64, 'a') + "...\" (4096 characters)" + tooLong},
        {std::u16string(16000000, u'\xD800'), "The file name \"" + Repeat("\\ud800", 63) + "...\" (16000000 characters)" + tooLong},
        {std::u16string(1365, u'\u4e2d'), Repeat("\xE4\xB8\xAD", 1365)},
        {std::u16string(1366, u'\u4e2d'), "The file name \"" + Repeat("\xE4\xB8\xAD", 64) + "...\" (1366 characters)" + tooLong},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Accepted and refused names share the table: a refusal skips the comparison of bytes, and
        // its message is compared instead. A name accepted by mistake still fails, as its bytes
        // differ from the message.
        try {
            EXPECT_EQ(ToOsPath(c.name), c.want);
        } catch (const EArgumentException& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.want);
        }
    }
}

TEST(Text, AnsiCodePageKeepsEveryByte)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string wide = AnsiToUtf16(all);
    EXPECT_EQ(wide[0x80], u'\u20AC');
    EXPECT_EQ(wide[0x81], u'\u0081');
    EXPECT_EQ(wide[0x9D], u'\u009D');
    EXPECT_EQ(wide[0xE9], u'\u00E9');
    EXPECT_EQ(Utf16ToAnsi(wide), all);
    EXPECT_EQ(Utf16ToAnsi(u"\u4e00"), "?");
}

TEST(Text, IntegerParsing)
{
    struct Case {
        std::u16string text;
        // nullopt means refused: "2147483648" is one above the signed maximum and "$100000000"
        // needs 33 bits, while "$FFFFFFFF" fills exactly 32 and wraps to -1. Blanks are accepted
        // in front but not behind.
        std::optional<std::int32_t> want;
    };
    // clang-format off
    const Case cases[] = {
        {u"0", 0},         {u"123", 123},          {u"-17", -17},       {u"+5", 5},
        {u"$FF", 255},     {u"x10", 16},           {u"0x1a", 26},       {u"0XFF", 255},
        {u"$FFFFFFFF", -1}, {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN},
        {u"2147483648", std::nullopt}, {u"$100000000", std::nullopt}, {u"", std::nullopt},
        {u"12a", std::nullopt}, {u"  7", 7}, {u"7 ", std::nullopt}, {u"$", std::nullopt},
        {u"-", std::nullopt}, {u"abc", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(TryStrToInt(c.text), c.want) << Utf16ToUtf8(c.text);
    }
    EXPECT_EQ(TryStrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(TryStrToInt64(u"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(TryStrToInt64(u"9223372036854775808"), std::nullopt);
    try {
        StrToInt(u"abc");
        // Reached only when StrToInt returns; FAIL leaves the test by a return, so the handler
        // below does not see it.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
        EXPECT_EQ(e.ClassName(), u"EConvertError");
    }
}

TEST(Text, FormattingAndCase)
{
    EXPECT_EQ(IntToHex(0x1F, 4), u"001F");
    EXPECT_EQ(IntToHex(0x12345, 2), u"12345");
    EXPECT_EQ(IntToStr(-42), u"-42");
    EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
    EXPECT_TRUE(SameText(u"Hello", u"hELLO"));
    // Without case, c against D decides and gives less; comparing the raw units would find a (97)
    // above A (65) and give greater.
    EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
    EXPECT_EQ(FitLeft(u"abc", 5), u"  abc");
    // A text that is too long loses its front here, while PadLeft below returns all seven
    // characters for a width of 6.
    EXPECT_EQ(FitLeft(u"abcdef", 3), u"def");
    EXPECT_EQ(PadLeft(u"1234567", 6), u"1234567");
    EXPECT_EQ(PadRight(u"ab", 4), u"ab  ");
}
