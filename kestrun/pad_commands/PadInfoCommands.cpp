/*
 * Each handler asks the context's default pad for its data, which comes back through reference
 * parameters, and turns it into the command's result or a log entry. Most pad calls return a byte
 * where 0 means success; any other value goes to a failure helper together with the name of the
 * call, and no result is built. TimeSet works the other way round: it reads its parameters first,
 * then unlocks the pad if asked to, and writes the clock last.
 */
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/StreamCommandVariable.h"
#include "padcom/QelPadComTexts.h"

#include <array>

// What the pad tells about itself (versions, state, serial, ids, an input
// report, the hash of a memory region) and its clock.

namespace kestrun::pad {

namespace {

using TVersionRead = std::uint8_t (TPadCom::*)(std::uint32_t&, std::uint32_t&, std::uint32_t&, std::uint32_t&,
                                               std::u16string&);

// The four numbers and the text joined as a "version" value shows them:
// number1 "." number2 text "." number3 "." number4.
TVariablePtr VersionVariable(std::uint32_t number1, std::uint32_t number2, std::uint32_t number3, std::uint32_t number4,
                             const std::u16string& text)
{
    return TCommandVariableBuilder::Build(u"version", UIntToStr(number1) + u"." + UIntToStr(number2) + text + u"." +
                                                          UIntToStr(number3) + u"." + UIntToStr(number4));
}

// Shows a 32-bit pattern as a signed number: 5 stays 5, while 0xFFFFFFFF becomes -1.
TVariablePtr Signed(std::uint32_t value)
{
    return Number(static_cast<std::int32_t>(value));
}

// Pairs the raw number with its text, so a script can compare the number while a reader sees the
// meaning. The 64-bit parameter holds any unsigned 32-bit value without turning it negative,
// unlike Signed.
TVariablePtr Translated(std::int64_t value, std::u16string text)
{
    return StructOf({{u"value", Number(value)}, {u"translated", MakeSimpleVariable(std::move(text))}});
}

// "$" and four upper-case hexadecimal digits (more when the value needs them).
TCommandResult IdResult(TCommandContext& context, std::uint32_t value)
{
    // The 4 is a minimum width: 0x5A becomes "$005A", and 0x12345 keeps its five digits.
    return TextResult(context, u"$" + IntToHex(value, 4));
}

// One reading of the pad's clock, with date and time together because ReadRtc delivers them in a
// single call. The field types match its reference parameters, so they must change together.
struct TClockReading {
    std::uint32_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t dayOfWeek = 0;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
};

// Returns the pad's result byte unchanged, so that the caller reports the failure; `clock` is
// meant to be used only when it is 0. TimeGet and DateGet each take a reading of their own, so a
// time fetched just before midnight and a date fetched just after it belong to different days.
std::uint8_t ReadClock(TCommandContext& context, TClockReading& clock)
{
    return DefaultPad(context)->ReadRtc(clock.year, clock.month, clock.day, clock.dayOfWeek, clock.hours, clock.minutes,
                                        clock.seconds);
}

} // namespace

TCommandResult VersionGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    std::u16string text;
    if (std::uint8_t result = DefaultPad(context)->GetVersion(n1, n2, n3, n4, text); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetVersion failed: res = ", result);
    return Result(context, VersionVariable(n1, n2, n3, n4, text));
}

// Builds the same kind of value as VersionGet, but a failed call goes through BootloaderFailure
// instead of Failure, so keep the two apart when changing either.
TCommandResult BootloaderVersionGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    std::u16string text;
    if (std::uint8_t result = DefaultPad(context)->BlGetVersion(n1, n2, n3, n4, text); result != 0)
        return BootloaderFailure(context, u"p_context.DefaultPadCom.BlGetVersion failed: res = ", result);
    return Result(context, VersionVariable(n1, n2, n3, n4, text));
}

TCommandResult StateGet(TCommandContext& context, THandlerInput)
{
    TPadState state;
    if (std::uint8_t result = DefaultPad(context)->GetState(state); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetState failed: res = ", result);
    // The first thirteen members are plain numbers passed through Signed. Mode, OpenState and
    // ErrorFlags are structures with "value" and "translated" instead, so a script reads one level
    // deeper for them.
    return StructResult(context,
                        {
                            {u"PadLocked", Signed(state.PadLocked)},
                            {u"AdminKeySet", Signed(state.AdminKeySet)},
                            {u"PreDocHashSet", Signed(state.PreDocHashSet)},
                            {u"FinalDocHashSet", Signed(state.FinalDocHashSet)},
                            {u"AesContextSet", Signed(state.AesContextSet)},
                            {u"Rotated", Signed(state.Rotated)},
                            {u"RsaSignStatus", Signed(state.RsaSignStatus)},
                            {u"ButtonEvent", Signed(state.ButtonEvent)},
                            {u"BatteryState", Signed(state.BatteryState)},
                            {u"RotationButtonVisible", Signed(state.RotationButtonVisible)},
                            {u"Brightness", Signed(state.Brightness)},
                            {u"UserScriptExecutionState", Signed(state.UserScriptExecutionState)},
                            {u"ConfigurationState", Signed(state.ConfigurationState)},
                            {u"Mode", Translated(state.Mode, PadModeToText(state.Mode, true))},
                            {u"OpenState", Translated(state.OpenState, OpenStateToText(state.OpenState, true))},
                            {u"ErrorFlags", Translated(state.ErrorFlags, ErrorFlagsToText(state.ErrorFlags, true))},
                        });
}

TCommandResult SerialGet(TCommandContext& context, THandlerInput)
{
    std::u16string serial;
    if (std::uint8_t result = DefaultPad(context)->GetSerialNumber(serial); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetSerial failed: res = ", result);
    return TextResult(context, serial);
}

TCommandResult VidGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t vid = 0;
    if (std::uint8_t result = DefaultPad(context)->GetVID(vid); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetVID failed: res = ", result);
    return IdResult(context, vid);
}

TCommandResult PidGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t pid = 0;
    if (std::uint8_t result = DefaultPad(context)->GetPID(pid); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetPID failed: res = ", result);
    return IdResult(context, pid);
}

TCommandResult TimeGet(TCommandContext& context, THandlerInput)
{
    TClockReading clock;
    if (std::uint8_t result = ReadClock(context, clock); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.ReadRtc failed: res = ", result);
    // The parts are not padded with zeros: nine hours, five minutes and seven seconds give
    // "9:5:7".
    return Result(context,
                  TCommandVariableBuilder::Build(u"time", UIntToStr(clock.hours) + u":" + UIntToStr(clock.minutes) +
                                                              u":" + UIntToStr(clock.seconds)));
}

TCommandResult DateGet(TCommandContext& context, THandlerInput)
{
    TClockReading clock;
    if (std::uint8_t result = ReadClock(context, clock); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.ReadRtc failed: res = ", result);
    // Four parts, with the day of the week last and no padding: 7 March 2024 with a dayOfWeek of 4
    // gives "2024.3.7.4".
    return Result(
        context, TCommandVariableBuilder::Build(u"date", UIntToStr(clock.year) + u"." + UIntToStr(clock.month) + u"." +
                                                             UIntToStr(clock.day) + u"." + UIntToStr(clock.dayOfWeek)));
}

// Both forms: the admin key is the third parameter when there is one; an
// empty key unlocks nothing.
TCommandResult TimeSet(TCommandContext& context, THandlerInput)
{
    // All parameters are read before the pad is used, so one that cannot be read or converted
    // raises its exception with the clock unchanged.
    const TVariablePtr date = context.GetVariableAs(u"date", 0);
    const TVariablePtr time = context.GetVariableAs(u"time", 1);
    const std::int32_t year = date->GetMember(u"year")->GetValueAsInteger();
    const std::uint8_t month = date->GetMember(u"month")->GetValueAsByte();
    const std::uint8_t day = date->GetMember(u"day")->GetValueAsByte();
    // Taken from the caller as it is; it is neither derived from year, month and day nor compared
    // with them.
    const std::uint8_t dayOfWeek = date->GetMember(u"dayOfWeek")->GetValueAsByte();
    const std::uint8_t hours = time->GetMember(u"hours")->GetValueAsByte();
    const std::uint8_t minutes = time->GetMember(u"minutes")->GetValueAsByte();
    const std::uint8_t seconds = time->GetMember(u"seconds")->GetValueAsByte();
    const std::u16string adminKey = Optional(context, 2, std::u16string(), TextParam);

    // Logged before the write, so the log shows the values even when the pad then refuses them.
    // The line does not include the admin key.
    LogLine(context, u"setting time to " + IntToStr(year) + u"." + UIntToStr(month) + u"." + UIntToStr(day) + u"[" +
                         UIntToStr(dayOfWeek) + u"] " + UIntToStr(hours) + u":" + UIntToStr(minutes) + u":" +
                         UIntToStr(seconds) + u"...");
    // One pad pointer is kept for both calls, so the unlock and the clock write go to the same pad
    // object.
    TPadComPtr pad = DefaultPad(context);
    if (!adminKey.empty()) {
        // The unlock has to come before WriteRtc; if it fails, the command ends here and the clock
        // is not written.
        if (std::uint8_t result = pad->Unlock(adminKey); result != 0)
            return Failure(context, u"p_context.DefaultPadCom.Unlock failed: res = ", result);
    }
    if (std::uint8_t result = pad->WriteRtc(year, month, day, dayOfWeek, hours, minutes, seconds); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.WriteRtc failed: res = ", result);
    // The logger is optional: without one the command still succeeds, just without this line.
    if (context.Logger()) context.Logger()->Print(u"done.");
    return CRSuccess;
}

// The report goes to the log; "result" keeps its value.
TCommandResult InReportGet(TCommandContext& context, THandlerInput)
{
    // Starts as zeros, so bytes the pad does not fill have a defined value.
    std::array<std::uint8_t, 100> buffer{};
    std::uint32_t count = 0;
    // GetInReport returns a bool where true means success, the reverse of the result bytes
    // elsewhere, so there is no code to log on failure.
    if (!DefaultPad(context)->GetInReport(TByteSpan(buffer), count)) {
        LogLine(context, u"DefaultPadCom.GetInReport failed");
        return CRFailure;
    }
    // The whole buffer is passed along with `count`, the length the pad reported for this report.
    LogHexDump(context.Logger(), TByteView(buffer), static_cast<int>(count));
    return CRSuccess;
}

TCommandResult MemoryHashGet(TCommandContext& context, THandlerInput)
{
    // IntParam delivers a signed number, and the cast maps negative values to the upper half of
    // the 32-bit range: -1 becomes 0xFFFFFFFF. The size is converted in the same way.
    const auto address = static_cast<std::uint32_t>(IntParam(context, 0));
    const auto size = static_cast<std::uint32_t>(IntParam(context, 1));
    // Empty until GetMemoryHash sets it; only after a result of 0 is it wrapped as the command's
    // result, so the hash reaches the script as a stream and not as text.
    TSmartPointer<TStream> hash;
    if (std::uint8_t result = DefaultPad(context)->GetMemoryHash(address, size, hash); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetMemoryHash failed: res = ", result);
    return Result(context, MakeSmart<TStreamCommandVariable>(hash));
}

} // namespace kestrun::pad
