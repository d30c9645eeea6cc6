/*
 * Pins down the results of the helpers in MyTools: splitting and stripping text, resolving paths,
 * starting processes and writing the system banner to a log. The text and path tests mostly walk a
 * local table of inputs and expected values, and many print the input as UTF-8 when a row fails.
 * Exception texts are compared word for word, so rewording a message in the library breaks a test
 * here. Tests that write to disk clear their own folder under the temp directory before and after
 * use, so leftovers of an aborted run cannot change a result.
 */
#include "base/MyTools.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrun;
namespace fs = std::filesystem;

namespace {
// Copies the list into a vector, so that one EXPECT_EQ compares count, order and content together.
std::vector<std::u16string> Items(const TStringList& list)
{
    return {list.begin(), list.end()};
}
using Parts = std::vector<std::u16string>;
} // namespace

TEST(MyTools, ValueTokensAndMarkers)
{
    struct Case {
        std::u16string text;
        bool literal;
    };
    // The start of the text decides. A digit is enough ("9x"), but a sign needs something after
    // it: "-1" counts and "-" does not. Blanks are not skipped, so " 1" is no literal.
    for (const Case& c :
         {Case{u"-", false}, Case{u"-1", true}, Case{u"+a", true}, Case{u"$name", true}, Case{u"word", false},
          Case{u"", false}, Case{u" 1", false}, Case{u"\"x", true}, Case{u"0", true}, Case{u"9x", true}}) {
        EXPECT_EQ(IsLiteralValue(c.text), c.literal) << Utf16ToUtf8(c.text);
    }
    struct Strip {
        std::u16string text, want;
    };
    // Outer blanks go first, then a single "$", then the quotes. An opening quote takes the last
    // character with it, whatever that is: "abc with no closing quote becomes ab, and a lone quote
    // becomes empty.
    for (const Strip& c : {Strip{u" $\"abc\" ", u"abc"}, Strip{u"\"abc", u"ab"}, Strip{u"$x", u"x"}, Strip{u"\"", u""},
                           Strip{u"  plain ", u"plain"}, Strip{u"$$x", u"$x"}}) {
        EXPECT_EQ(StripValueMarkers(c.text), c.want) << Utf16ToUtf8(c.text);
    }
    // Each helper does only its own half: the first trims and drops the "$" but keeps the quotes,
    // the second leaves the text alone because it starts with "$" and not with a quote.
    EXPECT_EQ(StripDollarPrefix(u" $\"a\""), u"\"a\"");
    EXPECT_EQ(StripQuotes(u"$\"a\""), u"$\"a\"");
}

TEST(MyTools, SplitString)
{
    struct Case {
        std::u16string text, delimiter;
        bool trim;
        Parts want;
    };
    // A delimiter at the end adds no empty item, while one at the start or a doubled one does. A
    // text that is just the delimiter comes back as itself. Matches are taken from the left
    // without overlap, so "aaa" split by "aa" gives "" and "a".
    const Case cases[] = {
        {u"a; b;", u";", true, {u"a", u"b"}},
        {u";a", u";", true, {u"", u"a"}},
        {u";", u";", true, {u";"}},
        {u"", u";", true, {}},
        {u" a b ", u"", true, {u"a b"}},
        {u"ab", u"abc", false, {u"ab"}},
        {u"a;;b", u";", false, {u"a", u"", u"b"}},
        {u"a, b ,c", u",", false, {u"a", u" b ", u"c"}},
        {u"a<>b<><>c", u"<>", false, {u"a", u"b", u"", u"c"}},
        {u"aaa", u"aa", false, {u"", u"a"}},
    };
    // Shared by all rows and filled beforehand, so a SplitString that appended instead of
    // replacing the content would fail on the first row.
    TStringList list;
    list.Add(u"old");
    for (const Case& c : cases) {
        SplitString(c.text, c.delimiter, list, c.trim);
        EXPECT_EQ(Items(list), c.want) << Utf16ToUtf8(c.text);
        EXPECT_EQ(Items(*SplitString(c.text, c.delimiter, c.trim)), c.want);
    }
}

TEST(MyTools, SplitStringLimited)
{
    struct Case {
        std::u16string delimiter, text;
        int count;
        Parts want;
    };
    // The count limits the number of items, and the last one keeps the unsplit rest: 2 turns
    // "a,b,c" into "a" and "b,c". Zero means no limit, a negative count gives no items.
    const Case cases[] = {
        {u",", u"a,b,c", 2, {u"a", u"b,c"}},
        {u",", u"a,b,c", 0, {u"a", u"b", u"c"}},
        {u",", u"a,b,c", 5, {u"a", u"b", u"c"}},
        {u",", u"a,b,c", -1, {}},
        {u",", u"", 0, {}},
        {u"", u"a,b", 0, {u"a,b"}},
        {u",", u"a,b,", 0, {u"a", u"b"}},
        {u",", u",a", 0, {u"", u"a"}},
        {u",", u"a,b", 1, {u"a,b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Items(*SplitStringLimited(c.delimiter, c.text, c.count)), c.want) << Utf16ToUtf8(c.text) << c.count;
    }
}

TEST(MyTools, SplitVariablePath)
{
    struct Case {
        std::u16string path;
        Parts want;
    };
    // A "." directly after "]" yields no empty item, so "a[1].b" has three parts, whereas the two
    // dots in "a..b" enclose an empty one.
    const Case cases[] = {
        {u"a.b[2]", {u"a", u"b", u"2"}},
        {u"a[1].b", {u"a", u"1", u"b"}},
        {u"a..b", {u"a", u"", u"b"}},
        {u"a[1][2]", {u"a", u"1", u"2"}},
        {u"name", {u"name"}},
    };
    for (const Case& c : cases) {
        TStringList list;
        SplitVariablePath(c.path, list);
        EXPECT_EQ(Items(list), c.want) << Utf16ToUtf8(c.path);
    }
    TStringList list;
    try {
        SplitVariablePath(u"a[1]]", list);
        ADD_FAILURE();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.Message(), u"can not parse: a[1]]");
    }
}

TEST(MyTools, ExtractEnclosed)
{
    struct Case {
        std::u16string source;
        Parts want;
        bool malformed;
    };
    // Only outermost pairs are extracted; inner ones stay in the text. Items found before an error
    // remain in the list: "(a))" delivers "a" and then raises, while "((a)" never gets back to the
    // outer level and delivers nothing.
    const Case cases[] = {
        {u"(a(b)) x (c)", {u"a(b)", u"c"}, false},
        {u"no markers", {}, false},
        {u"()", {u""}, false},
        {u"((a)(b))", {u"(a)(b)"}, false},
        {u"(a", {}, true},
        {u"a)", {}, true},
        {u"(a))", {u"a"}, true},
        {u"((a)", {}, true},
    };
    for (const Case& c : cases) {
        TStringList list;
        if (c.malformed) {
            try {
                ExtractEnclosed(c.source, u"(", u")", list);
                ADD_FAILURE() << Utf16ToUtf8(c.source);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(),
                          u"malformed src string: openId: \"(\" closeId: \")\" src: \"" + c.source + u"\"");
            }
        } else {
            ExtractEnclosed(c.source, u"(", u")", list);
        }
        EXPECT_EQ(Items(list), c.want) << Utf16ToUtf8(c.source);
    }
    TStringList list;
    // Empty markers are no error; they simply find nothing.
    ExtractEnclosed(u"(a)", u"", u"", list);
    EXPECT_EQ(list.Count(), 0);
    ExtractEnclosed(u"<<a>> <<b <<c>> >>", u"<<", u">>", list);
    EXPECT_EQ(Items(list), (Parts{u"a", u"b <<c>> "}));
}

TEST(MyTools, FindAndIndexOfText)
{
    // The result is a one-based position, while the start is the number of characters to skip. A
    // result can therefore be passed back as the next start: 2 leads to 5, and 5 leads to -1.
    EXPECT_EQ(FindTextFrom(u"abcabc", u"bc", 0), 2);
    EXPECT_EQ(FindTextFrom(u"abcabc", u"bc", 2), 5);
    EXPECT_EQ(FindTextFrom(u"abcabc", u"bc", 5), -1);
    EXPECT_EQ(FindTextFrom(u"abc", u"", 0), -1);
    const std::u16string texts[] = {u"alpha", u"\u00C9t\u00E9", u"beta"};
    EXPECT_EQ(IndexOfText(u"BETA", texts), 2);
    // Case is ignored beyond ASCII too. Unlike the positions above, the index is zero-based.
    EXPECT_EQ(IndexOfText(u"\u00E9T\u00C9", texts), 1);
    EXPECT_EQ(IndexOfText(u"gamma", texts), -1);
}

TEST(MyTools, OpenModes)
{
    struct Case {
        std::u16string text;
        int mode;
    };
    for (const Case& c : {Case{u"read", 0}, Case{u"write", 1}, Case{u"readWrite", 2}, Case{u"create", 3}}) {
        EXPECT_EQ(StrToOpenMode(c.text), c.mode);
        EXPECT_EQ(OpenModeToStr(c.mode), c.text);
    }
    try {
        // Mode names are case-sensitive, so "Read" is refused although "read" is known.
        StrToOpenMode(u"Read");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"openMode unknown: Read possible modes are: \"create\", \"read\", \"readWrite\", \"write\"");
    }
    try {
        OpenModeToStr(7);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"openMode unknown: 7");
    }
}

TEST(MyTools, Paths)
{
    struct Case {
        std::u16string root, name, want;
    };
    // A name that is already rooted, by "/" or by a drive, ignores the root. Otherwise the two are
    // joined with one delimiter, and a trailing "/" or "\" on the root is reused. A root of "." or
    // "./" adds nothing, but "./r" is kept.
    for (const Case& c : {Case{u"", u"a.txt", u"a.txt"}, Case{u"/r", u"C:\\x", u"C:\\x"}, Case{u"/r", u"a", u"/r/a"},
                          Case{u"/r/", u"a", u"/r/a"}, Case{u"r\\", u"a", u"r\\a"}, Case{u"/r", u"/abs", u"/abs"},
                          Case{u".", u"a", u"a"}, Case{u".", u"./out/a.txt", u"./out/a.txt"}, Case{u"./", u"a", u"a"},
                          Case{u"./r", u"a", u"./r/a"}}) {
        EXPECT_EQ(MakeAbsolutePath(c.root, c.name), c.want);
    }

    const fs::path dir = fs::temp_directory_path() / "mytools_list";
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // Created out of order on purpose: the expected list is sorted, includes the hidden file and
    // omits the folder "sub".
    for (const char* name : {"b.txt", ".hidden", "a"})
        std::ofstream(dir / name) << "x";
    TStringList list;
    list.Add(u"kept");
    ListFolderEntries(dir.u16string(), list);
    const std::u16string d = dir.u16string();
    EXPECT_EQ(Items(list), (Parts{u"kept", d + u"/.hidden", d + u"/a", d + u"/b.txt"}));
    // Neither an empty nor a missing folder adds entries or raises, so the count stays at "kept"
    // plus three files.
    ListFolderEntries((dir / "sub").u16string(), list);
    ListFolderEntries((dir / "missing").u16string(), list);
    EXPECT_EQ(list.Count(), 4);
    fs::remove_all(dir);
}

TEST(MyTools, OwnModuleAndVersion)
{
    const std::u16string self = GetOwnModuleFileName();
    EXPECT_TRUE(self.starts_with(u"/"));
    EXPECT_TRUE(fs::exists(fs::path(self)));
    std::uint32_t major = 9, minor = 9, release = 9, build = 9;
    GetFileVersionNumbers(self, major, minor, release, build);
    EXPECT_EQ(major, 1u);
    // The shell carries no version numbers here, and major still holds 1 from the call above, so
    // the zero sum shows that the outputs are overwritten.
    GetFileVersionNumbers(u"/bin/sh", major, minor, release, build);
    EXPECT_EQ(major + minor + release + build, 0u);
}

TEST(MyTools, ExecuteAndWaitRunsInTheFolderAndReportsFailures)
{
    const fs::path dir = fs::temp_directory_path() / "mytools_exec";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Runs in the given folder (one trailing delimiter dropped), with quoted
    // parameters kept together.
    EXPECT_TRUE(ExecuteAndWait(u"/bin/sh", u"-c \"echo hi > out.txt\"  ", dir.u16string() + u"/", {}, swNormal, true));
    // The command names its output without a path, so the file appears here only if the child
    // really ran in this folder.
    EXPECT_TRUE(fs::exists(dir / "out.txt"));
    // A bare name is found in PATH.
    EXPECT_TRUE(ExecuteAndWait(u"sh", u"-c \"touch two\"", dir.u16string(), {}, swHide, true));
    EXPECT_TRUE(fs::exists(dir / "two"));

    // The callback may cancel a process that does not end.
    int calls = 0;
    // The callback is called repeatedly while the child runs and cancels on its second call.
    // Cancelling still returns true, and the count of 2 shows that no further call follows.
    EXPECT_TRUE(ExecuteAndWait(
        u"/bin/sh", u"-c \"sleep 30\"", dir.u16string(), [&](pid_t, bool& cancel) { cancel = ++calls == 2; }, swNormal,
        true));
    EXPECT_EQ(calls, 2);

    // A program that cannot start is reported, not passed off as success.
    auto log = MakeSmart<TCaptureLogger>();
    EXPECT_FALSE(ExecuteAndWait((dir / "missing").u16string(), u"", u"", {}, swNormal, true, log));
    ASSERT_EQ(log->Lines().size(), 1u);
    EXPECT_TRUE(log->Lines()[0].starts_with(u"ExecuteAndWait: could not start \"")) << Utf16ToUtf8(log->Lines()[0]);
    // A missing working folder counts as a failed start even though the program exists.
    EXPECT_FALSE(ExecuteAndWait(u"/bin/sh", u"", (dir / "no_folder").u16string(), {}, swNormal, true, log));
    // A failed start is reported even when the caller does not wait.
    EXPECT_FALSE(ExecuteAndWait(u"no-such-program-kestrun", u"", u"", {}, swNormal, false, log));

    // Without waiting the call returns at once.
    EXPECT_TRUE(ExecuteAndWait(u"/bin/sh", u"-c \"touch late\"", dir.u16string(), {}, swNormal, false));
    // Nothing signals the end of the child, so the file is polled for up to 500 x 10 ms, about
    // five seconds.
    for (int i = 0; i < 500 && !fs::exists(dir / "late"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "late"));
    fs::remove_all(dir);
}

TEST(MyTools, SystemInformationBanner)
{
    auto log = MakeSmart<TCaptureLogger>();
    LogSystemInformation(log);
    const auto lines = log->Lines();
    // Three opening lines, nine labelled lines at index 3 to 11, and three closing lines.
    ASSERT_EQ(lines.size(), 15u);
    const std::u16string module = GetOwnModuleFileName();
    const std::u16string title = module.substr(module.rfind(u'/') + 1) + u" v1.0.0.0";
    EXPECT_EQ(lines[0], u"  //");
    EXPECT_EQ(lines[1], u" // " + title);
    EXPECT_EQ(lines[2], u"//");
    const char16_t* labels[] = {u"|| Machine:   ", u"|| BIOS:      ",  u"|| CPU:       ",
                                u"|| OS:        ", u"|| Flags:     [", u"|| User:      ",
                                u"|| Session:   ", u"|| Module:    ",  u"|| Execution: "};
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(lines[3 + i].starts_with(labels[i])) << Utf16ToUtf8(lines[3 + i]);
    // Index 7 is the "Flags" line (3 + 4), whose label opens the bracket that is closed here.
    EXPECT_TRUE(lines[7].ends_with(u"]"));
    EXPECT_EQ(lines[10], u"|| Module:    " + module);
    EXPECT_EQ(lines[11], u"|| Execution: " + fs::current_path().u16string());
    EXPECT_EQ(lines[12], u"\\\\");
    EXPECT_EQ(lines[13], u" \\\\ " + title);
    EXPECT_EQ(lines[14], u"  \\\\");
    // A null logger is accepted.
    EXPECT_NO_THROW(LogSystemInformation(TLoggerPtr()));
}

TEST(MyTools, TimeOfDay)
{
    // Milliseconds since midnight stay below 86,400,000, which fits a signed 32-bit value.
    const std::int32_t ms = TimeOfDayMs();
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 24 * 3600 * 1000);
}
