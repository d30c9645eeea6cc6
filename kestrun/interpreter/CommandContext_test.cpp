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
