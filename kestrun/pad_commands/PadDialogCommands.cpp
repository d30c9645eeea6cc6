// The pad dialog-script commands: start dialog scripts from a pad file or the
// pad's RAM buffer, read the last script result and the last dialog event,
// read and write dialog variables, and set bitmaps, fonts, the root element,
// the button states and clear the dialog. The setters and reads answer 1 when
// the pad refuses, with one log line naming the call and the pad's result;
// starting a script logs the pad's last result instead.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/Text.h"

#include <optional>

namespace kestrun::pad {

namespace {

// The parameter at `index` as an integer; nothing when it is missing or does
// not read as one.
std::optional<std::int32_t> IntIfGiven(TCommandContext& context, int index)
{
    // Every exception ends as "no value", so callers can choose a default but cannot tell why the
    // read failed.
    try {
        return IntParam(context, index);
    } catch (...) {
        return std::nullopt;
    }
}

// CRSuccess, or the failure line "DefaultPadCom.<method> failed: res = " with
// the pad's result.
TCommandResult Answer(TCommandContext& context, std::u16string_view method, std::uint8_t result,
                      const TSourceLocation& location = TSourceLocation::current())
{
    if (result == 0) return CRSuccess;
    // For the method "DialogClear" the line starts "DefaultPadCom.DialogClear failed: res = ". The
    // caller's location goes along, so the log points at the handler.
    return Failure(context, u"DefaultPadCom." + std::u16string(method) + u" failed: res = ", result, location);
}

// After a script the pad refused: its last result as three lines.
void LogLastResult(TCommandContext& context, TPadCom& pad)
{
    TScriptExecutionResult last;
    // Asks the same pad object that refused the script, since the refusing call itself returned
    // only a number.
    pad.DialogGetLastScriptExecutionResult(last);
    LogLine(context, u"scriptResult: " + last.LastErrorCode);
    LogLine(context, u"  LastExecutedCommand: " + last.LastExecutedCommand);
    LogLine(context, u"  LastErrorText: " + last.LastErrorText);
}

} // namespace

// A refused script still answers CRSuccess: the refusal shows only in the logged lines, so a
// calling script has to read the last script result to notice it.
TCommandResult DialogExecuteScript(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    std::optional<std::int32_t> metaId = IntIfGiven(context, 1);
    // The id falls back in two steps. With no id given, a file named "12" runs at 12, while
    // "menu.txt" is no number and ends at -1.
    if (!metaId) metaId = TryStrToInt(fileName);
    const std::int32_t baseMetaId = metaId.value_or(-1);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"executing script: " + fileName + u" at: " + IntToStr(baseMetaId));
    // The cast turns the default -1 into 4294967295, the largest 32-bit value, and that is what
    // the pad call receives.
    if (pad->DialogExecuteScript(static_cast<std::uint32_t>(baseMetaId), fileName) != 0) LogLastResult(context, *pad);
    return CRSuccess;
}

// All three parameters are optional and are filled from the left. As with the file form, a refusal
// by the pad is logged and the command still answers CRSuccess.
TCommandResult DialogExecuteScriptFromMemory(TCommandContext& context, THandlerInput)
{
    std::int32_t values[3] = {0, 0, -1}; // size, offset, meta id
    for (int index = 0; index < 3; ++index) {
        const std::optional<std::int32_t> value = IntIfGiven(context, index);
        // The first gap ends the reading, so later values never slide into an earlier place. Given
        // only 2048, the array stays 2048, 0, -1: size 2048, offset 0 and no meta id.
        if (!value) break;
        values[index] = *value;
    }
    // The names follow the order of the script's parameters; the pad call below takes them the
    // other way round, as meta id, offset, size.
    const auto [size, offset, metaId] = values;
    TPadComPtr pad = DefaultPad(context);
    LogLine(context,
            u"executing script " + IntToStr(size) + u"B from ram " + IntToStr(offset) + u" at: " + IntToStr(metaId));
    if (pad->DialogExecuteScriptFromMemory(static_cast<std::uint32_t>(metaId), static_cast<std::uint32_t>(offset),
                                           static_cast<std::uint32_t>(size)) != 0)
        LogLastResult(context, *pad);
    return CRSuccess;
}

// The struct is written before the pad's result is tested, so a caller that gets CRFailure can
// still look at the members. Keep that order when changing this.
TCommandResult DialogLastScriptResultGet(TCommandContext& context, THandlerInput)
{
    TScriptExecutionResult last;
    const std::uint8_t result = DefaultPad(context)->DialogGetLastScriptExecutionResult(last);
    // The struct holds what came back, also after a failure.
    StructResult(context, {{u"ErrorCode", MakeSimpleVariable(last.LastErrorCode)},
                           {u"ExecutedCommand", MakeSimpleVariable(last.LastExecutedCommand)},
                           {u"ErrorText", MakeSimpleVariable(last.LastErrorText)}});
    if (result != 0)
        return Failure(context, u"DefaultPadCom.DialogGetLastScriptExecutionResult failed: res = ", result);
    return CRSuccess;
}

TCommandResult DialogLastEventGet(TCommandContext& context, THandlerInput)
{
    // The -1 is only a starting value: a refusal returns before IntResult, so it is not handed out
    // as an event in that case.
    std::int32_t event = -1;
    const std::uint8_t result = DefaultPad(context)->DialogGetLastEvent(event);
    if (result != 0) return Answer(context, u"DialogGetLastEvent", result);
    return IntResult(context, event);
}

TCommandResult DialogDataRead(TCommandContext& context, THandlerInput)
{
    // Ids are read as signed integers and passed as unsigned 32-bit values, so -1 reaches the pad
    // call as 4294967295.
    const std::uint32_t metaId = static_cast<std::uint32_t>(IntParam(context, 0));
    const std::uint32_t variableId = static_cast<std::uint32_t>(IntParam(context, 1));
    std::u16string text;
    const std::uint8_t result = DefaultPad(context)->DialogReadData(metaId, variableId, text);
    // Returns before TextResult, so a refused read does not hand an empty text to the script as if
    // it were the variable's content.
    if (result != 0) return Answer(context, u"DialogReadData", result);
    return TextResult(context, text);
}

// Picks between two write calls by the value itself, not by a separate command: what reads as an
// integer is written as a number, everything else as text. A value such as "Ready" therefore takes
// the second call.
TCommandResult DialogDataWrite(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    const std::int32_t variableId = IntParam(context, 1);
    TPadComPtr pad = DefaultPad(context);
    if (const std::optional<std::int32_t> number = IntIfGiven(context, 2))
        return Answer(context, u"DialogWriteData",
                      pad->DialogWriteData(static_cast<std::uint32_t>(metaId), static_cast<std::uint32_t>(variableId),
                                           static_cast<std::uint32_t>(*number)));
    // Reached only when the third parameter gave no integer. If it is missing altogether,
    // TextParam raises here, so nothing is written to the pad.
    return Answer(context, u"DialogWriteData",
                  pad->DialogWriteData(static_cast<std::uint8_t>(metaId), static_cast<std::uint8_t>(variableId),
                                       TextParam(context, 2)));
}

// Passes on only where the bitmap lies, as offset and size; no image bytes go through this
// command. All four parameters are read before the pad is looked up, so an unreadable one raises
// before the pad is involved. Both ids go as single bytes, which hold 0 to 255.
TCommandResult DialogBitmapSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    const std::int32_t variableId = IntParam(context, 1);
    const std::int32_t offset = IntParam(context, 2);
    const std::int32_t size = IntParam(context, 3);
    return Answer(context, u"DialogSetBitmapFromBuffer",
                  DefaultPad(context)->DialogSetBitmapFromBuffer(
                      static_cast<std::uint8_t>(metaId), static_cast<std::uint8_t>(variableId),
                      static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)));
}

// Takes the same four parameters as the bitmap command but with other widths: the meta id goes as
// 16 bits and the variable id as 32, so the casts cannot be copied from one to the other.
TCommandResult DialogFontFromBufferSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    const std::int32_t variableId = IntParam(context, 1);
    const std::int32_t offset = IntParam(context, 2);
    const std::int32_t size = IntParam(context, 3);
    return Answer(context, u"DialogSetFontBitmapFontFromBuffer",
                  DefaultPad(context)->DialogSetFontBitmapFontFromBuffer(
                      static_cast<std::uint16_t>(metaId), static_cast<std::uint32_t>(variableId),
                      static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)));
}

TCommandResult DialogFontFromStreamSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    const std::int32_t variableId = IntParam(context, 1);
    // This is a number that identifies the stream to the pad call, not a script stream object such
    // as StreamParam returns.
    const std::int32_t streamId = IntParam(context, 2);
    return Answer(context, u"DialogSetFontBitmapFontFromStream",
                  DefaultPad(context)->DialogSetFontBitmapFontFromStream(static_cast<std::uint16_t>(metaId),
                                                                         static_cast<std::uint32_t>(variableId),
                                                                         static_cast<std::uint32_t>(streamId)));
}

// The meta id goes as a full 32-bit value here, unlike in the two button commands below, which
// pass a single byte.
TCommandResult DialogRootElementSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    return Answer(context, u"DialogSetGuiElement",
                  DefaultPad(context)->DialogSetGuiElement(static_cast<std::uint32_t>(metaId)));
}

// Graying and ungraying are separate pad calls with the same one-byte id, so a change to the id's
// handling belongs in both handlers.
TCommandResult DialogButtonGrayedSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    return Answer(context, u"DialogSetButtonGrayed",
                  DefaultPad(context)->DialogSetButtonGrayed(static_cast<std::uint8_t>(metaId)));
}

TCommandResult DialogButtonUngrayedSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t metaId = IntParam(context, 0);
    return Answer(context, u"DialogSetButtonUngrayed",
                  DefaultPad(context)->DialogSetButtonUngrayed(static_cast<std::uint8_t>(metaId)));
}

TCommandResult DialogClear(TCommandContext& context, THandlerInput)
{
    // DefaultPad runs first and raises when there is no pad; Answer only turns the pad's own
    // result into success or the failure line.
    return Answer(context, u"DialogClear", DefaultPad(context)->DialogClear());
}

} // namespace kestrun::pad
