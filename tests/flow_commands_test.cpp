// The flow commands driven through the exports: if/else/fi, while loops with
// break and continue, functions with end and return, call, run and exit, and
// the host ending a running loop from another thread.

#include "ScriptTable.h"

#include <chrono>
#include <thread>

namespace e2e {
namespace {

using FlowCommands = ScriptTest;

TEST_F(FlowCommands, IfElseFi)
{
    Run({
        {"$simple $c = 0\n$simple $r = \"none\"\nif $c\n$r = str true\nfi\n$simple $after = 1",
         {{"r", "none"}, {"after", "1"}}},
        {"$simple $c = 0\n$simple $r = \"none\"\nif $c\n$r = str true\nelse\n$r = str false\nfi", {{"r", "false"}}},
        {"$simple $c = 1\n$simple $r = \"none\"\nif $c\n$r = str true\nelse\n$r = str false\nfi", {{"r", "true"}}},
        // Nested blocks: the inner else belongs to the inner if.
        {"$simple $r = \"none\"\nif 1\nif 0\n$r = str a\nelse\n$r = str b\nfi\nelse\n$r = str c\nfi", {{"r", "b"}}},
        {"$simple $r = \"none\"\nif 0\nif 1\n$r = str a\nelse\n$r = str b\nfi\nelse\n$r = str c\nfi", {{"r", "c"}}},
        // A condition computed by a nested command; commands on one line.
        {"$simple $x = 3; $simple $r = \"none\"; if ($x > 2); $r = str big; fi", {{"r", "big"}}},
        {"if 0\n$simple $x = 1", {}, "ENoCommandAvailableException", "no more commands available"},
        {"if \"abc\"", {}, "EConvertError", "'abc' is not a valid boolean value"},
    });
}

TEST_F(FlowCommands, WhileLoops)
{
    Run({
        {"$simple $c = 0\n$simple $n = 0\nwhile $c\n$n = $n + 1\nend", {{"n", "0"}}},
        {"$simple $c = 1\n$simple $n = 0\nwhile $c\n$n = $n + 1\n$c = str 0\nend", {{"n", "1"}}},
        {"$simple $c = 5\n$simple $n = 0\nwhile $c\n$c = $c - 1\n$n = $n + 2\nend", {{"n", "10"}, {"c", "0"}}},
        // The condition is a nested command, evaluated anew on every pass.
        {"$simple $i = 0\nwhile ($i < 4)\n$i = $i + 1\nend", {{"i", "4"}}},
        // "break" inside an "if" leaves the loop; the script goes on after it.
        {"$simple $i = 0\nwhile 1\n$i = $i + 1\nif ($i == 3)\nbreak\nfi\nend\n$simple $after = \"yes\"",
         {{"i", "3"}, {"after", "yes"}}},
        // "continue" ends the pass only.
        {"$simple $i = 0\n$simple $odd = 0\nwhile ($i < 6)\n$i = $i + 1\nif ($i & 1)\ncontinue\nfi\n"
         "$odd = $odd + 1\nend",
         {{"i", "6"}, {"odd", "3"}}},
        // Loops nest.
        {"$simple $n = 0\n$simple $i = 0\nwhile ($i < 3)\n$i = $i + 1\n$simple $j = 0\nwhile ($j < 2)\n"
         "$j = $j + 1\n$n = $n + 1\nend\nend",
         {{"n", "6"}}},
        // A "while" that is the first command of the script.
        {"while 0\nend\n$simple $after = 1", {{"after", "1"}}},
        {"while", {}, "", "", {"[while] no default command available", "[TScriptProcessor] ProcessCommandLine failed"}},
        {"$simple $c = 1\nwhile $c\n$c = str 0", {}, "ENoCommandAvailableException", "no more commands available"},
        {"break", {}, "ENoCommandAvailableException", "break outside of a while loop"},
        // A function called inside a loop is no loop body.
        {"function \"f\"\nbreak\nend\nwhile 1\ncall \"f\"\nend",
         {},
         "ENoCommandAvailableException",
         "f: break outside of a while loop"},
    });
}

TEST_F(FlowCommands, FunctionsAndCall)
{
    Run({
        {"function \"f\"\nend 5\n$simple $r = 0\ncall \"f\"\n$r = $result", {{"r", "5"}}},
        {"function \"f\"\nreturn 7\nend\ncall \"f\"", {{"result", "7"}}},
        // Variables made in the body are local; the caller's are visible and
        // can be changed.
        {"$simple $x = 1\nfunction \"f\"\n$x = $x + 1\n$simple $local = 1\nend\ncall \"f\"\ncall \"F\"",
         {{"x", "3"}, {"local", "<Variable local not found>"}}},
        // "return" inside a loop inside the function ends the function.
        {"$simple $n = 0\nfunction \"f\"\nwhile 1\n$n = $n + 1\nreturn $n\nend\n$n = str unreachable\nend\n"
         "call \"f\"",
         {{"n", "1"}, {"result", "1"}}},
        // "exit" inside a function inside a loop ends the whole script.
        {"$simple $n = 0\nfunction \"f\"\nexit 9\nend\nwhile 1\n$n = $n + 1\ncall \"f\"\nend\n$n = str after",
         {{"n", "1"}, {"result", "9"}}},
        // "end" at the top level ends the script.
        {"$simple $a = 1\nend\n$a = str 2", {{"a", "1"}}},
        {"exit 3\n$simple $a = 1", {{"result", "3"}, {"a", "<Variable a not found>"}}},
        // The first definition stays; a function is known once its definition
        // has been passed.
        {"function \"f\"\nend 1\nfunction \"f\"\nend 2\ncall \"f\"", {{"result", "1"}}},
        {"call \"f\"\nfunction \"f\"\nend 1",
         {},
         "EFunctionNotFoundException",
         "f: Function with name \"f\" not found"},
        // Recursion.
        {"$simple $n = 0\nfunction \"down\"\n$n = $n + 1\nif ($n < 20)\ncall \"down\"\nfi\nend\ncall \"down\"",
         {{"n", "20"}}},
        {"call", {}, "", "", {"[call] no default command available"}},
        {"function \"f\"\n$simple $x = 1", {}, "ENoCommandAvailableException", "no more commands available"},
        {"# a comment; $simple $x = 1\n$simple $y = 2", {{"x", "1"}, {"y", "2"}}},
        // A flow command where no script runs.
        {"script context \"two\" create\ncontext \"two\" if 1", {}, "ENoScriptProcessorException", "no script loaded"},
    });
}

// Block keywords match in any letter case, as every command word does: the
// skip over a block counts "IF", "Else", "FI", "WHILE", "Function" and "END"
// as the commands they are.
TEST_F(FlowCommands, BlockKeywordsInAnyLetterCase)
{
    Run({
        // An inner IF inside a skipped block needs its own fi.
        {"$simple $r = \"none\"\nif 0\nIF 1\n$r = str inner\nfi\n$r = str wrong\nfi\n$simple $after = 1",
         {{"r", "none"}, {"after", "1"}}},
        {"$simple $r = \"none\"\nif 0\n$r = str yes\nELSE\n$r = str else\nfi", {{"r", "else"}}},
        {"$simple $r = \"none\"\nif 1\n$r = str yes\nElse\n$r = str else\nFI\n$simple $after = 1",
         {{"r", "yes"}, {"after", "1"}}},
        {"$simple $r = \"none\"\nif 0\n$r = str yes\nFi\n$simple $after = 1", {{"r", "none"}, {"after", "1"}}},
        // A loop or a function inside a function body needs its own end.
        {"function \"f\"\nWHILE 0\nEND\n$simple $x = 1\nEnd\n$simple $after = 1\ncall \"f\"",
         {{"after", "1"}, {"result", "1"}}},
        {"function \"f\"\nFUNCTION \"g\"\nend\nend 2\n$simple $after = 1\ncall \"f\"",
         {{"after", "1"}, {"result", "2"}}},
        {"$simple $n = 0\nWHILE 0\n$n = str wrong\nEND\n$simple $after = 1", {{"n", "0"}, {"after", "1"}}},
        {"FUNCTION \"f\"\n$simple $x = 1\nEND 3\nCALL \"f\"", {{"result", "3"}}},
    });
}

// Commands that share a line: a function body starts after its "function"
// in the middle of a line, a call or a loop pass comes back to the next
// command of its own line, and "break" to the command after the "end".
TEST_F(FlowCommands, CommandsSharingALine)
{
    Run({
        {"function \"f\"; $simple $y = 2; end $y; $simple $r = 0; call \"f\"; $r = $result; $simple $after = 1",
         {{"r", "2"}, {"after", "1"}, {"y", "<Variable y not found>"}}},
        {"$simple $a = 1; function \"f\"; end 9; call \"f\"", {{"a", "1"}, {"result", "9"}}},
        {"$simple $i = 0; while 1; $i = $i + 1; if ($i == 3); break; fi; end; $simple $after = $i",
         {{"i", "3"}, {"after", "3"}}},
        {"$simple $n = 0; function \"inc\"; $n = $n + 1; end; $simple $i = 0; while ($i < 4); call \"inc\"; "
         "$i = $i + 1; end; $simple $done = 1",
         {{"n", "4"}, {"i", "4"}, {"done", "1"}}},
        // The body spans lines; the calls stand on one line.
        {"$simple $a = 0; function \"f\"\n$a = $a + 1\nend; $simple $b = 0\ncall \"f\"; call \"F\"; $b = $a",
         {{"a", "2"}, {"b", "2"}}},
    });
}

// A function body that leaves no "result" of its own hands the caller the
// "result" its heap chain finds: nothing when that is the caller's own, and
// otherwise a copy into the caller's own heap, which "heap print" lists at
// the caller's level.
TEST_F(FlowCommands, ResultOfACallGoesToTheCallersOwnHeap)
{
    const auto ownLevel = [] {
        // The first listing's own entries: after its heading, up to its
        // parent's heading.
        std::vector<std::string> own;
        bool in = false;
        for (const auto& text : TLogCapture::Texts()) {
            if (text == ">> current Heap values are:") in = true;
            else if (in && text.find(">> current Heap values are:") != std::string::npos) break;
            else if (in) own.push_back(text);
        }
        return own;
    };
    struct TCase {
        std::string body; // of "f", which calls "g" first
        std::string g;    // the body of "g"
        std::vector<std::string> own;
        std::string result; // of the call of "f"
    };
    // clang-format off
    const TCase cases[] = {
        {"call \"g\"\nheap print\n", "end\n",
         {"   simple: result = 4", "   simple: cmdRes = 0"}, "4"},
        {"call \"g\"\nheap print\n", "end 6\n",
         {"   simple: result = 6", "   simple: cmdRes = 0"}, "6"},
        {"$simple $y = 1\ncall \"g\"\nheap print\n", "end\n",
         {"   simple: y = 1", "   simple: result = 1", "   simple: cmdRes = 0"}, "1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string script = "$simple $x = 4\nfunction \"g\"\n" + c.g + "function \"f\"\n" + c.body +
                                   "end\ncall \"f\"\n$simple $r = $result";
        Run({script, {{"r", c.result}}});
        EXPECT_EQ(ownLevel(), c.own) << script;
    }
}

TEST_F(FlowCommands, RunScriptFiles)
{
    const TTempFile child("flow_run_child.ks",
                          "$simple $inner = 1\nscript context self\n$simple $seen = 0\n$seen = $result\n"
                          "call \"g\"\n$simple $fromG = 0\n$fromG = $result\nend 42");
    const TTempFile caller("flow_run_caller.ks", "run \"" + child.Path() + "\"");
    Run({
        // The file runs in the context ">", which is gone afterwards; its
        // "result" and "cmdRes" reach the caller, its other variables not.
        // "call" finds "g" in the script that ran the file.
        {"function \"g\"\nend \"gee\"\nrun \"" + child.Path() + "\"\n$simple $r = $result",
         {{"r", "42"}, {"inner", "<Variable inner not found>"}, {"cmdRes", "0"}}},
        {"function \"g\"\nend \"gee\"\nrun \"" + caller.Path() + "\"", {{"result", "42"}}},
        {"run \"" + child.Path() + "\"",
         {},
         "EFunctionNotFoundException",
         child.Path() + ": g: Function with name \"g\" not found"},
        // A missing file under "secure" becomes scmdRes and scmdEx.
        {"secure run \"/nonexistent/missing.ks\"",
         {{"cmdRes", "0"}, {"scmdRes", "1"}, {"scmdEx", "1"}},
         "",
         "",
         {"TToolCommands.SecureCommand \"run \"/nonexistent/missing.ks\"\"> exception caught: "
          "/nonexistent/missing.ks: Cannot open file \"/nonexistent/missing.ks\". No such file or directory"}},
        {"run \"/nonexistent/missing.ks\"",
         {},
         "EFOpenError",
         "/nonexistent/missing.ks: Cannot open file \"/nonexistent/missing.ks\". No such file or directory"},
    });
    Run({"function \"g\"\nend \"gee\"\nrun \"" + child.Path() + "\"\nscript context list",
         {},
         "",
         "",
         {"<default>"},
         {"  >"}});
}

// A function body or loop pass that raises is left, as "end" or "break"
// would leave it: under "secure" the script goes on after the call or after
// the loop, not inside the body; and a body that raises "function not found"
// does not pass the call on to another script's function of its name.
TEST_F(FlowCommands, AFailingBodyIsLeftWhereItFailed)
{
    const TTempFile child("flow_failing_child.ks", "function \"g\"\ncall \"missing\"\nend\ncall \"g\"");
    Run({
        {"function \"f\"\ncall \"missing\"\n$simple $inBody = 1\nend\nsecure call \"f\"\n$simple $after = 1",
         {{"after", "1"}, {"scmdRes", "1"}, {"scmdEx", "1"}, {"inBody", "<Variable inBody not found>"}}},
        {"$simple $i = 0\nsecure while ($i < 3)\n$i = $i + 1\ncall \"missing\"\nend\n$simple $after = 1",
         {{"i", "1"}, {"after", "1"}, {"scmdRes", "1"}}},
        // Loops and calls inside each other unwind level by level.
        {"function \"f\"\nwhile 1\ncall \"missing\"\nend\nend\n$simple $n = 0\nwhile ($n < 2)\n$n = $n + 1\n"
         "secure call \"f\"\nend\n$simple $after = 1",
         {{"n", "2"}, {"after", "1"}, {"scmdRes", "1"}}},
        {"function \"g\"\nend \"parent g\"\nrun \"" + child.Path() + "\"",
         {{"result", "<Variable result not found>"}},
         "EFunctionNotFoundException",
         child.Path() + ": g: missing: Function with name \"missing\" not found"},
    });
}

// The host ends a running loop from another thread; the script stops before
// its next command.
TEST_F(FlowCommands, TerminateEndsARunningLoop)
{
    ASSERT_EQ(k.Initialize(), 0);
    std::atomic<bool> ran{false};
    std::uint32_t handle = 1;
    std::thread script([&] {
        handle = k.Exec("$simple $n = 0\nwhile 1\n$n = $n + 1\nend\n$simple $after = 1");
        ran = true;
    });
    // Wait until the loop has passed a few times: the host sees it through
    // GetVariable, which gets the lock between the loop's commands.
    for (int i = 0; i < 20000 && !ran; ++i) {
        const auto n = k.Variable("n");
        if (n.value && *n.value != "0" && *n.value != "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ran) {
        script.join();
        FAIL() << "the loop ended by itself: " << (handle ? k.Exception(handle).message : "no exception")
               << " n=" << Var("n");
    }
    k.TerminateScriptProcessing();
    script.join();
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Var("after"), "<Variable after not found>");
    EXPECT_NE(Var("n"), "0");
    // The next run starts with the flag cleared.
    EXPECT_EQ(k.Exec("terminating"), 0u);
    EXPECT_EQ(Var("result"), "0");
}

TEST_F(FlowCommands, TerminateEndsAWait)
{
    ASSERT_EQ(k.Initialize(), 0);
    std::atomic<bool> ran{false};
    std::thread script([&] {
        k.Exec("$simple $started = 1\nwait 600000\n$simple $after = 1");
        ran = true;
    });
    for (int i = 0; i < 20000 && !k.Variable("started").value; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    k.TerminateScriptProcessing();
    script.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(Var("after"), "<Variable after not found>");
}

} // namespace
} // namespace e2e
