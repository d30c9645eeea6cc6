/*
 * Gives handlers a one-line ending: texts and streams are wrapped in a variable and pass through
 * Result, while integers and Booleans go straight to WriteLastNumber. Each writer returns
 * CRSuccess, so a failure code has to come from the handler itself.
 */
#include "interpreter/CommandTable.h"

#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"

namespace kestrun {

TCommandResult Result(TCommandContext& context, TCommandVariablePtr value)
{
    // Written first, so a write that throws reports no success.
    context.WriteLastResult(value);
    return CRSuccess;
}

TCommandResult TextResult(TCommandContext& context, std::u16string text)
{
    return Result(context, MakeSimpleVariable(std::move(text)));
}

TCommandResult IntResult(TCommandContext& context, std::int64_t value)
{
    context.WriteLastNumber(value);
    return CRSuccess;
}

TCommandResult BoolResult(TCommandContext& context, bool value)
{
    // The texts "-1" and "0", as a simple variable made from a Boolean.
    context.WriteLastNumber(value ? -1 : 0);
    return CRSuccess;
}

TCommandResult StreamResult(TCommandContext& context, std::vector<std::uint8_t> bytes)
{
    return Result(context, MakeSmart<TStreamCommandVariable>(std::move(bytes)));
}

} // namespace kestrun
