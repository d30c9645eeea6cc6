#pragma once
// What every pad command handler shares: reading its parameters, the one
// failure line of a pad-object method, optional trailing parameters, the
// result writers for records and lists, and the waits that let other scripts
// through. Internal to the pad command set.

#include "base/SourceLocation.h"
#include "base/Stream.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandNode.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"
#include "padcom/PadCom.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::pad {

// ---- parameters, by position among the "$name" words of the syntax ----

std::int32_t IntParam(TCommandContext& context, int index);
std::uint32_t CardinalParam(TCommandContext& context, int index);
std::uint8_t ByteParam(TCommandContext& context, int index);
bool BoolParam(TCommandContext& context, int index);
std::u16string TextParam(TCommandContext& context, int index);
TSmartPointer<TStream> StreamParam(TCommandContext& context, int index);

// An optional trailing parameter: `read` runs in a guarded block, and when it
// raises (above all because the shorter syntax has no such parameter) the
// family's default stands.
template <class T, class TRead>
T Optional(TCommandContext& context, int index, T fallback, TRead read)
{
    try {
        return read(context, index);
    } catch (...) {
        return fallback;
    }
}

// The default pad of the context; ESignPadNotFoundException when there is none.
TPadComPtr DefaultPad(TCommandContext& context);
// For a command that held the pad object while the pad may have left: when
// the pad manager no longer lists it, a call of the pad library for its
// device raises the library's own failure (QELPCEC_DEVICE_NOT_FOUND for a
// pad that was unplugged); nothing for a pad still there.
void RaiseWhenPadLeft(TPadCom& pad);

// ---- failures ----

// Logs `prefix` followed by the pad result's text as a new line and answers
// CRFailure. The text is RetvalToText of the result, or FuResultToText for
// the commands of the bootloader.
TCommandResult Failure(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                       const TSourceLocation& location = TSourceLocation::current());
TCommandResult BootloaderFailure(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                                 const TSourceLocation& location = TSourceLocation::current());
// CRSuccess for result 0, else the failure line.
TCommandResult Checked(TCommandContext& context, std::u16string_view prefix, std::uint8_t result,
                       const TSourceLocation& location = TSourceLocation::current());

// A plain line in the context's log, as a new line.
void LogLine(TCommandContext& context, std::u16string_view text,
             const TSourceLocation& location = TSourceLocation::current());

// A pad file name that the pad would cut to its 20 bytes, or whose
// characters above U+00FF it would cut to their low byte, could reach
// another file: false, with "refused: the pad file name "NAME" ..." logged,
// before anything goes to the pad.
bool PadFileNameFits(TCommandContext& context, std::u16string_view name,
                     const TSourceLocation& location = TSourceLocation::current());

// ---- results that the shared writers do not cover ----

using TMembers = std::vector<std::pair<std::u16string, TVariablePtr>>;

// A struct of the members in the given order.
TVariablePtr StructOf(TMembers members);
TCommandResult StructResult(TCommandContext& context, TMembers members);
// An array of the items in order.
TVariablePtr ArrayOf(const std::vector<TVariablePtr>& items);
TCommandResult ArrayResult(TCommandContext& context, const std::vector<TVariablePtr>& items);
// A simple variable of the decimal number.
TVariablePtr Number(std::int64_t value);

// ---- long work ----

// Held around nested command lines and long waits on the pad: other scripts
// and GetVariable get through meanwhile.
using TUnlocked = TCommandProcessor::TUnlocked;

// True when the host asked running scripts to stop; loops of pad transfers
// test it before each step.
inline bool Terminating(const TCommandContext& context)
{
    return context.Terminating();
}

} // namespace kestrun::pad
