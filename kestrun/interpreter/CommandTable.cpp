#include "interpreter/CommandTable.h"

#include "interpreter/CommandContext.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"
#include "tools/Text.h"

namespace kestrun {

TCommandResult Result(TCommandContext& context, TCommandVariablePtr value)
{
    context.WriteLastResult(value);
    return CRSuccess;
}

TCommandResult TextResult(TCommandContext& context, std::u16string text)
{
    return Result(context, MakeSimpleVariable(std::move(text)));
}

TCommandResult IntResult(TCommandContext& context, std::int64_t value)
{
    return Result(context, TSimpleCommandVariable::FromInteger(value));
}

TCommandResult BoolResult(TCommandContext& context, bool value)
{
    return Result(context, MakeSmart<TSimpleCommandVariable>(value));
}

TCommandResult StreamResult(TCommandContext& context, const std::vector<std::uint8_t>& bytes)
{
    return Result(context, MakeSmart<TStreamCommandVariable>(bytes));
}

} // namespace kestrun
