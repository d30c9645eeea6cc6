/*
 * Gives the pad command handlers one way to read parameters, reach the default pad, report
 * failures and hand back structs and arrays. A handler reads its parameters by position and calls
 * the pad; a non-zero pad result then becomes one log line plus CRFailure, while records and lists
 * are written as the context's last result. No state is kept here, and exceptions from a parameter
 * read or the pad lookup pass through to the handler.
 */
#include "pad_commands/PadContract.h"

#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/StructCommandVariable.h"
#include "padcom/PadComManager.h"
#include "padcom/QelPadComTexts.h"

namespace kestrun::pad {

std::int32_t IntParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsInteger();
}

std::uint32_t CardinalParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsCardinal();
}

std::uint8_t ByteParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsByte();
}

bool BoolParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsBoolean();
}

std::u16string TextParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

TSmartPointer<TStream> StreamParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsStream();
}

TPadComPtr DefaultPad(TCommandContext& context)
{
    return TPadComManager::Instance()->ReadIndexedSignPad(context.DefaultPad())->PadCom();
}

// Membership goes by object address, so a pad still plugged in but listed under a new object falls
// through to the device call. Without a current manager the device is asked as well.
void RaiseWhenPadLeft(TPadCom& pad)
{
    const TPadComManagerPtr manager = TPadComManager::Current();
    if (!manager.IsNull() && manager->HoldsPadCom(&pad)) return;
    // A list made anew ("padComManager update") holds new objects for the
    // pads still there: the device itself tells.
    if (const AHidDevicePtr device = pad.Device()) device->DeviceCount();
}

void LogLine(TCommandContext& context, std::u16string_view text, const TSourceLocation& location)
{
    // A context without a logger drops the line, so the failure helpers still return their result
    // there.
    if (context.Logger()) context.Logger()->PrintLn(text, location);
}

bool PadFileNameFits(TCommandContext& context, std::u16string_view name, const TSourceLocation& location)
{
    if (TPadCom::FileNameFits(name)) return true;
    LogLine(context, u"refused: " + TPadCom::FileNameUnfitText(name), location);
    return false;
}

// The location is handed on, so the log names the handler that called and not this helper.
TCommandResult Failure(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                       const TSourceLocation& location)
{
    LogLine(context, std::u16string(prefix) + RetvalToText(result), location);
    return CRFailure;
}

TCommandResult BootloaderFailure(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                                 const TSourceLocation& location)
{
    LogLine(context, std::u16string(prefix) + FuResultToText(result), location);
    return CRFailure;
}

TCommandResult Checked(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                       const TSourceLocation& location)
{
    return result == 0 ? CRSuccess : Failure(context, prefix, result, location);
}

TVariablePtr StructOf(TMembers members)
{
    // Names and values are moved out of the by-value list, which is spent afterwards.
    auto structure = MakeSmart<TStructCommandVariable>();
    for (auto& [name, value] : members)
        structure->AddMember(TNamedCommandVariable(std::move(name), std::move(value)));
    return structure;
}

TCommandResult StructResult(TCommandContext& context, TMembers members)
{
    context.WriteLastResult(StructOf(std::move(members)));
    return CRSuccess;
}

TVariablePtr ArrayOf(const std::vector<TVariablePtr>& items)
{
    TSmartPointerArray<TAbstractCommandVariable> values(items.begin(), items.end());
    return MakeSmart<TArrayCommandVariable>(std::move(values));
}

TCommandResult ArrayResult(TCommandContext& context, const std::vector<TVariablePtr>& items)
{
    context.WriteLastResult(ArrayOf(items));
    return CRSuccess;
}

TVariablePtr Number(std::int64_t value)
{
    // The number travels as decimal text, so 42 is stored from "42".
    return MakeSimpleVariable(IntToStr(value));
}

} // namespace kestrun::pad
