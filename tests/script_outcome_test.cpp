// Outcomes that must not read as success: a script that stops at a command
// that resolves to nothing, a nested command without a result of its own or
// cut short at a quoted bracket, a terminate request that another thread's
// start must not swallow.

#include "ScriptTable.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace e2e {
namespace {

class ScriptOutcome : public ScriptTest {};

TEST_F(ScriptOutcome, RunResultTellsAnUnresolvedCommandFromASuccess)
{
    struct Case {
        std::string script;
        std::int32_t runResult;
    };
    const Case cases[] = {
        {"$simple $a = 1", 0},
        {"$simple $a = 1\nsimpel $b = 2\n$a = 5", 1}, // a typo ends the script
        {"$simple $a = 1\n$a == 2", 0},               // a false comparison is no failure
        {"$simple $a = 1\nfunction f\nnosuchcommand\nend\ncall f\n$a = 5", 1},
        {"$simple $a = 1\nexit\n$a = 5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        k.Deinitialize();
        std::int32_t runResult = -1;
        EXPECT_EQ(k.Exec(c.script, "", &runResult), 0u);
        EXPECT_EQ(runResult, c.runResult);
        EXPECT_EQ(Var("a"), "1"); // nothing after the end ran
    }
}

TEST_F(ScriptOutcome, NestedCommandWithoutAResultFailsItsCommand)
{
    // "result" of an earlier command stands in the heap; "heap print" writes
    // none, so the addition must not take the old one.
    EXPECT_EQ(k.Exec("$simple $x = 0\n$simple $result = 41\n$x = 1 + (heap print)\n$simple $code = $cmdRes"), 0u);
    EXPECT_EQ(Var("x"), "0");
    EXPECT_EQ(Var("code"), "1");
    EXPECT_TRUE(LogHas("sub command: \"heap print\" had no result!"));

    // A result written during the nested command counts, also one written
    // into an outer heap.
    const TScriptCase cases[] = {
        {"$simple $x = 0\n$x = 1 + (str 7)", {{"x", "8"}}},
        {"$simple $x = 0\n$simple $result = 41\n$x = 1 + (global str 7)", {{"x", "8"}}},
        {"$simple $x = 0\n$x = (1 + 2) * (3 + 4)", {{"x", "21"}}},
    };
    for (const auto& c : cases)
        Run(c);
}

// A bracket inside a quoted text of a nested command is text: it neither
// closes the nested command early (which once ran a cut command and went on
// with the rest as a value) nor opens one that never closes. A quote inside
// a word is no quoted text, and a quote never closed leaves the bracket
// unclosed, which ends the script.
TEST_F(ScriptOutcome, QuotedBracketsInANestedCommandAreText)
{
    Run({
        {"print (str len \"a(b\")", {{"result", "3 "}}},
        {"print (str len \"a)b\")", {{"result", "3 "}}},
        {"print (str add \"x\" (str add \"(\" \")\"))", {{"result", "x() "}}},
        {"print (str add \"(\" \")\") \")\"", {{"result", "() \")\""}}},
        {"print (str len 1\"2)", {{"result", "3 "}}},
        // The loop's later passes replay the walk of its first.
        {"$simple $n = 0\n$simple $i = 0\nwhile ($i < 3)\n$i = $i + 1\n$n = $n + (str len \"a)(b\")\nend",
         {{"n", "12"}}},
        {"$simple $r = 1\nprint (str len \"a)\n$r = 2",
         {{"r", "1"}},
         "",
         "",
         {"no corresponding closing bracket found", "ProcessCommandLine failed"}},
    });
}

TEST_F(ScriptOutcome, TerminateIsNotLostToAScriptThatStartsLater)
{
    ASSERT_EQ(k.Exec("$simple $i = 0\nscript context \"other\" create"), 0u);
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        EXPECT_EQ(k.Exec("while 1\n$i = $i + 1\nend"), 0u);
        ended = true;
    });
    while (Var("i") == "0" || Var("i").empty())
        std::this_thread::yield();
    k.TerminateScriptProcessing();
    // Another host thread starts a script right after the request: the
    // request still reaches the loop, and the new script runs whole.
    std::int32_t runResult = -1;
    EXPECT_EQ(k.Exec("$simple $t = 5\n$t = terminating", "other", &runResult), 0u);
    EXPECT_EQ(Var("t", "other"), "0"); // the new run was not asked to stop
    for (int i = 0; i < 1000 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ADD_FAILURE() << "the loop went on after the terminate request";
        k.TerminateScriptProcessing();
    }
    runner.join();
}

} // namespace
} // namespace e2e
