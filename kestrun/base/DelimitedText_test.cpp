/*
 * Runs tables of texts through SplitDelimitedText and compares the whole list of pieces, so a
 * missing or extra empty piece fails as well. The first test splits mainly at a colon, the second
 * at a hyphen.
 */
#include "base/DelimitedText.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(DelimitedText, SplitsLikeADelimitedStringList)
{
    using TPieces = std::vector<std::u16string>;
    struct Case {
        const char16_t* text;
        TPieces want;
    };
    // In the last row the closing quote ends the piece by itself, so "cd" starts a new one with no
    // separator between. The open quote above it runs to the end of the text.
    const Case cases[] = {
        {u"", {}},
        {u"   ", {}},
        {u"item", {u"item"}},
        {u"item:phrase", {u"item", u"phrase"}},
        {u"a:b:c", {u"a", u"b", u"c"}},
        {u"item:", {u"item", u""}},
        {u":x", {u"", u"x"}},
        // blanks and control characters separate too
        {u"my item:phrase", {u"my", u"item", u"phrase"}},
        {u"a\tb", {u"a", u"b"}},
        {u"  a :  b  ", {u"a", u"b"}},
        // quotes keep blanks and delimiters; "" is one quote
        {u"\"my item:x\":\"a \"\"b\"\"\"", {u"my item:x", u"a \"b\""}},
        {u"\"open", {u"open"}},
        {u"\"ab\"cd:e", {u"ab", u"cd", u"e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitDelimitedText(c.text, u':'), c.want);
    // The blank after a comma belongs to the separator and adds no empty piece.
    EXPECT_EQ(SplitDelimitedText(u"a, b,\"c d\"", u','), (TPieces{u"a", u"b", u"c d"}));
}

// The document-hash blocks of the pad commands: "-" or blanks between blocks.
TEST(DelimitedText, SplitsDocumentHashBlocks)
{
    using TPieces = std::vector<std::u16string>;
    struct Case {
        // A string, not a pointer as above, because the last text holds a NUL and needs its length
        // of 9 to carry the characters behind it.
        std::u16string text;
        TPieces want;
    };
    const Case cases[] = {
        {u"0123-4567-89AB", {u"0123", u"4567", u"89AB"}},
        {u"0123 4567", {u"0123", u"4567"}},
        {u"0123 - 4567", {u"0123", u"4567"}},
        {u"0123-", {u"0123", u""}},
        {u"01--23", {u"01", u"", u"23"}},
        {u"\"01 2-3\"-4567", {u"01 2-3", u"4567"}},
        {std::u16string(u"01-23\0-45", 9), {u"01", u"23"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitDelimitedText(c.text, u'-'), c.want);
}

} // namespace
} // namespace kestrun
