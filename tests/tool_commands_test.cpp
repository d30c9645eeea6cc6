// The general commands of the tool set driven through the exports: texts,
// clock and date, the terminate flag, waiting, the library version and
// program start.

#include "ScriptTable.h"

#include <sys/stat.h>

#include <cctype>

namespace e2e {
namespace {

using ToolCommands = ScriptTest;

// True when `text` is numbers of 1 to `digits` digits joined by
// `separator`, `fields` of them.
bool IsNumberFields(const std::string& text, char separator, int fields, int digits)
{
    int count = 0;
    std::size_t start = 0;
    // The last field is the one with no separator after it, so "12:05:9" is cut at 2 and 5 and
    // gives three fields. A separator at the end leaves start at text.size(), where substr still
    // gives an empty field instead of throwing.
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // `digits` is only an upper limit on the length: "7" passes for 2 digits, and so does
        // "99", as no range is checked. Empty text and "1::2" fail here.
        if (field.empty() || static_cast<int>(field.size()) > digits) return false;
        // isdigit is undefined for negative values, which a plain char can hold for bytes above
        // 0x7F, hence the cast.
        for (const char c : field)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        ++count;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count == fields;
}

TEST_F(ToolCommands, TextCommands)
{
    struct Case {
        std::string command, want;
    };
    // "str cat" takes stop - start characters from a position counted from 1: 2 and 4 give two
    // characters from "b", and a start of 0 counts as 1 but still gives three up to 3. "str pos"
    // answers in positions of the whole text, also when it starts later, and 0 means not found.
    // "str len" counts UTF-16 units, so the two-byte letter is 1 and the emoji 2.
    const Case cases[] = {
        {"str cat \"abcdef\" 2 4", "bc"},
        {"str cat \"abc\" 3 3", ""},
        {"str cat \"abcdef\" 0 3", "abc"},
        {"str cat \"abcdef\" 5 100", "ef"},
        {"str cat \"abc\" 7 9", ""},
        {"str pos \"b\" \"abcb\"", "2"},
        {"str pos \"b\" \"abcb\" 3", "4"},
        {"str pos \"x\" \"abc\"", "0"},
        {"str pos \"b\" \"abc\" 0", "0"},
        {"str pos \"b\" \"abc\" 9", "0"},
        {"str pos \"\" \"abc\"", "0"},
        {"str up \"\xC3\xA4x-y\"", "\xC3\xA4X-Y"},
        {"str low \"\xC3\x84X-Y\"", "\xC3\x84x-y"},
        {"str add \"ab\" \"cd\"", "abcd"},
        {"str \"aaa\" replace \"aa\" with \"b\"", "ba"},
        {"str \"abc\" replace \"B\" with \"x\"", "abc"},
        {"str \"abc\" replace \"\" with \"x\"", "abc"},
        {"str trim \"  a b \t\"", "a b"},
        {"str len \"\xC3\xA4\xF0\x9F\x98\x80\"", "3"},
        {"str len \"\"", "0"},
        {"strcmp \"a\" \"b\"", "-1"},
        {"strcmp \"b\" \"a\"", "1"},
        {"strcmp \"a\" \"a\"", "0"},
        {"strcmp \"a\" \"A\"", "-1"},
        {"terminating", "0"},
        {"day of week \"2024.5.17.0\"", "6"},
        {"day of week \"2024.2.29.0\"", "5"},
        {"kestrun version get", "1.00E.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Run({c.command, {{"result", c.want}, {"cmdRes", "0"}}});
    }
    // Rows that need several variables or a failure. A stop before the start raises, while equal
    // positions above give an empty text.
    Run({
        {"str devide \"a, b ,,c\" \",\"",
         {{"result[0]", "a"}, {"result[1]", "b"}, {"result[2]", ""}, {"result[3]", "c"}}},
        {"str devide \"a--b\" \"--\"\n$array $r = $result\n$r length get", {{"result", "2"}}},
        {"$simple $n = 42\nstr len $n", {{"result", "2"}}},
        {"str cat \"abcdef\" 4 2", {}, "Exception", "StrCatCommand: stopPos < startPos"},
        {"str cat \"abc\" \"x\" 2", {}, "EConvertError", "'x' is not a valid integer value"},
        {"str up", {{"result", "up"}}},
        {"day of week \"2023.2.29.0\"", {}, "EConvertError", "Invalid argument to date encode"},
        {"strcmp \"a\"", {}, "", "", {"[$A] no default command available"}},
    });
}

TEST_F(ToolCommands, ClockAndDate)
{
    // Each $result is saved before the next command replaces it. "day of week" comes last and
    // works on the saved $d, so its answer is still in $result below and midnight can't come
    // between the two.
    ASSERT_EQ(k.Exec("current time\n$time $t = $result\ncurrent date\n$date $d = $result\ncurrent time gmt\n"
                     "$time $tg = $result\ncurrent date gmt\n$date $dg = $result\ncurrent time stamp\n"
                     "$simple $ms = $result\nday of week $d"),
              0u);
    EXPECT_TRUE(IsNumberFields(Var("t"), ':', 3, 2)) << Var("t");
    EXPECT_TRUE(IsNumberFields(Var("tg"), ':', 3, 2)) << Var("tg");
    EXPECT_TRUE(IsNumberFields(Var("d"), '.', 4, 4)) << Var("d");
    EXPECT_TRUE(IsNumberFields(Var("dg"), '.', 4, 4)) << Var("dg");
    // With one field expected, a ":" anywhere fails the check.
    EXPECT_TRUE(IsNumberFields(Var("ms"), ':', 1, 8)) << Var("ms");
    const std::string weekday = Var("d.dayOfWeek");
    // The comparison is of texts, where "10" also lies between "1" and "7"; the size check rules
    // it out. 1 is Sunday: the table above wants 6 for 2024.5.17, a Friday.
    EXPECT_TRUE(weekday >= "1" && weekday <= "7" && weekday.size() == 1) << weekday;
    // The weekday field of "current date" agrees with "day of week".
    EXPECT_EQ(Var("result"), Var("d.dayOfWeek"));
}

// No elapsed time is measured; $after shows that the script went on past the wait.
TEST_F(ToolCommands, Wait)
{
    Run({
        {"wait 1\n$simple $after = 1", {{"after", "1"}, {"cmdRes", "0"}}},
        // A negative time waits not at all.
        {"wait -100000\n$simple $after = 1", {{"after", "1"}, {"cmdRes", "0"}}},
        {"wait, 0", {{"cmdRes", "0"}}},
    });
}

bool Exists(const std::string& path)
{
    // Any failure of stat reads as "does not exist".
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST_F(ToolCommands, StartPrograms)
{
    const TTempFile marker("tool_start_marker", "");
    // The marker must be gone before the run, so that finding it afterwards proves that "touch"
    // ran.
    std::remove(marker.Path().c_str());
    // BLOCKING (trimmed, any case) waits for the program; the window options
    // are accepted and mean nothing here.
    Run({"start \"touch\" \"" + marker.Path() + "\" \"\" \" blocking,hidden,Minimize\"",
         {{"cmdRes", "0"}},
         "",
         "",
         {"starting \"touch\" \"" + marker.Path() + "\" in \"", "with options \" blocking,hidden,Minimize\" done"}});
    // Checked at once, without polling, which holds only if the command waited for "touch" to end.
    EXPECT_TRUE(Exists(marker.Path()));

    // cmdRes belongs to the last command: the assignment after the failed start sets it back to 0,
    // so the failure's own 1 is checked in a row where the start stands alone.
    Run({
        {"start \"true\"", {{"cmdRes", "0"}}, "", "", {"with options \"\" done"}},
        {"start \"true\" \"\" \"/\" \"BLOCKING\"", {{"cmdRes", "0"}}, "", "", {"starting \"true\" \"\" in \"/\""}},
        // A program that cannot be started fails the command, with the reason
        // in the log.
        {"start \"/nonexistent/program\"\n$simple $after = 1",
         {{"cmdRes", "0"}, {"after", "1"}},
         "",
         "",
         {": No such file or directory"},
         {"done"}},
        {"start \"/nonexistent/program\"", {{"cmdRes", "1"}}},
        {"start \"true\" \"\" \"/nonexistent/folder\"", {{"cmdRes", "1"}}},
    });
}

} // namespace
} // namespace e2e
