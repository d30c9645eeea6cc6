/*
 * Checks the list of texts from four sides: editing by index, splitting and joining lines, name
 * and value look-ups, and loading files in several encodings. Each test builds its own lists, and
 * later checks in a test depend on the entries that earlier steps left behind.
 */
#include "base/StringList.h"

#include "base/Exceptions.h"
#include "base/Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace kestrun;

TEST(StringList, AddDeleteIndexOf)
{
    TStringList list;
    EXPECT_EQ(list.Add(u"alpha"), 0);
    EXPECT_EQ(list.Add(u"Beta"), 1);
    list.Insert(0, u"zero");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0], u"zero");
    EXPECT_EQ(list.IndexOf(u"BETA"), 2);
    EXPECT_EQ(list.IndexOf(u"gamma"), -1);
    list.Add(u"\u00E9t\u00E9");
    // Letter case is ignored beyond ASCII too.
    EXPECT_EQ(list.IndexOf(u"\u00C9T\u00C9"), 3);
    // Removing the last entry first leaves the index of the other one unchanged; "alpha" and
    // "Beta" remain.
    list.Delete(3);
    list.Delete(0);
    EXPECT_EQ(list[0], u"alpha");
    try {
        list.Delete(5);
        // Reached only if Delete raised nothing.
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
    }
    EXPECT_THROW(list.Strings(-1), EListError);
    // With two entries, Insert takes 0 to 2, so 3 is the first index refused.
    EXPECT_THROW(list.Insert(3, u"x"), EListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, TextSplitsAndJoins)
{
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
        std::u16string joined;
    };
    // The joined text differs from the input where a break was not CR LF or the last line had
    // none. A lone line break is one empty entry, while an empty text has no entries.
    const Case cases[] = {
        {u"", {}, u""},
        {u"a", {u"a"}, u"a\r\n"},
        {u"a\r\nb\r\n", {u"a", u"b"}, u"a\r\nb\r\n"},
        {u"a\nb\rc", {u"a", u"b", u"c"}, u"a\r\nb\r\nc\r\n"},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}, u"a\r\n\r\nb\r\n"},
        {u"\n", {u""}, u"\r\n"},
    };
    for (const Case& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(std::vector<std::u16string>(list.begin(), list.end()), c.lines);
        EXPECT_EQ(list.Text(), c.joined);
    }
}

TEST(StringList, NamesAndValues)
{
    TStringList list;
    list.SetNameValueSeparator(u':');
    // The blank before the colon belongs to the third entry's name, "Other ", and the fourth entry
    // has no name at all.
    list.SetText(u"Key:  value \r\nkey:second\r\nOther :x\r\nnovalue");
    EXPECT_EQ(list.Values(u"KEY"), u"  value "); // the first match; no trimming here
    EXPECT_EQ(list.Values(u"Other"), u"");       // the name part is not trimmed
    EXPECT_EQ(list.Values(u"Other "), u"x");
    EXPECT_EQ(list.IndexOfName(u"novalue"), -1);
    EXPECT_EQ(list.Names(0), u"Key");
    EXPECT_EQ(list.ValueFromIndex(2), u"x");
    list.SetValues(u"new", u"1");
    // The four entries stay as they are, and the new one is appended with the separator now set.
    EXPECT_EQ(list[4], u"new:1");
}

TEST(StringList, LoadsFilesWithAndWithoutByteOrderMark)
{
    const auto dir = std::filesystem::temp_directory_path();
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::u16string first;
    };
    // The first two files carry a UTF-8 and a UTF-16 mark. The third has none, so 0xE9 0x80 is
    // read in the 8-bit code page.
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 0xC3, 0xA9, '\r', '\n', 'b'}, u"\u00E9"},
        {{0xFF, 0xFE, 0xE9, 0x00, '\n', 0x00}, u"\u00E9"},
        {{0xE9, 0x80, '\n'}, u"\u00E9\u20AC"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own file name, stringlist_0.txt to stringlist_2.txt.
        const auto path = dir / ("stringlist_" + std::to_string(n++) + ".txt");
        {
            // The block closes the file before it is loaded.
            TFileStream f(path.u16string(), TFileMode::fmCreate);
            f.WriteBuffer(c.bytes);
        }
        TStringList list;
        list.LoadFromFile(path.u16string());
        // Stops the test here for an empty list, as list[0] would raise an error.
        ASSERT_GE(list.Count(), 1);
        EXPECT_EQ(list[0], c.first);
        std::filesystem::remove(path);
    }
    TStringList list;
    EXPECT_THROW(list.LoadFromFile((dir / "no_such_file.txt").u16string()), EFOpenError);
}
