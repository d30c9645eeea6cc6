#include "interpreter/ScriptProcessor.h"
#include "testing/FlowCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {
namespace {

using testutil::TTestEngine;

class ScriptProcessorTest : public ::testing::Test {
protected:
    ScriptProcessorTest()
    {
        testutil::AddFlowCommands(engine);
        engine.Add(u"count", [this](TCommandContext&, const std::u16string&) {
            ++count;
            return CRSuccess;
        });
    }
    bool ProcessorFailed() const { return engine.Logged("[TScriptProcessor] ProcessCommandLine failed"); }

    TTestEngine engine;
    int count = 0;
};

TEST_F(ScriptProcessorTest, LinesPartsAndComments)
{
    struct Case {
        std::u16string script;
        int count;
        bool failed; // ended with "ProcessCommandLine failed"
    };
    const Case cases[] = {
        {u"", 0, false},
        {u"// only\n\n   \n# a comment\n  // indented comment", 0, false},
        // The line is split at ";" first: only its first command is the comment.
        {u"# a comment; count", 1, false},
        {u"count;;count;", 2, false},
        {u"count\r\ncount\rcount\n", 3, false},
        {u";\ncount", 0, true},
        {u"count // the rest is input, not a comment", 1, false},
        {u"nothing\ncount", 0, true},
        {u"count\nnothing; count\ncount", 1, true},
        {u"count\0count", 1, false},
        {u"count;#;count", 2, false},
        {u"  count  ;  count  \r\n\r\n\tcount", 3, false},
        {u"count\n;", 1, true},
    };
    // The lines one by one (a script file), and the whole text read in place
    // (a host's script).
    const auto byLines = [this](const std::u16string& script) { engine.Run(script); };
    const auto inPlace = [this](const std::u16string& script) {
        TScriptProcessor::RunScriptText(engine.Context(), script);
    };
    for (const auto& run : {std::function<void(const std::u16string&)>(byLines), {inPlace}}) {
        for (const auto& c : cases) {
            count = 0;
            engine.logger->lines.clear();
            run(c.script);
            EXPECT_EQ(count, c.count) << Utf16ToUtf8(c.script);
            EXPECT_EQ(ProcessorFailed(), c.failed) << Utf16ToUtf8(c.script);
        }
    }
}

TEST_F(ScriptProcessorTest, FailingCommandLogsItsHelpAndGoesOn)
{
    engine.Run(u"fail\ncount");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"0");
    EXPECT_TRUE(engine.Logged("Help for \"/ fail\":"));
}

TEST_F(ScriptProcessorTest, TheHelpWalkRunsNothingAgain)
{
    int failures = 0, nested = 0;
    engine.Add(u"failing $x", [&](TCommandContext&, const std::u16string&) {
        ++failures;
        return CRFailure;
    });
    engine.Add(u"failing2", [&](TCommandContext&, const std::u16string&) {
        ++failures;
        return CRFailure;
    });
    engine.Add(u"value", [&](TCommandContext& c, const std::u16string&) {
        ++nested;
        c.WriteLastResult(MakeSimpleVariable(u"v"));
        return CRSuccess;
    });
    engine.Run(u"failing (value)\nfailing2 extra words\nfailing 1 more words");
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"1");
    EXPECT_TRUE(engine.Logged("Help for \"/ failing $x\":"));
    EXPECT_TRUE(engine.Logged("Help for \"/ failing2\":"));
}

TEST_F(ScriptProcessorTest, AnExceptionEndsTheScriptAndKeepsCmdRes)
{
    EXPECT_THROW(engine.Run(u"fail\nthrow\ncount"), Exception);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"1");
}

TEST_F(ScriptProcessorTest, TerminateFlagStopsBeforeTheNextCommand)
{
    engine.Add(u"stop", [this](TCommandContext& c, const std::u16string&) {
        c.ThreadParam()->SetTerminate(true);
        return CRSuccess;
    });
    engine.SetVar(u"c", u"1");
    engine.Run(u"count\nwhile $c\nstop\ncount\nend\ncount");
    EXPECT_EQ(count, 1);
}

TEST_F(ScriptProcessorTest, Loops)
{
    struct Case {
        std::u16string script;
        int count;
    };
    const Case cases[] = {
        // "while" as the very first command of the script.
        {u"while $c\ncount\ndec \"c\"\nend", 3},
        {u"// comment first\n\nwhile $c; count; dec \"c\"; end", 3},
        {u"count\nwhile $c\ncount\ndec \"c\"\nend\ncount", 5},
        {u"set \"c\" 0\nwhile $c\ncount\nend\ncount", 1},
        {u"while $c\ncount\nbreak\nend\ncount", 2},
        {u"while $c\ndec \"c\"\nif 1\ncount\nbreak\nfi\nend\ncount", 2},
        {u"while $c\ndec \"c\"\nwhile 1\ncount\nbreak\nend\nend", 3},
        // Each pass goes back to the command before the "while": past
        // comment and blank lines, or within the line of the "while".
        {u"count\n// comment\n\n  \nwhile $c\ncount\ndec \"c\"\nend\ncount", 5},
        {u"count; while $c; count; dec \"c\"; end; count", 5},
        {u"count\ncount; ;while $c\ncount\ndec \"c\"\nend", 5},
        {u"count;\nwhile $c\ncount\ndec \"c\"\nend", 4},
    };
    for (const auto& c : cases) {
        count = 0;
        engine.SetVar(u"c", u"3");
        engine.Run(c.script);
        EXPECT_EQ(count, c.count) << Utf16ToUtf8(c.script);
        EXPECT_FALSE(ProcessorFailed()) << Utf16ToUtf8(c.script);
        engine.logger->lines.clear();
    }
}

// A script keeps the plan of each of its commands and of their nested
// commands; a change of the tree while the script runs outdates them, and the
// next pass walks the tree as it is then.
TEST_F(ScriptProcessorTest, ALoopWalksTheTreeAsItIsOnEachPass)
{
    TCommandNode& root = engine.Processor();
    // The first "probe" puts another "probe" in its place. The one taken out
    // is kept, so that a pass that still ran it would count it again.
    std::vector<std::unique_ptr<TAbstractCommand>> removed;
    int first = 0, second = 0;
    const auto installFirst = [&] {
        engine.Add(u"probe", [&](TCommandContext& c, const std::u16string&) {
            ++first;
            removed.push_back(root.RemSubCommand(root.GetSubCommand(u"probe")));
            engine.Add(u"probe", [&](TCommandContext& inner, const std::u16string&) {
                ++second;
                inner.WriteLastResult(MakeSimpleVariable(u"second"));
                return CRSuccess;
            });
            c.WriteLastResult(MakeSimpleVariable(u"first"));
            return CRSuccess;
        });
    };
    std::vector<std::u16string> seen;
    engine.Add(u"use $v", [&](TCommandContext& c, const std::u16string&) {
        seen.push_back(c.ReadVariableStack(0)->GetValueAsString());
        return CRSuccess;
    });
    struct Case {
        std::u16string script;
        std::vector<std::u16string> seen;
    };
    const Case cases[] = {
        {u"while $c\nprobe\ndec \"c\"\nend", {}},
        {u"while $c\nuse (probe)\ndec \"c\"\nend", {u"first", u"second", u"second"}},
        {u"while $c; use (probe); dec \"c\"; end", {u"first", u"second", u"second"}},
    };
    for (const auto& c : cases) {
        if (root.GetSubCommand(u"probe")) removed.push_back(root.RemSubCommand(root.GetSubCommand(u"probe")));
        installFirst();
        first = second = 0;
        seen.clear();
        engine.SetVar(u"c", u"3");
        engine.Run(c.script);
        EXPECT_EQ(first, 1) << Utf16ToUtf8(c.script);
        EXPECT_EQ(second, 2) << Utf16ToUtf8(c.script);
        EXPECT_EQ(seen, c.seen) << Utf16ToUtf8(c.script);
        EXPECT_FALSE(ProcessorFailed()) << Utf16ToUtf8(c.script);
    }
}

TEST_F(ScriptProcessorTest, IfElseFi)
{
    struct Case {
        std::u16string condition;
        int count;
    };
    // count once in the true branch, twice in the else branch, then once after.
    for (const auto& c : {Case{u"1", 2}, Case{u"0", 3}}) {
        count = 0;
        engine.Run(u"if " + c.condition + u"\nif 0\nfail\nfi\ncount\nelse\ncount;count\nfi\ncount");
        EXPECT_EQ(count, c.count) << Utf16ToUtf8(c.condition);
    }
}

TEST_F(ScriptProcessorTest, Functions)
{
    engine.Run(u"function \"f\"\necho 1\nend\nfunction \"F\"\necho 2\nend\ncall \"f\"");
    EXPECT_EQ(engine.Var(u"result"), u"1"); // the first definition stays

    engine.Run(u"function \"g\"\necho 1\nend 5\ncall \"g\"");
    EXPECT_EQ(engine.Var(u"result"), u"5");

    // A function is callable only once its definition was passed.
    EXPECT_THROW(engine.Run(u"call \"late\"\nfunction \"late\"\nend"), EFunctionNotFoundException);
    // "call" names the function in front of the processor's message.
    try {
        engine.Run(u"call \"nowhere\"");
        ADD_FAILURE() << "no exception";
    } catch (const EFunctionNotFoundException& e) {
        EXPECT_EQ(e.Message(), u"nowhere: Function with name \"nowhere\" not found");
    }
}

// A function body that writes no result hands the caller the one its heap
// chain sees: one found above the caller's heap lands in the caller's heap,
// one the caller's heap holds stays that very variable.
TEST_F(ScriptProcessorTest, AFunctionWithoutAResultHandsOnTheOneItsChainSees)
{
    engine.Processor().CreateScriptContext(u"child", u"");
    engine.SetVar(u"result", u"outer");
    const THeapPtr child = engine.Context(u"child")->Heap();
    child->SetVariable(u"before", MakeSimpleVariable(u"x"));
    engine.Run(u"function \"f\"\nend\ncall \"f\"", u"child");
    EXPECT_EQ(child->Names(), (std::vector<std::u16string>{u"before", u"cmdRes", u"result"}));
    EXPECT_EQ(engine.Var(u"result", u"child"), u"outer");

    const TVariablePtr held = child->GetValue(u"result");
    engine.SetVar(u"result", u"changed above");
    engine.Run(u"function \"f\"\nend\ncall \"f\"", u"child");
    EXPECT_EQ(child->GetValue(u"result").Get(), held.Get());
    EXPECT_EQ(engine.Var(u"result", u"child"), u"outer");
}

// The command that ends a function body writes its "cmdRes" into the body's
// heap only where someone could still read it there: a command that keeps a
// share of the body's heap finds the ending command's code in it, not its
// own failure code, and at the top level the script's heap gets it.
TEST_F(ScriptProcessorTest, TheCommandThatEndsABodyWritesCmdResWhereItCanBeRead)
{
    THeapPtr held;
    engine.Add(u"hold", [&held](TCommandContext& c, const std::u16string&) {
        held = c.Heap();
        return CRFailure;
    });
    for (const char16_t* ending : {u"end", u"end 3", u"return", u"return 3", u"exit"}) {
        const std::u16string name = ending;
        // An "end" closes the function; any other goes before its "end".
        const std::u16string body = u"hold\n" + name + (name.starts_with(u"end") ? u"" : u"\nend");
        held = {};
        engine.Run(u"function \"f\"\n" + body + u"\ncall \"f\"");
        ASSERT_FALSE(held.IsNull()) << Utf16ToUtf8(ending);
        EXPECT_EQ(held->GetValue(u"cmdRes")->GetValueAsString(), u"0") << Utf16ToUtf8(ending);
        EXPECT_EQ(engine.Var(u"cmdRes"), u"0") << Utf16ToUtf8(ending);

        held = {};
        engine.Run(u"hold\n" + name);
        EXPECT_EQ(engine.Var(u"cmdRes"), u"0") << Utf16ToUtf8(ending);
    }
}

TEST_F(ScriptProcessorTest, ReturnInsideALoopEndsTheFunction)
{
    engine.Run(u"function \"f\"\nwhile 1\ncount\nreturn 7\ncount\nend\ncount\nend\ncall \"f\"\ncount");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(engine.Var(u"result"), u"7");
    EXPECT_FALSE(ProcessorFailed());
}

TEST_F(ScriptProcessorTest, ExitInsideAFunctionInsideALoopEndsTheScript)
{
    engine.Run(u"function \"f\"\nexit\nend\nwhile 1\ncount\ncall \"f\"\ncount\nend\ncount");
    EXPECT_EQ(count, 1);
}

TEST_F(ScriptProcessorTest, AnUnknownCommandInALoopEndsTheWholeScript)
{
    engine.Run(u"while 1\ncount\nnothing\nend\ncount");
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(ProcessorFailed());
}

TEST_F(ScriptProcessorTest, UnterminatedBlocksRaise)
{
    for (const char16_t* script : {u"function \"f\"\ncount", u"if 0\ncount", u"set \"c\" 0\nwhile $c\ncount"}) {
        try {
            engine.Run(script);
            ADD_FAILURE() << Utf16ToUtf8(script);
        } catch (const ENoCommandAvailableException& e) {
            EXPECT_EQ(e.Message(), u"no more commands available");
        }
    }
    // "break" outside a loop has no position to return to.
    EXPECT_THROW(engine.Run(u"break"), ENoCommandAvailableException);
}

TEST_F(ScriptProcessorTest, ManySkippedLinesCostNoStack)
{
    std::u16string script;
    for (int i = 0; i < 200000; ++i)
        script += u"// comment\n\n";
    script += u"count\nif 0\n";
    for (int i = 0; i < 200000; ++i)
        script += u"//\n";
    script += u"fi\ncount";
    engine.Run(script);
    EXPECT_EQ(count, 2);
}

TEST_F(ScriptProcessorTest, RunawayRecursionEndsInAnException)
{
    EXPECT_THROW(engine.Run(u"function \"f\"\ncount\ncall \"f\"\nend\ncall \"f\""), ENestingTooDeepException);
    EXPECT_GT(count, 10);

    std::u16string deep = u"echo ";
    for (int i = 0; i < 5000; ++i)
        deep += u"(echo ";
    deep += u"1";
    for (int i = 0; i < 5000; ++i)
        deep += u")";
    try {
        engine.Run(deep);
        ADD_FAILURE();
    } catch (const ENestingTooDeepException& e) {
        EXPECT_TRUE(StartsStr(u"Nesting too deep", e.Message()));
    }
    // The processor still works afterwards.
    count = 0;
    engine.Run(u"count");
    EXPECT_EQ(count, 1);
}

TEST_F(ScriptProcessorTest, NestedRecursionWithinTheBoundWorks)
{
    std::u16string deep = u"echo ";
    for (int i = 0; i < 50; ++i)
        deep += u"(echo ";
    deep += u"1";
    for (int i = 0; i < 50; ++i)
        deep += u")";
    engine.Run(deep);
    EXPECT_EQ(engine.Var(u"result"), u"1");
}

TEST(ScriptProcessorLines, SplitLines)
{
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\nb\rc\nd\n", {u"a", u"b", u"c", u"d"}},
        {u"a\n\nb", {u"a", u"", u"b"}},
        {std::u16string(u"a\nb\0c\nd", 7), {u"a", u"b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TScriptProcessor::SplitLines(c.text), c.lines);
}

} // namespace
} // namespace kestrun
