#include "base/Logger.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/Heap.h"
#include "interpreter/SimpleCommandVariable.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {

TCommandContextPtr NewContext()
{
    TLoggerPtr logger = MakeSmart<TSilentLogger>();
    return MakeSmart<TCommandContext>(u"test", nullptr, MakeSmart<THeap>(logger, THeapPtr()), logger,
                                      TSmartPointer<TThreadParam>());
}

} // namespace

// The stack hands the variables of emptied parameters to the next ones; each
// new parameter must read as its own text, and one a handler holds must stay
// as it was.
TEST(CommandContext, ReusedParametersReadAsTheirNewText)
{
    const auto context = NewContext();
    context->AddVariableToStack(u"5");
    context->AddVariableToStack(u"\"x\"");
    context->AddVariableToStack(u"$7");
    EXPECT_EQ(context->ReadVariableStack(0)->GetValueAsInteger(), 5);
    EXPECT_EQ(context->ReadVariableStack(2)->GetValueAsInteger(), 7); // unresolved: the text, read as hex
    const TVariablePtr held = context->ReadVariableStack(0);
    context->ClearVariableStack();

    const std::pair<std::u16string, std::u16string> passes[][3] = {
        {{u"$7", u"$7"}, {u"5", u"5"}, {u" 12 ", u"12"}},
        {{u"12", u"12"}, {u"x", u"x"}, {u"\"5\"", u"5"}},
        {{u"5", u"5"}, {u"5", u"5"}, {u"", u""}},
    };
    for (const auto& pass : passes) {
        for (const auto& [typed, text] : pass)
            context->AddVariableToStack(std::u16string_view(typed));
        for (int i = 0; i < 3; ++i) {
            const TVariablePtr value = context->ReadVariableStack(i);
            EXPECT_EQ(value->GetValueAsString(), pass[i].second);
            EXPECT_NE(value.Get(), held.Get());
            if (!pass[i].second.empty() && pass[i].second != u"x") {
                EXPECT_EQ(value->GetValueAsInt64(), StrToInt64(pass[i].second));
            }
        }
        context->ClearVariableStack();
    }
    EXPECT_EQ(held->GetValueAsString(), u"5");
    EXPECT_EQ(held->GetValueAsInteger(), 5);
}

// An emptied stack keeps its variables for the next parameters, out of
// sight: a walk with fewer parameters than the last shows only its own, and
// the index bounds are its own.
TEST(CommandContext, FewerParametersThanTheLastWalkShowOnlyTheirOwn)
{
    const auto context = NewContext();
    for (int i = 0; i < 20; ++i)
        context->AddVariableToStack(std::u16string_view(u"p" + IntToStr(i)));
    const TVariablePtr held = context->ParameterStack()[1];
    context->ClearVariableStack();
    EXPECT_EQ(context->VariableStackSize(), 0);
    EXPECT_TRUE(context->ParameterStack().empty());
    EXPECT_THROW(context->ReadVariableStack(0), Exception);

    context->AddVariableToStack(u"a");
    context->AddVariableToStack(MakeSimpleVariable(u"given"));
    EXPECT_EQ(context->VariableStackSize(), 2);
    ASSERT_EQ(context->ParameterStack().size(), 2u);
    EXPECT_EQ(context->ReadVariableStack(0)->GetValueAsString(), u"a");
    EXPECT_EQ(context->ReadVariableStack(1)->GetValueAsString(), u"given");
    try {
        context->ReadVariableStack(2);
        ADD_FAILURE() << "index 2 read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"VariableStack> Index unknown: 2 maximum: 1");
    }
    EXPECT_THROW(context->ReadParameter(2, [](const TAbstractCommandVariable&) { return 0; }), Exception);
    EXPECT_EQ(held->GetValueAsString(), u"p1");

    // The slot of a given variable takes the next text in a variable of its
    // own: the given one is not written.
    const TVariablePtr given = context->ParameterStack()[1];
    context->ClearVariableStack();
    for (const char16_t* text : {u"x", u"y", u"z"})
        context->AddVariableToStack(std::u16string_view(text));
    EXPECT_EQ(given->GetValueAsString(), u"given");
    EXPECT_EQ(context->ReadVariableStack(1)->GetValueAsString(), u"y");
    EXPECT_EQ(context->ReadVariableStack(2)->GetValueAsString(), u"z");
}

// A parameter read in place reads as ReadVariableStack resolves it, for every
// kind of parameter text: literals, plain names (held or not), nested
// results, member paths and names held in a parent heap.
TEST(CommandContext, ParametersReadInPlaceAsTheStackResolvesThem)
{
    TLoggerPtr logger = MakeSmart<TSilentLogger>();
    const auto parent = MakeSmart<THeap>(logger, THeapPtr());
    parent->SetVariable(u"up", MakeSimpleVariable(u"9"));
    const auto context = MakeSmart<TCommandContext>(u"test", nullptr, MakeSmart<THeap>(logger, parent), logger,
                                                    TSmartPointer<TThreadParam>());
    context->Heap()->SetVariable(u"x", MakeSimpleVariable(u"12"));
    context->AddVariableToTemporaryStack(MakeSimpleVariable(u"nested"));
    const std::u16string typed[] = {u"7", u"\"a b\"", u"$x",  u"$X",    u"$up", u"$nope",
                                    u"$", u"$#0",     u"$#1", u"$#0.m", u"$ x", u"$$x"};
    for (const auto& text : typed)
        context->AddVariableToStack(std::u16string_view(text));
    for (int i = 0; i < static_cast<int>(std::size(typed)); ++i) {
        const std::u16string want = context->ReadVariableStack(i)->GetValueAsString();
        const std::u16string got =
            context->ReadParameter(i, [](const TAbstractCommandVariable& value) { return value.GetValueAsString(); });
        EXPECT_EQ(got, want) << Utf16ToUtf8(typed[i]);
    }
    EXPECT_EQ(context->ReadParameter(2, [](const TAbstractCommandVariable& v) { return v.GetValueAsInteger(); }), 12);
    EXPECT_THROW(
        context->ReadParameter(static_cast<int>(std::size(typed)), [](const TAbstractCommandVariable&) { return 0; }),
        Exception);
}

// A walk plan pushes its parameters' texts made ready once; each reads as
// the typed token pushed by the walk: blanks around it go, then one pair of
// enclosing quotes (the last character goes with the first quote).
TEST(CommandContext, AReadyParameterReadsAsTheTypedToken)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"abc", u"abc"}, {u"  12 \t", u"12"},    {u"\"a b\"", u"a b"}, {u" \"x\" ", u"x"}, {u"\"", u""},
        {u"\"ab", u"a"},  {u"a\"b\"", u"a\"b\""}, {u"", u""},           {u"\"\"", u""},     {u"$x", u"$x"},
    };
    const auto walked = NewContext();
    const auto planned = NewContext();
    // Twice, the second time into the kept variables of the first.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [typed, text] : cases) {
            EXPECT_EQ(TCommandContext::ParameterText(typed), text) << Utf16ToUtf8(typed);
            walked->AddVariableToStack(std::u16string_view(typed));
            planned->AddReadyParameter(TCommandContext::ParameterText(typed));
        }
        for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
            EXPECT_EQ(planned->ReadVariableStack(i)->GetValueAsString(), cases[i].second);
            EXPECT_EQ(walked->ReadVariableStack(i)->GetValueAsString(), cases[i].second);
        }
        walked->ClearVariableStack();
        planned->ClearVariableStack();
    }
}
