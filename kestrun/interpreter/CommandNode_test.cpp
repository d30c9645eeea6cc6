#include "interpreter/CommandNode.h"
#include "interpreter/CommandTable.h"
#include "interpreter/CommandTokenizer.h"
#include "testing/TestEngine.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using testutil::TTestEngine;

std::string U8(std::u16string_view text)
{
    return Utf16ToUtf8(text);
}

// ---- tokeniser ----

TEST(CommandTokenizer, SplitFirstToken)
{
    struct Case {
        std::u16string input;
        std::string token, rest;
        bool none = false;
    };
    const Case cases[] = {
        {u"", "", "", true},
        {u"   ", "", "", true},
        {u"print a", "print", "a"},
        {u"  print   a b  ", "print", "a b"},
        {u"(add 1 2) x", "(", "add 1 2) x"},
        {u"(x", "(", "x"},
        {u"\"a b\" c", "\"a b\"", "c"},
        {u"\"a b", "\"a b", ""},
        {u"a\"b c\"", "a\"b", "c\""},
        {u"word", "word", ""},
    };
    for (const auto& c : cases) {
        const auto got = SplitFirstToken(c.input);
        ASSERT_EQ(got.has_value(), !c.none) << U8(c.input);
        if (!got) continue;
        EXPECT_EQ(U8(got->token), c.token) << U8(c.input);
        EXPECT_EQ(U8(got->rest), c.rest) << U8(c.input);
    }
}

TEST(CommandTokenizer, FindClosingBracket)
{
    struct Case {
        std::u16string text;
        int want; // -1: none
    };
    // clang-format off
    const Case cases[] = {
        {u"a)", 1}, {u"a b) c", 3}, {u"(a) b) c", 5}, {u"((a)) )", 6},
        {u"a", -1}, {u"(a)", -1}, {u"", -1},
        // A quoted text that starts a token hides its brackets: after a
        // blank, at the start, after a "(" and after another quoted text.
        {u"str len \"a(b\")", 13},
        {u"str len \"a)b\")", 13},
        {u"\")\")", 3},
        {u"( \")\") )", 7},
        {u"(\"(\") x)", 7},
        {u"\"(\"\")\")", 6},
        {u"\")\"", -1},
        {u"\"a)b", -1}, // the quote runs to the end
        // A quote inside a word, or right after a ")", is plain text.
        {u"a\"b) c\"", 3},
        {u"f(\"x)\")", 6},
        {u"(x)\")\")", 4},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto got = FindClosingBracket(c.text);
        EXPECT_EQ(got ? static_cast<int>(*got) : -1, c.want) << U8(c.text);
    }
}

TEST(CommandTokenizer, BracketDepthCountsTheNestedCommandsTheWalkRuns)
{
    struct Case {
        std::u16string text;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        {u"a (b (c))", 2},
        {u"a (b) (c (d (e)))", 3},
        {u"a \"(b (c))\"", 0},
        {u"a (b \")\" (c))", 2},
        {u"a (b \"(\" (c))", 2},
        {u"a ((b \")(\"))", 2},
        {u"a x(b)", 0},
        {u"a x(b (c))", 1}, // the word ends at the blank
        {u"a (b)\"(c)\"", 1},
        {u"a (b", 0},
        {u"a (b \")", 0},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(BracketDepth(c.text, 10), c.want) << U8(c.text);
    // Levels past the limit are not told apart, but they are not lost
    // either: the command is deeper than the limit.
    EXPECT_EQ(BracketDepth(u"a (b (c (d \")\" (e))))", 2), 3);
}

TEST(CommandTokenizer, SplitSyntax)
{
    struct Case {
        std::u16string syntax;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {u"exit  $result", {"exit", "$result"}},
        {u"cs, enc, file, $src, $dst, $key", {"cs", "enc", "file", "$src", "$dst", "$key"}},
        {u"script context $name create", {"script", "context", "$name", "create"}},
        {u"a ,  b,c", {"a", "b", "c"}},
        {u"say \"hello, you\" now", {"say", "hello, you", "now"}},
        {u"#", {"#"}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& w : SplitSyntax(c.syntax))
            got.push_back(U8(w));
        EXPECT_EQ(got, c.words) << U8(c.syntax);
    }
}

// ---- registration ----

TCommandResult Ok(TCommandContext&, const std::u16string&)
{
    return CRSuccess;
}

class CommandTree : public ::testing::Test {
protected:
    TTestEngine engine;
    TCommandNode& Root() { return engine.Processor(); }
    TCommandNode* Node(TCommandNode& parent, std::u16string_view name)
    {
        return dynamic_cast<TCommandNode*>(parent.GetSubCommand(name));
    }
};

TEST_F(CommandTree, ShortAndLongSyntaxShareOneNodeInEitherOrder)
{
    engine.Add(u"exit", Ok, u"plain exit");
    engine.Add(u"exit  $result", Ok, u"exit with result");
    engine.Add(u"quit $result", Ok, u"quit with result");
    engine.Add(u"quit", Ok, u"plain quit");

    for (const char16_t* name : {u"exit", u"quit"}) {
        TCommandNode* node = Node(Root(), name);
        ASSERT_NE(node, nullptr) << U8(name);
        ASSERT_NE(node->DefaultCommand(), nullptr);
        ASSERT_NE(node->VariableHandler(), nullptr);
        EXPECT_EQ(node->VariableHandler()->Name(), u"$result");
    }
    // The order shows only in the node's description.
    EXPECT_EQ(Node(Root(), u"exit")->Description(), u"plain exit");
    EXPECT_EQ(Node(Root(), u"quit")->Description(), u"Intermediate SubCommand");
    EXPECT_EQ(Node(Root(), u"quit")->DefaultCommand()->Description(), u"plain quit");
}

TEST_F(CommandTree, WrappedLeafMovesToTheEndOfItsParent)
{
    engine.Add(u"a", Ok);
    engine.Add(u"b", Ok);
    engine.Add(u"a x", Ok);
    std::vector<std::u16string> names;
    Root().GetPossibleSubCommands(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"b", u"a"}));
}

TEST_F(CommandTree, SameKeywordLeafTwiceKeepsTheFirstHandler)
{
    int first = 0, second = 0;
    engine.Add(u"twice", [&](TCommandContext&, const std::u16string&) {
        ++first;
        return CRSuccess;
    });
    engine.Add(u"twice", [&](TCommandContext&, const std::u16string&) {
        ++second;
        return CRSuccess;
    });
    TCommandResult result = 9;
    EXPECT_TRUE(engine.Command(u"TWICE", result));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(CommandTree, TakenDefaultPlacesRaiseWithTheirTexts)
{
    engine.Add(u"n", Ok);
    engine.Add(u"n x", Ok);
    try {
        engine.Add(u"N", Ok); // the node n already has its default
        FAIL();
    } catch (const ENodeAlreadyThere& e) {
        EXPECT_EQ(e.Message(), u"3 default command of N already exists");
    }

    engine.Add(u"v $p", Ok);
    try {
        engine.Add(u"v $q", Ok); // the slot holds a leaf
        FAIL();
    } catch (const ENodeAlreadyThere& e) {
        EXPECT_EQ(e.Message(), u"2 default command of $p already exists");
    }

    engine.Add(u"w $p x", Ok);
    engine.Add(u"w $p", Ok); // the slot node gets its default
    try {
        engine.Add(u"w $q", Ok);
        FAIL();
    } catch (const ENodeAlreadyThere& e) {
        EXPECT_EQ(e.Message(), u"1 default command of $p already exists");
    }
}

// A node finds its sub-commands by name ignoring case, the first of a name
// winning, however many it holds: small nodes search in order, larger ones
// keep an index, and a node that grows past the bound or shrinks below it
// (a leaf wrapped into a node is removed and added again) stays right.
TEST_F(CommandTree, SubCommandsAreFoundAtEveryNodeSize)
{
    for (const int count : {1, 8, 9, 30}) {
        SCOPED_TRACE(count);
        TTestEngine fresh;
        for (int i = 0; i < count; ++i)
            fresh.Add(u"p w" + IntToStr(i), Ok, u"first " + IntToStr(i));
        fresh.Add(u"p W0", Ok, u"second"); // the same name again: the first stays
        auto* p = dynamic_cast<TCommandNode*>(fresh.Processor().GetSubCommand(u"P"));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < count; ++i) {
            const TAbstractCommand* found = p->GetSubCommand(u"W" + IntToStr(i));
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(found->Description(), u"first " + IntToStr(i));
        }
        EXPECT_EQ(p->GetSubCommand(u"w" + IntToStr(count)), nullptr);

        // The first leaf becomes a node at the end of the list.
        fresh.Add(u"p w0 deeper", Ok);
        std::vector<std::u16string> names;
        p->GetPossibleSubCommands(names);
        EXPECT_EQ(names.back(), u"w0");
        ASSERT_NE(p->GetSubCommand(u"w0"), nullptr);
        EXPECT_NE(p->GetSubCommand(u"w0")->AsNode(), nullptr);
        EXPECT_EQ(p->GetSubCommand(u"w0")->Description(), u"first 0");

        // Taking one out leaves the others to be found, itself not.
        const std::u16string last = u"w" + IntToStr(count - 1);
        auto removed = p->RemSubCommand(p->GetSubCommand(last));
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(p->GetSubCommand(last), count == 1 ? p->GetSubCommand(u"w0") : nullptr);
        for (int i = 0; i + 1 < count; ++i)
            EXPECT_NE(p->GetSubCommand(u"w" + IntToStr(i)), nullptr) << i;
    }
}

// Help texts of a set's table are kept as they stand; a text handed in by
// the caller is copied, so it may go right after the registration. A leaf
// wrapped into a node hands its text on either way.
class TTableSet : public TAbstractCommandClass {
public:
    TCommandTable Table() const override
    {
        static const TCommandRow rows[] = {
            {u"t one", u"help of one", Ok},
            {u"t none", u"not in the tree", nullptr},
        };
        return rows;
    }
};

TEST_F(CommandTree, HelpTextsOfTablesAndOfCallersStay)
{
    TTableSet table;
    table.Initialize();
    {
        std::u16string help = u"help of two, from a text that goes";
        engine.Add(u"t two", Ok, help);
        help.assign(help.size(), u'x');
    }
    engine.Add(u"t one more", Ok);
    engine.Add(u"t two more", Ok);
    auto* t = dynamic_cast<TCommandNode*>(Root().GetSubCommand(u"t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetSubCommand(u"none"), nullptr);
    TCommandResult result = 1;
    for (const auto& [command, help] :
         {std::pair{u"t one ?", "help of one"}, std::pair{u"t two ?", "help of two, from a text that goes"}}) {
        engine.logger->lines.clear();
        ASSERT_TRUE(engine.Command(command, result));
        ASSERT_GE(engine.Lines().size(), 2u);
        EXPECT_EQ(engine.Lines()[1], std::string("  ") + help);
    }
}

// ---- the walk ----

TEST_F(CommandTree, EmptyCommandRunsTheRootDefault)
{
    TCommandResult result = 7;
    EXPECT_TRUE(engine.Command(u"", result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"0");
}

TEST_F(CommandTree, ParametersAndQuotedTokens)
{
    std::vector<std::u16string> seen;
    engine.Add(u"say $a $b", [&](TCommandContext& c, const std::u16string& input) {
        seen = {c.ReadVariableStack(0)->GetValueAsString(), c.ReadVariableStack(1)->GetValueAsString(), input};
        return CRSuccess;
    });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"say \"a b\" -5 and more", result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"a b", u"-5", u"and more"}));
}

TEST_F(CommandTree, WalkFailuresLogAndLeaveTheResult)
{
    engine.Add(u"k leaf", Ok);
    engine.Add(u"p $x", Ok);
    struct Case {
        std::u16string command;
        std::string log;
    };
    const Case cases[] = {
        {u"nothing", "[/] command unknown: nothing"},
        {u"k", "[k] no default command available"},
        {u"k 5", "[k] no variable expected"},
        {u"k (leaf)", "[k] no sub command or variable expected"},
        {u"p (k leaf", "[p] no corresponding closing bracket found"},
    };
    for (const auto& c : cases) {
        TCommandResult result = 42;
        EXPECT_FALSE(engine.Command(c.command, result)) << U8(c.command);
        EXPECT_EQ(result, 42) << U8(c.command);
        EXPECT_TRUE(engine.Logged(c.log)) << U8(c.command) << " wants " << c.log;
    }
    // A nested command that resolves nothing fails the outer walk with code 0.
    TCommandResult result = 42;
    EXPECT_FALSE(engine.Command(u"p (nothing)", result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(engine.Logged("[p] intRes = 0 intResult = 0"));
}

TEST_F(CommandTree, NestedCommandResultBecomesParameter)
{
    engine.Add(u"echo $x", [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    std::vector<std::u16string> seen;
    engine.Add(u"show $a $b", [&](TCommandContext& c, const std::u16string&) {
        seen = {c.ReadVariableStack(0)->GetValueAsString(), c.ReadVariableStack(1)->GetValueAsString()};
        return CRSuccess;
    });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"show (echo \"first\") (echo (echo 2))", result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"first", u"2"}));
    // The nested commands ran in child heaps: nothing landed in the context.
    EXPECT_THROW(engine.Var(u"result"), EVariableNotFoundException);
}

TEST_F(CommandTree, FailingNestedCommandFailsTheOuterWithoutItsHandler)
{
    int outer = 0;
    engine.Add(u"fail", [](TCommandContext&, const std::u16string&) { return CRFailure; });
    engine.Add(u"outer $x", [&](TCommandContext&, const std::u16string&) {
        ++outer;
        return CRSuccess;
    });
    TCommandResult result = 0;
    EXPECT_TRUE(engine.Command(u"outer (fail)", result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(outer, 0);
    EXPECT_TRUE(engine.Logged("[outer] intRes = -1 intResult = 1"));
}

TEST_F(CommandTree, NestedCommandWithoutResultEndsTheWalk)
{
    engine.Add(u"quiet", Ok);
    engine.Add(u"use $x", Ok);
    TCommandResult result = 0;
    EXPECT_FALSE(engine.Command(u"use (quiet)", result));
    EXPECT_TRUE(engine.Logged("[use] sub command: \"quiet\" had no result!"));
}

// A nested command has a result when "result" was written during its run,
// also in the heap of the command around it (where the nested command finds
// it before and after): a write of the same number in place counts, storing
// the variable that is there already does not, nor does a "result" made and
// removed again.
TEST_F(CommandTree, NestedCommandCountsAWriteOfTheOuterResult)
{
    using TWrite = std::function<void(THeap & outer)>;
    engine.Add(u"echo $x", [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    TWrite write;
    engine.Add(u"outer", [&](TCommandContext& c, const std::u16string&) {
        write(*c.Heap()->Parent());
        return CRSuccess;
    });
    std::u16string seen;
    engine.Add(u"show $a", [&](TCommandContext& c, const std::u16string&) {
        seen = c.ReadVariableStack(0)->GetValueAsString();
        return CRSuccess;
    });
    struct Case {
        const char* what;
        bool outerResult; // the context holds "result" = 5 before
        TWrite write;
        const char16_t* want; // null: no result
    };
    const Case cases[] = {
        {"same number", true, [](THeap& h) { h.SetNumber(u"result", 5); }, u"5"},
        {"other number", true, [](THeap& h) { h.SetNumber(u"RESULT", 6); }, u"6"},
        {"same variable", true, [](THeap& h) { h.SetVariable(u"result", h.FindVariable(u"result")); }, nullptr},
        {"nothing", true, [](THeap&) {}, nullptr},
        {"removed", true, [](THeap& h) { h.DelVariable(u"result"); }, nullptr},
        {"made", false, [](THeap& h) { h.SetVariable(u"result", MakeSimpleVariable(u"m")); }, u"m"},
        {"made and removed", false,
         [](THeap& h) {
             h.SetNumber(u"result", 1);
             h.DelVariable(u"result");
         },
         nullptr},
    };
    for (int run = 0; run < 2; ++run) { // a plan's replay as the first walk
        for (const Case& c : cases) {
            THeap& heap = *engine.Context()->CommandContext()->Heap();
            heap.Clear();
            if (c.outerResult) heap.SetNumber(u"result", 5);
            write = c.write;
            seen.clear();
            engine.logger->lines.clear();
            TCommandResult result = 1;
            EXPECT_EQ(engine.Command(u"show (outer)", result), c.want != nullptr) << c.what;
            EXPECT_EQ(seen, c.want ? c.want : u"") << c.what;
            EXPECT_EQ(engine.Logged("[show] sub command: \"outer\" had no result!"), c.want == nullptr) << c.what;
            // The nested command's own result, written in its copy, always
            // counts.
            ASSERT_TRUE(engine.Command(u"show (echo 7)", result)) << c.what;
            EXPECT_EQ(seen, u"7") << c.what;
        }
    }
}

TEST_F(CommandTree, ListHelpAndTree)
{
    engine.Add(u"x a", Ok, u"help of a");
    engine.Add(u"x b c", Ok);
    engine.Add(u"x b d", Ok);
    engine.Add(u"x $v", Ok, u"help of v");
    TCommandResult result = 1;

    ASSERT_TRUE(engine.Command(u"x ls", result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(engine.Lines(), (std::vector<std::string>{"possible commands for \"/ x\":", "$", "  a", "  b"}));

    engine.logger->lines.clear();
    ASSERT_TRUE(engine.Command(u"x a ?", result));
    EXPECT_EQ(engine.Lines(), (std::vector<std::string>{"Help for \"/ x a\":", "  help of a"}));

    engine.logger->lines.clear();
    ASSERT_TRUE(engine.Command(u"x HELP", result));
    EXPECT_EQ(engine.Lines(), (std::vector<std::string>{"Help for \"/ x\":", "  Intermediate SubCommand",
                                                        "  possible commands for \"/ x\":", "  $", "    a", "    b"}));

    engine.logger->lines.clear();
    ASSERT_TRUE(engine.Command(u"x b pt", result));
    EXPECT_EQ(engine.Lines(), (std::vector<std::string>{"Command Tree for \"/ x b\":", "  b c", "    d"}));

    engine.logger->lines.clear();
    ASSERT_TRUE(engine.Command(u"x pt", result));
    EXPECT_EQ(engine.Lines(),
              (std::vector<std::string>{"Command Tree for \"/ x\":", "  x a", "    b c", "      d", "    v$v"}));
}

TEST_F(CommandTree, ParameterChainPrintsAsOneLine)
{
    engine.Add(u"cs, enc, file, $src, $dst, $key", Ok);
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"cs enc file pt", result));
    EXPECT_EQ(engine.Lines(),
              (std::vector<std::string>{"Command Tree for \"/ cs enc file\":", "  file v$src v$dst v$key"}));
}

// ---- parameters ----

TEST_F(CommandTree, ParameterResolution)
{
    engine.SetVar(u"name", u"value");
    std::vector<std::u16string> seen;
    std::u16string failure;
    engine.Add(u"echo $x", [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    engine.Add(u"read $a $b $c $d", [&](TCommandContext& c, const std::u16string&) {
        for (int i = 0; i < 4; ++i)
            seen.push_back(c.ReadVariableStack(i)->GetValueAsString());
        for (int index : {4, -1}) {
            try {
                c.ReadVariableStack(index);
            } catch (const Exception& e) {
                failure += e.Message() + u"|";
            }
        }
        return CRSuccess;
    });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"read $name $missing $ (echo \"nested\")", result));
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"value", u"$missing", u"$", u"nested"}));
    EXPECT_EQ(failure, u"VariableStack> Index unknown: 4 maximum: 3|VariableStack> Index unknown: -1 maximum: 3|");
}

TEST_F(CommandTree, ReadingAParameterOfACommandWithoutParameters)
{
    std::u16string failure;
    engine.Add(u"none", [&](TCommandContext& c, const std::u16string&) {
        try {
            c.ReadVariableStack(0);
        } catch (const Exception& e) {
            failure = e.Message();
        }
        return CRSuccess;
    });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"none", result));
    EXPECT_EQ(failure, u"VariableStack> Index unknown: 0 maximum: -1");
}

TEST_F(CommandTree, CopiesSeeTheirParentsResultAndKeepTheirOwn)
{
    TCommandContext& context = *engine.Context()->CommandContext();
    EXPECT_TRUE(context.ReadLastResult().IsNull());
    context.WriteLastResult(MakeSimpleVariable(u"outer"));
    const auto copy = TCommandContext::CreateCopy(context);
    EXPECT_EQ(copy->ReadLastResult()->GetValueAsString(), u"outer");
    copy->WriteLastResult(MakeSimpleVariable(u"inner"));
    EXPECT_EQ(copy->ReadLastResult()->GetValueAsString(), u"inner");
    EXPECT_EQ(context.ReadLastResult()->GetValueAsString(), u"outer");
    EXPECT_NE(copy->Id(), context.Id());
    EXPECT_EQ(copy->ScriptContextName(), context.ScriptContextName());
}

TEST_F(CommandTree, ALeasedCopyComesBackEmpty)
{
    TCommandContext& context = *engine.Context()->CommandContext();
    context.WriteLastResult(MakeSimpleVariable(u"outer"));
    {
        const TCommandContext::TCopyLease copy(context);
        copy->Heap()->SetVariable(u"local", MakeSimpleVariable(u"1"));
        copy->WriteLastResult(MakeSimpleVariable(u"inner"));
        copy->AddVariableToStack(u"p");
    }
    TCommandContextPtr kept;
    {
        const TCommandContext::TCopyLease copy(context);
        EXPECT_THROW(copy->Heap()->GetValue(u"local"), EVariableNotFoundException);
        EXPECT_EQ(copy->ReadLastResult()->GetValueAsString(), u"outer");
        EXPECT_EQ(copy->VariableStackSize(), 0);
        EXPECT_EQ(copy->Heap()->Parent().Get(), context.Heap().Get());
        copy->Heap()->SetVariable(u"local", MakeSimpleVariable(u"2"));
        kept = copy.Copy(); // held beyond the lease: it stays as it is
    }
    {
        const TCommandContext::TCopyLease copy(context);
        EXPECT_NE(copy.Copy().Get(), kept.Get());
        EXPECT_THROW(copy->Heap()->GetValue(u"local"), EVariableNotFoundException);
    }
    EXPECT_EQ(kept->Heap()->GetValue(u"local")->GetValueAsString(), u"2");
}

// A nested command runs in a copy whose "cmdRes" nobody reads once it ends,
// unless someone kept the copy's heap: that one reads the nested command's
// code there, however the command ran.
TEST_F(CommandTree, ANestedCommandsCodeReachesWhoeverKeptItsHeap)
{
    THeapPtr kept;
    engine.Add(u"keep $code", [&](TCommandContext& c, const std::u16string&) {
        kept = c.Heap();
        c.WriteLastResult(MakeSimpleVariable(u"v"));
        return static_cast<TCommandResult>(c.ReadVariableStack(0)->GetValueAsInteger());
    });
    engine.Add(u"use $v", Ok);
    for (const char16_t* code : {u"0", u"1"}) {
        const std::u16string text = u"use (keep " + std::u16string(code) + u")";
        kept = {};
        TCommandResult result = 9;
        engine.Command(text, result);
        ASSERT_FALSE(kept.IsNull());
        EXPECT_EQ(kept->GetValue(u"cmdRes")->GetValueAsString(), code);
        EXPECT_NE(kept.Get(), engine.Context()->Heap().Get());
        EXPECT_EQ(engine.Var(u"cmdRes"), code);

        // A script runs it from the plans it keeps.
        kept = {};
        engine.Run(text + u"\n" + text);
        ASSERT_FALSE(kept.IsNull());
        EXPECT_EQ(kept->GetValue(u"cmdRes")->GetValueAsString(), code);
    }
}

TEST_F(CommandTree, AParameterAHandlerKeepsIsNotReused)
{
    TVariablePtr kept;
    engine.Add(u"keep $a", [&](TCommandContext& c, const std::u16string&) {
        kept = c.ReadVariableStack(0);
        return CRSuccess;
    });
    engine.Add(u"other $a", [&](TCommandContext&, const std::u16string&) { return CRSuccess; });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"keep \"first\"", result));
    ASSERT_TRUE(engine.Command(u"other 2", result));
    ASSERT_TRUE(engine.Command(u"other \"third\"", result));
    EXPECT_EQ(kept->GetValueAsString(), u"first");
}

// The second and later runs of a text replay its first walk: the same
// parameters, nested results and call line, the same failures logged again,
// and a tree changed in between is walked as it is now.
TEST_F(CommandTree, ATextRunAgainWalksAsTheFirstTime)
{
    engine.Add(u"echo $x", [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    std::vector<std::u16string> seen;
    engine.Add(u"show $a $b", [&](TCommandContext& c, const std::u16string& rest) {
        seen = {c.ReadVariableStack(0)->GetValueAsString(), c.ReadVariableStack(1)->GetValueAsString(), c.GetCallLine(),
                rest, IntToStr(static_cast<int>(c.ParameterStack().size()))};
        return CRSuccess;
    });
    engine.SetVar(u"v", u"one");
    for (int run = 0; run < 3; ++run) {
        seen.clear();
        TCommandResult result = 1;
        ASSERT_TRUE(engine.Command(u" show (echo $v) (echo (echo \"2\")) ", result)) << run;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"2", u"/ show $a $b", u"", u"2"})) << run;
        engine.SetVar(u"v", u"two");
        engine.SetVar(u"v", u"one");
    }

    engine.logger->lines.clear();
    for (int run = 0; run < 2; ++run) {
        TCommandResult result = 42;
        EXPECT_FALSE(engine.Command(u"nothing", result));
        EXPECT_FALSE(engine.Command(u"show (echo 1)", result));
        EXPECT_EQ(result, 42);
    }
    EXPECT_EQ(engine.Lines(),
              (std::vector<std::string>{"[/] command unknown: nothing", "[$a] no default command available",
                                        "[/] command unknown: nothing", "[$a] no default command available"}));

    // A command removed after its text ran is gone for the next run, and one
    // added is found.
    int ran = 0;
    engine.Add(u"gone", [&](TCommandContext&, const std::u16string&) {
        ++ran;
        return CRSuccess;
    });
    TCommandResult result = 1;
    EXPECT_TRUE(engine.Command(u"gone", result));
    EXPECT_FALSE(engine.Command(u"later", result));
    Root().RemSubCommand(Root().GetSubCommand(u"gone"));
    engine.Add(u"later", Ok);
    EXPECT_FALSE(engine.Command(u"gone", result));
    EXPECT_TRUE(engine.Command(u"later", result));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(engine.Logged("[/] command unknown: gone"));
}

// A handler that runs its input as a command (as "$x = ..." runs what
// follows "=") keeps that command's plan in its leaf's slot: the slot is
// named for the input the plan gave the handler only, and a tree changed
// between two runs is walked as it is now.
TEST_F(CommandTree, AHandlerRunsItsInputThroughTheSlotOfItsLeaf)
{
    std::vector<bool> slotted;
    engine.Add(u"do", [&](TCommandContext& c, const std::u16string& rest) {
        TPlanSlot* slot = TWalkPlan::InputSlot(rest);
        const std::u16string copy = rest;
        slotted.push_back(slot != nullptr && TWalkPlan::InputSlot(copy) == nullptr);
        TCommandResult inner = 1;
        return TCommandProcessor::Instance().ProcessCommand(c, rest, slot, inner) ? inner : CRFailure;
    });
    int later = 0;
    const auto addLater = [&] {
        engine.Add(u"later", [&](TCommandContext&, const std::u16string&) {
            ++later;
            return CRSuccess;
        });
    };
    TCommandResult result = 0;
    ASSERT_TRUE(engine.Command(u"do later", result));
    EXPECT_EQ(result, CRFailure);
    addLater();
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(engine.Command(u"do later", result));
        EXPECT_EQ(result, CRSuccess);
    }
    EXPECT_EQ(later, 2);
    Root().RemSubCommand(Root().GetSubCommand(u"later"));
    ASSERT_TRUE(engine.Command(u"do later", result));
    EXPECT_EQ(result, CRFailure);
    EXPECT_EQ(later, 2);
    EXPECT_EQ(slotted, std::vector<bool>(4, true));
    // Outside a planned leaf's handler no slot is named.
    EXPECT_EQ(TWalkPlan::InputSlot(u"later"), nullptr);
}

// Past the number of texts the processor keeps plans for, further texts
// still run, by the walk.
TEST_F(CommandTree, TextsBeyondThoseKeptAsPlansRunAsWell)
{
    std::u16string last;
    engine.Add(u"echo $x", [&](TCommandContext& c, const std::u16string&) {
        last = c.ReadVariableStack(0)->GetValueAsString();
        return CRSuccess;
    });
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4200; i += round + 1) {
            TCommandResult result = 1;
            ASSERT_TRUE(engine.Command(u"echo " + IntToStr(i), result)) << i;
            ASSERT_EQ(last, IntToStr(i));
        }
    }
}

TEST_F(CommandTree, UserInputIsTheTrimmedCommandDuringAndAfterIt)
{
    std::vector<std::u16string> seen;
    engine.Add(u"note $x", [&](TCommandContext& c, const std::u16string&) {
        seen.push_back(c.UserInput());
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    const TCommandContextPtr context = engine.Context()->CommandContext();
    for (const char16_t* text : {u"  note 1 ", u"note (note 2)", u"  note 1 "}) {
        TCommandResult result = 1;
        std::u16string copy(text); // gone before the input is read afterwards
        ASSERT_TRUE(engine.Command(copy, result)) << U8(text);
        copy.assign(copy.size(), u'x');
        EXPECT_EQ(context->UserInput(), TrimView(text)) << U8(text);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"note 1", u"note 2", u"note (note 2)", u"note 1"}));
    // A failed walk (no plan) records its text too.
    TCommandResult result = 1;
    EXPECT_FALSE(engine.Command(u" nothing here ", result));
    EXPECT_EQ(context->UserInput(), u"nothing here");
}

TEST_F(CommandTree, CallLine)
{
    std::u16string line;
    engine.Add(u"script context list", [&](TCommandContext& c, const std::u16string&) {
        line = c.GetCallLine();
        return CRSuccess;
    });
    TCommandResult result = 1;
    ASSERT_TRUE(engine.Command(u"script context list", result));
    EXPECT_EQ(line, u"/ script context list");
}

// ---- a text command sharing its word with longer commands ----

// "str" takes the rest of the line as text while "str up $s" and
// "str $src replace $a with $b" start with the same word: input that the
// longer commands do not accept goes to "str" whole, in either order of
// registration.
TEST(CommandTreeText, TextCommandTakesWhatLongerCommandsDoNotAccept)
{
    struct TTextSet : TAbstractCommandClass {
        TCommandTable Table() const override { return {}; }
        void Add()
        {
            RegisterTextCommand(u"str", u"text", [](TCommandContext& c, const std::u16string& input) {
                c.WriteLastResult(MakeSimpleVariable(u"text:" + input));
                return CRSuccess;
            });
        }
    };
    const auto up = [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(MakeSimpleVariable(u"up:" + c.ReadVariableStack(0)->GetValueAsString()));
        return CRSuccess;
    };
    const auto replace = [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(MakeSimpleVariable(u"replace:" + c.ReadVariableStack(0)->GetValueAsString()));
        return CRSuccess;
    };
    struct Case {
        std::u16string command;
        std::string want;
    };
    const Case cases[] = {
        {u"str hello world", "text:hello world"},
        {u"str", "text:"},
        {u"str up \"a\"", "up:a"},
        {u"str up", "text:up"},
        {u"str up \"a\" more", "up:a"},
        {u"str 2024.5.17", "text:2024.5.17"},
        {u"str \"x\" replace \"x\" with \"y\"", "replace:x"},
        {u"str \"x\" replace \"x\"", "text:\"x\" replace \"x\""},
        {u"str (str up \"b\") replace \"x\" with \"y\"", "replace:up:b"},
        {u"str (a b", "text:(a b"},
        {u"str ls", ""},
    };
    for (const bool textFirst : {true, false}) {
        TTestEngine fresh;
        TTextSet text;
        if (textFirst) text.Add();
        fresh.Add(u"str up $s", up);
        fresh.Add(u"str $src replace $a with $b", replace);
        if (!textFirst) text.Add();
        for (const auto& c : cases) {
            fresh.SetVar(u"result", u"");
            TCommandResult result = 42;
            EXPECT_TRUE(fresh.Command(c.command, result)) << U8(c.command);
            EXPECT_EQ(result, CRSuccess) << U8(c.command);
            EXPECT_EQ(U8(fresh.Var(u"result")), c.want) << U8(c.command) << (textFirst ? " text first" : "");
        }
    }
}

// A default command that is no text command keeps the walk strict.
TEST_F(CommandTree, PlainDefaultCommandDoesNotTakeUnknownWords)
{
    engine.Add(u"end", Ok);
    engine.Add(u"end $result", Ok);
    TCommandResult result = 42;
    EXPECT_FALSE(engine.Command(u"end now", result));
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(engine.Logged("[end] command unknown: now"));
}

} // namespace
} // namespace kestrun
