// The heap commands driven through the exports: declarations, assignments,
// arrays and structs, 32-bit arithmetic, comparisons, logic, printing and
// "str".

#include "ScriptTable.h"

namespace e2e {
namespace {

using HeapCommands = ScriptTest;

TEST_F(HeapCommands, DeclarationsAndAssignments)
{
    Run({
        // A declaration stores the value and leaves it as "result".
        {"$simple $x = 5", {{"x", "5"}, {"result", "5"}, {"cmdRes", "0"}}},
        {"\"simple\" \"x\" = 5\n$x = $x + 1", {{"x", "6"}, {"result", "6"}}},
        // "auto" keeps the token as typed; "simple" looks it up.
        {"$simple $x = 5\n$auto $y = $x\n$simple $z = $x", {{"y", "$x"}, {"z", "5"}}},
        {"$simple $x = 5\n\"\" $y = $x", {{"y", "$x"}}},
        {"$simple $e", {{"e", ""}, {"result", ""}}},
        // The target keeps its kind and takes the value's text.
        {"$date $d = 2000.1.1.7\n$d = str 2024.5.17.5", {{"d", "2024.5.17.5"}, {"d.day", "17"}}},
        {"$simple $x = 1\n$x = str hello world", {{"x", "hello world"}}},
        // Assigning a command that fails leaves the target and returns its code.
        {"$simple $x = 1\n$x = dump byte array $x",
         {{"x", "1"}, {"cmdRes", "1"}},
         "",
         "",
         {"Assign> res <> CRSuccess"}},
        {"$simple $x = 1\n$x = nothing here", {{"x", "1"}, {"cmdRes", "1"}}, "", "", {"Assign> bres = false"}},
        {"$simple $x = 1\nheap del $result\n$x = heap print",
         {},
         "ENoResultException",
         "heap print produces no result!"},
        {"$x = $a + 1", {}, "EVariableNotFoundException", "Variable x not found"},
        {"$nokind $x = 1", {}, "EBuilderNotFoundException", "builder for nokind not found"},
        // The kinds that start empty, and those that need a value in their
        // own form: without one, or with a part missing, the declaration
        // says how the value is written.
        {"$simple $s\n$struct $t\n$array $a\n$stream $b\n$a length get\n$simple $n = $result",
         {{"s", ""}, {"t", ""}, {"a", ""}, {"b", ""}, {"n", "0"}}},
        {"$date $d = 2024.5.17.5\n$time $t = 13:5:9\n$version $v = 1.05a.3.12\n$simple $n = 0\n$n = $t + 0",
         {{"d", "2024.5.17.5"}, {"d.dayOfWeek", "5"}, {"t", "13:5:9"}, {"n", "47109"}, {"v.manufacturer", "a"}}},
        {"$date $d = 97172175\n$time $t = 90061", {{"d", "2024.5.17.5"}, {"t", "25:1:1"}}},
        {"$date $d",
         {},
         "EParseVariableException",
         "[TDateCommandVariable] can not parse:  Exception: a date is written year.month.day.dayOfWeek, such as "
         "2024.5.17.5, or as its number, such as 97172175"},
        {"$date $d = \"2024.01.02\"",
         {},
         "EParseVariableException",
         "[TDateCommandVariable] can not parse: 2024.01.02 Exception: a date is written year.month.day.dayOfWeek, "
         "such as 2024.5.17.5, or as its number, such as 97172175"},
        {"$time $t",
         {},
         "EParseVariableException",
         "[TTimeCommandVariable] can not parse:  Exception: a time is written hours:minutes:seconds, such as 13:5:9, "
         "or as its number of seconds, such as 47109"},
        {"$version $v",
         {},
         "EParseVariableException",
         "[TVersionCommandVariable] can not parse:  Exception: a version is written major.minor and manufacturer "
         "letter.patch.revision, such as 1.05a.3.12"},
        {"$date $d = \"abc\"", {}, "EConvertError", "'abc' is not a valid integer value"},
        {"$auto $a", {}, "EBuilderNotFoundException", "builder for auto not found"},
        // "*" reads the variable that a text names.
        {"$simple $x = 7\n$simple $n = x\n* $n", {{"result", "7"}}},
        {"$simple $x = 7\n$x", {{"result", "7"}}},
    });
}

TEST_F(HeapCommands, ArraysAndStructs)
{
    Run({
        {"$array $a\n$a length set 3\n$a set 1 = str hello\n$a length get",
         {{"result", "3"}, {"a[1]", "hello"}, {"a[0]", "nil"}}},
        {"$array $a\n$a length set 3\n$a set 3 = str x",
         {},
         "EArgumentOutOfRangeException",
         "index is invalid: 0 < 3 < 3"},
        {"$array $a\n$a set -1 = str x", {}, "EArgumentOutOfRangeException", "index is invalid: 0 < -1 < 0"},
        {"$simple $s = 1\n$s length get", {}, "EArgumentException", "variable is not an array"},
        {"$simple $s = 1\n$s set 0 = str x", {}, "EArgumentException", "variable is not an array or struct: name = s"},
        // A length beyond 16 Mi elements is refused before any memory is taken.
        {"$array $a\n$a length set 16777217",
         {},
         "EArgumentOutOfRangeException",
         "array length 16777217 exceeds the maximum of 16777216 elements"},
        {"$array $a\n$a length set -1", {}, "EArgumentException", "[TArrayCommandVariable] can not set length to -1"},
        // Members are matched ignoring case and take the new spelling.
        {"$struct $s\n$s set \"name\" = str Ann\n$s set \"NAME\" = str Bob",
         {{"s.name", "Bob"}, {"s", "(--<//simple\\\\><//NAME\\\\><//Bob\\\\>||)"}}},
        // A value set into itself holds its earlier self, not itself.
        {"$array $a\n$a length set 2\n$a set 1 = str x\n$a set 0 = $a\n$simple $t = $a[0][1]",
         {{"t", "x"}, {"a[0][0]", "nil"}}},
        {"$struct $s\n$s set \"m\" = str x\n$s set \"m\" = $s", {{"s.m.m", "x"}}},
        // The element holds a copy: changing "result" afterwards leaves it.
        {"$array $a\n$a length set 1\n$a set 0 = str one\n$result = str two", {{"a[0]", "one"}, {"result", "two"}}},
        {"$struct $s\n$s set \"m\" = str one\n$result = str two", {{"s.m", "one"}}},
        {"split \",\" \"a, b ,c\"\n$array $r = $result", {{"r[0]", "a"}, {"r[1]", "b"}, {"r[2]", "c"}}},
    });
}

// A value assigned to a variable of its own kind is copied itself, whatever
// bytes it holds: these hold the struct text's markers "(--", "<//", "\\>"
// and "||)", a NUL and bytes above 0x7F. The copy shares nothing with its
// source; a simple value (a text) is still read as the kind's text.
TEST_F(HeapCommands, AssignmentsCopyValuesOfTheirOwnKind)
{
    const std::string bytes = "282D2D3C2F2F5C5C3E7C7C2900FF81809D";
    const std::string holder = "$struct $s\n$s set \"png\" = stream from byte string \"" + bytes + "\"\n";
    Run({
        {holder + "$struct $f = $s\n$s set \"png\" = str x\n$f set \"extra\" = str y\nstream to byte string $f.png",
         {{"result", bytes}, {"s.png", "x"}, {"s.extra", ""}}},
        {holder + "$struct $g\n$g = $s\nstream to byte string $g.png", {{"result", bytes}}},
        {holder + "$struct $h = $s\n$h = $h\nstream to byte string $h.png", {{"result", bytes}}},
        {"$array $a\n$a length set 2\n$a set 0 = stream from byte string \"" + bytes +
             "\"\n$array $b = $a\n$a set 0 = str x\nstream to byte string $b[0]",
         {{"result", bytes}, {"b[1]", "nil"}, {"a[0]", "x"}}},
        {"stream from byte string \"" + bytes + "\"\n$stream $t = $result\nstream to byte string $t",
         {{"result", bytes}}},
        // A text becomes the kind's value as before.
        {"str (--<//simple\\\\><//a\\\\><//1\\\\>||)\n$struct $p = $result\n$struct $q\n$q = str "
         "(--<//simple\\\\><//b\\\\><//2\\\\>||)",
         {{"p.a", "1"}, {"q.b", "2"}}},
        // Another kind takes the value's text.
        {"$struct $s\n$s set \"m\" = str 7\n$simple $x = $s", {{"x", "(--<//simple\\\\><//m\\\\><//7\\\\>||)"}}},
    });
}

TEST_F(HeapCommands, Arithmetic)
{
    struct Case {
        std::string command, want;
    };
    const Case cases[] = {
        {"-7 / 2", "-3"},
        {"-7 % 2", "-1"},
        {"7 % -2", "1"},
        {"-8 shr 1", "2147483644"},
        {"1 shl 33", "2"},
        {"1 shl 31", "-2147483648"},
        {"2147483647 + 1", "-2147483648"},
        {"-2147483648 - 1", "2147483647"},
        {"65536 * 65536", "0"},
        {"12 & 10", "8"},
        {"12 | 3", "15"},
        {"$10 + 1", "17"},
        {"min 3 -4", "-4"},
        {"max 3 -4", "3"},
        {"10 > 9", "-1"},
        {"9 >= 10", "0"},
        {"10 == 10", "-1"},
        {"10 != 10", "0"},
        {"3 <= 3", "-1"},
        // Comparisons read both sides as 64-bit numbers, arithmetic wraps at 32.
        {"4294967296 == 0", "0"},
        {"2147483648 < 1", "0"},
        {"2147483648 > 2147483647", "-1"},
        {"-4294967296 < 0", "-1"},
        {"$100000000 != 0", "-1"},
        {"9223372036854775807 > -9223372036854775808", "-1"},
        {"! 0", "-1"},
        {"! \"TRUE\"", "0"},
        {"1 && 0", "0"},
        {"1 || 0", "-1"},
        {"\"true\" && 5", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Run({c.command, {{"result", c.want}, {"cmdRes", "0"}}});
    }
    Run({
        {"$simple $a = \"abc\"\n$simple $b = \"abd\"\n$a < $b", {{"result", "-1"}}},
        {"5 / 0", {}, "EDivByZero", "Division by zero: 5 / 0"},
        {"5 % 0", {}, "EDivByZero", "Division by zero: 5 % 0"},
        {"-2147483648 / -1", {}, "EIntOverflow", "Integer overflow: -2147483648 / -1"},
        {"-2147483648 % -1", {}, "EIntOverflow", "Integer overflow: -2147483648 % -1"},
        // Both sides are read, so a side that is no truth value fails.
        {"$simple $s = \"abc\"\n1 || $s", {}, "EConvertError", "'abc' is not a valid boolean value"},
        {"$simple $s = \"abc\"\n$s + 1", {}, "EConvertError", "'abc' is not a valid integer value"},
    });
}

// A number read as 32 bits keeps its two's-complement bits when it fits the
// signed or the unsigned range; beyond both it is refused, never cut to its
// low bits (4294967296 would read as 0).
TEST_F(HeapCommands, NumbersBeyondBoth32BitRangesAreRefused)
{
    struct Case {
        std::string command, want;
    };
    const Case fits[] = {
        {"4294967295 + 0", "-1"},           {"$FFFFFFFF + 0", "-1"},           {"0xFFFFFFFF | 0", "-1"},
        {"-2147483648 + 0", "-2147483648"}, {"2147483648 + 0", "-2147483648"}, {"$80000000 - 1", "2147483647"},
    };
    for (const auto& c : fits) {
        SCOPED_TRACE(c.command);
        Run({c.command, {{"result", c.want}, {"cmdRes", "0"}}});
    }
    const std::string refused[] = {"4294967296",          "-2147483649",          "$100000000",
                                   "9223372036854775807", "-9223372036854775808", "$FFFFFFFF00000000"};
    for (const auto& number : refused) {
        SCOPED_TRACE(number);
        Run({
            {"$simple $r = (" + number + " + 0)", {}, "EConvertError", "'" + number + "' is not a valid integer value"},
            {"$simple $n = " + number + "\n1 shl $n",
             {},
             "EConvertError",
             "'" + number + "' is not a valid integer value"},
            {"$array $a\n$a length set " + number,
             {},
             "EConvertError",
             "'" + number + "' is not a valid integer value"},
        });
    }
}

// A path that is not a name followed by members and indexes is refused
// instead of reading the whole value or some other part of it: GetVariable
// returns "can not parse", and a script's parameter, like any "$" text that
// names no variable, stays the text as typed.
TEST_F(HeapCommands, MalformedPathsAreRefused)
{
    const std::string setUp = "$array $a\n$a length set 2\n$a set 1 = str x\n$struct $s\n$s set \"m\" = str y\n";
    Run(TScriptCase{setUp + "$simple $v = $a[1]\n$simple $w = $s.m",
                    {{"v", "x"}, {"w", "y"}, {"a[1]", "x"}, {"s.m", "y"}}});
    for (const std::string path :
         {"a]", "a[", "a[]", "a[1", "a[1]]", "a[1]x", "a[[1]]", "[1]", "a[1].", "s..m", ".s", "s.m]", "s[m"}) {
        SCOPED_TRACE(path);
        Run(TScriptCase{setUp + "$simple $v = $" + path, {{"v", "$" + path}}});
        const auto read = k.Variable(path);
        EXPECT_FALSE(read.value) << *read.value;
        if (read.failure) {
            EXPECT_EQ(read.failure->name, "EArgumentException");
            EXPECT_EQ(read.failure->message, "can not parse: " + path);
        }
        const auto dollar = k.Variable("$" + path);
        EXPECT_EQ(dollar.failure ? dollar.failure->message : "", "can not parse: " + path);
    }
}

TEST_F(HeapCommands, PrintDumpAndTheHeap)
{
    Run({
        {"$simple $x = 6\nprint $x is the value", {{"result", "6 is the value"}}, "", "", {"6 is the value"}},
        {"$simple $x = 6\ndump $x", {{"result", "6"}}, "", "", {"simple: $x = 6"}},
        {"$array $a\n$a length set 2\n$a set 0 = 65\n$a set 1 = 300\ndump byte array $a",
         {{"cmdRes", "0"}},
         "",
         "",
         {"] 41 2C "}},
        {"$simple $s = 1\ndump byte array $s", {{"cmdRes", "1"}}, "", "", {}, {"[0000]"}},
        {"$simple $x = 1\nheap del $x\n$x", {{"x", "<Variable x not found>"}}},
        {"$simple $x = 1\n$simple $y = 2\nheap clear", {{"x", "<Variable x not found>"}}},
        {"$simple $x = 1\nheap print", {}, "", "", {">> current Heap values are:"}},
    });
}

// "str" of the heap set and the "str" commands of the tool set share their
// first word: whatever the longer commands do not accept is text.
TEST_F(HeapCommands, StrTakesTheRestOfTheLine)
{
    Run({
        {"str hello world", {{"result", "hello world"}}},
        {"str 2024.5.17.5", {{"result", "2024.5.17.5"}}},
        {"str", {{"result", ""}}},
        {"str up", {{"result", "up"}}},
        {"str pos \"a\"", {{"result", "pos \"a\""}}},
        {"str up \"abc\"", {{"result", "ABC"}}},
        {"$simple $s = \"hello\"\nstr $s replace \"l\" with \"L\"", {{"result", "heLLo"}}},
        {"$simple $x = 1\n$x = str a (b) c", {{"x", "a (b) c"}}},
    });
}

// A heap of a few thousand variables: look-ups of every kind find the entry
// they found when the heap was small, "heap print" lists the entries in the
// order they came, and a deletion in the middle moves the later entries up
// without losing any of them.
TEST_F(HeapCommands, ManyVariablesKeepTheirOrderAndAreFound)
{
    constexpr int kCount = 2000;
    std::string script;
    for (int i = 0; i < kCount; ++i)
        script += "$simple $v" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
    script += "$simple $ä = \"umlaut\"\n"
              "$simple $sum = 0\n"
              "$sum = $V1999 + $v0\n"
              "$V5 = str five\n"
              "heap del $v10\n"
              "$simple $afterDel = $v1999\n"
              "$simple $v10 = \"again\"\n"
              "heap print\n";
    TLogCapture::Clear();
    std::int32_t runResult = -1;
    const std::uint32_t handle = k.Exec(script, "", &runResult);
    ASSERT_EQ(handle, 0u) << k.Exception(handle).message;

    // Names match in the other case for ASCII letters only.
    EXPECT_EQ(Var("sum"), "13993");
    EXPECT_EQ(Var("V1234"), "8638");
    EXPECT_EQ(Var("ä"), "umlaut");
    EXPECT_EQ(Var("Ä"), "<Variable Ä not found>");
    EXPECT_EQ(Var("v5"), "five");
    EXPECT_EQ(Var("afterDel"), "13993");
    EXPECT_EQ(Var("v11"), "77");
    EXPECT_EQ(Var("v10"), "again");

    // The listing: v0 ... v1999 without v10, each once, v5 under its first
    // spelling, then the names added after them, v10 last.
    std::vector<std::string> listed;
    for (const auto& text : TLogCapture::Texts()) {
        const auto at = text.find_first_not_of(' ');
        if (at != std::string::npos && text.compare(at, 9, "simple: v") == 0) listed.push_back(text.substr(at + 8));
    }
    std::vector<std::string> wanted;
    for (int i = 0; i < kCount; ++i)
        if (i != 10) wanted.push_back("v" + std::to_string(i) + " = " + (i == 5 ? "five" : std::to_string(i * 7)));
    wanted.push_back("v10 = again");
    EXPECT_EQ(listed, wanted);
}

// The same rules in a heap small enough to be searched entry by entry.
TEST_F(HeapCommands, NamesIgnoreTheCaseOfAsciiLettersOnly)
{
    Run({
        {"$simple $Abc = 1\n$simple $x = $aBC", {{"x", "1"}, {"ABC", "1"}}},
        {"$simple $ä = 1", {{"Ä", "<Variable Ä not found>"}, {"ä", "1"}}},
        {"$simple $a = 1\n$simple $b = 2\nheap del $A\n$simple $x = $B", {{"a", "<Variable a not found>"}, {"x", "2"}}},
    });
}

} // namespace
} // namespace e2e
