// TPadCom: the dialog-script commands (feature command 220; the last
// script result is command 42). Inline scripts are one dialog-script
// instruction built with the dialog data encoder and sent in the report.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/FieldFit.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelJxStreamWriter.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun {

namespace {

// Takes the place of a base id in bytes 3 to 6 of the execute report when the script travels in
// the report itself.
constexpr std::uint32_t kInlineBaseMetaId = 0xFFFFFFFF;
constexpr std::size_t kMaxFileName = dialog::kMaxFileName;
// The script starts at byte 9 of the 65-byte report, which leaves 65 - 9 = 56 bytes.
constexpr std::size_t kMaxInlineScript = 56;
constexpr std::size_t kMaxWriteText = 47;
// The redraw area of the button scripts (a 640 x 480 screen). The simulated
// display's 480 lines are another fact that happens to be the same number.
constexpr std::uint32_t kScreenWidth = 640;
constexpr std::uint32_t kScreenHeight = 480;
constexpr std::uint8_t kButtonGrayed = dialog::kButtonGrayed;
constexpr std::uint8_t kButtonUngrayed = dialog::kButtonUngrayed;

// Fills the part shared by the three ways to run a script: command, subcommand, base id in bytes 3
// to 6 and source in byte 7. From byte 8 on the layout depends on the source: length and script,
// file name, or offset and size.
TFeatureReport ExecuteReport(std::uint32_t baseMetaId, std::uint8_t source)
{
    TFeatureReport report{};
    report[1] = feature::kDialog;
    report[2] = dialog::kExecute;
    SetBufferU32(report, 3, baseMetaId);
    report[7] = source;
    return report;
}

// Both pointers name the same button, the first with variable 9 and the second with the given
// state. Graying and ungraying therefore differ in that one number, and the script ends with the
// area to redraw.
TBytes ButtonScript(std::uint8_t button, std::uint8_t state)
{
    TQelJxStreamWriter w{TLoggerPtr()};
    // Gives the spans their element type. With length 0 the pointers carry no path, unlike the one
    // in FontScript.
    const std::uint16_t* noPath = nullptr;
    w.WriteCommand(SPAC_ASSIGN)
        .WritePointer(true, true, button, 9, 1, std::span<const std::uint16_t>(noPath, 0))
        .WritePointer(true, true, button, state, 1, std::span<const std::uint16_t>(noPath, 0))
        .WriteRawU8(2)
        .WriteU32(0)
        .WriteU32(kScreenWidth)
        .WriteU32(kScreenHeight);
    return w.ToBytes();
}

// The numbers select where the font comes from: 1, offset and size for the buffer, or 3 and a
// stream id. The meta id is written both in the pointer and as its one path entry, and an empty
// string closes the script.
TBytes FontScript(std::uint16_t metaId, std::uint32_t variableId, std::initializer_list<std::uint32_t> numbers)
{
    TQelJxStreamWriter w{TLoggerPtr()};
    const std::uint16_t path[] = {metaId};
    w.WriteCommand(SPTC_FB_SET_FONT).WritePointer(false, true, metaId, variableId, 15, path).WriteRawU8(6);
    for (std::uint32_t n : numbers)
        w.WriteNumber(n);
    w.WriteString(u"");
    return w.ToBytes();
}

} // namespace

// The inline script methods below all send through here. The caller supplies the log text for a
// failed exchange; the result of SetFeature is returned unchanged, with 0 for success.
std::uint8_t TPadCom::DialogInlineScript(const TBytes& script, std::u16string_view failureText)
{
    // Has to come before the copy, which would otherwise run past the end of the report. An
    // oversized script is refused without being sent.
    if (script.size() > kMaxInlineScript) {
        LogMessage(u"[DialogInlineScript] script too long: " + UIntToStr(script.size()) + u" bytes");
        return kPadResultInvalidValue;
    }
    TFeatureReport report = ExecuteReport(kInlineBaseMetaId, dialog::kSourceInline);
    // The cast loses nothing, as the size is at most 56 here.
    report[8] = static_cast<std::uint8_t>(script.size());
    std::copy(script.begin(), script.end(), report.begin() + 9);
    std::uint8_t result = SetFeature(feature::kDialog, report);
    if (result != 0) LogMessage(std::u16string(failureText) + RetvalToText(result));
    return result;
}

// Runs a script stored under a file name. A name that is too long gives kPadResultNoExchange and
// one that does not fit the code page gives kPadResultInvalidValue; in both cases nothing is sent.
// The log texts say DialogLoadScreen.
std::uint8_t TPadCom::DialogExecuteScript(std::uint32_t baseMetaId, const std::u16string& fileName)
{
    if (fileName.size() > kMaxFileName) {
        LogMessage(u"[DialogLoadScreen]file Name is too long: " + fileName);
        return kPadResultNoExchange;
    }
    // A NUL would end the name early, a character the code page lacks would
    // be sent as "?".
    if (!FitsCodePageField(fileName, kMaxFileName)) {
        LogMessage(u"[DialogLoadScreen] refused: " +
                   CodePageFieldUnfitText(u"the dialog script file name", fileName, kMaxFileName));
        return kPadResultInvalidValue;
    }
    TFeatureReport report = ExecuteReport(baseMetaId, dialog::kSourceFile);
    SetBufferAnsiString(report, 8, fileName, static_cast<int>(kMaxFileName));
    std::uint8_t result = SetFeature(feature::kDialog, report);
    if (result != 0) LogMessage(u"[DialogLoadScreen]SetFeature failed retval = " + RetvalToText(result));
    return result;
}

// Offset and size go out in bytes 8 to 15 as given, with no range check here. Failures are logged
// with the same DialogLoadScreen text as in DialogExecuteScript.
std::uint8_t TPadCom::DialogExecuteScriptFromMemory(std::uint32_t baseMetaId, std::uint32_t offset, std::uint32_t size)
{
    TFeatureReport report = ExecuteReport(baseMetaId, dialog::kSourceBuffer);
    SetBufferU32(report, 8, offset);
    SetBufferU32(report, 12, size);
    std::uint8_t result = SetFeature(feature::kDialog, report);
    if (result != 0) LogMessage(u"[DialogLoadScreen]SetFeature failed retval = " + RetvalToText(result));
    return result;
}

// SetFeature leaves the answer in the same report, so the event is read from it afterwards. On
// failure the caller's event is not touched.
std::uint8_t TPadCom::DialogGetLastEvent(std::int32_t& event)
{
    TFeatureReport report{};
    report[1] = feature::kDialog;
    report[2] = dialog::kLastEvent;
    std::uint8_t result = SetFeature(feature::kDialog, report);
    if (result != 0) {
        LogMessage(u"[DialogGetLastEvent]SetFeature failed retval = " + RetvalToText(result));
        return result;
    }
    // The four bytes are taken as signed, so 0xFFFFFFFF becomes -1.
    event = static_cast<std::int32_t>(GetBufferU32(report, 3));
    return 0;
}

// Returns a variable as text, with numbers in decimal. The caller's text is changed only when the
// result is 0.
std::uint8_t TPadCom::DialogReadData(std::uint32_t metaId, std::uint32_t variableId, std::u16string& text)
{
    TFeatureReport report{};
    report[1] = feature::kDialog;
    report[2] = dialog::kReadData;
    SetBufferU32(report, 3, metaId);
    SetBufferU32(report, 7, variableId);
    std::uint8_t result = SetFeature(feature::kDialog, report);
    if (result != 0) {
        LogMessage(u"[DialogReadData]SetFeature failed retval = " + RetvalToText(result));
        return result;
    }
    // The answer repeats both ids. Comparing them keeps the value of a different variable from
    // being returned as this one.
    if (GetBufferU32(report, 3) != metaId || GetBufferU32(report, 7) != variableId) {
        LogMessage(u"[DialogReadData] ids doesnt match");
        return kPadResultNoExchange;
    }
    // The tag gives the width of the value at byte 12: one byte for 0, two for 1, four for 2. Tag
    // 4 has a format byte there instead, and other tags, 3 included, are refused.
    std::uint8_t tag = report[11];
    switch (tag) {
    case 0:
        text = UIntToStr(report[12]);
        return 0;
    case 1:
        text = UIntToStr(GetBufferU16(report, 12));
        return 0;
    case 2:
        text = UIntToStr(GetBufferU32(report, 12));
        return 0;
    case 4:
        if (report[12] == 2) {
            std::uint32_t length = GetBufferU32(report, 13);
            // The text starts at byte 17, so at most 65 - 17 = 48 bytes can be present. A stated
            // length of 100 is cut to 48. The minimum is taken unsigned, before the cast to int,
            // so a huge length cannot turn negative.
            int room = static_cast<int>(report.size()) - 17;
            text = GetBufferAnsiString(report, 17, static_cast<int>(std::min<std::uint32_t>(length, room)));
            return 0;
        }
        LogMessage(u"[DialogReadData] format unknown: " + UIntToStr(report[12]));
        return kPadResultNoExchange;
    default:
        LogMessage(u"[DialogReadData] format unknown: " + UIntToStr(tag));
        return kPadResultNoExchange;
    }
}

// Uses a command of its own instead of a dialog subcommand. The record is filled only after a
// successful exchange.
std::uint8_t TPadCom::DialogGetLastScriptExecutionResult(TScriptExecutionResult& executionResult)
{
    TFeatureReport report{};
    report[1] = feature::kDialogLastResult;
    std::uint8_t result = SetFeature(feature::kDialogLastResult, report);
    if (result != 0) {
        LogMessage(u"[DialogGetLastScriptExecutionResult]SetFeature failed retval = " + RetvalToText(result));
        return result;
    }
    executionResult.LastErrorCode = ScriptExecutionErrorToText(GetBufferU32(report, 3));
    executionResult.LastExecutedCommand = DialogCommandToText(report[7], report[8]);
    // 56 bytes from byte 9 reach exactly to the end of the report.
    executionResult.LastErrorText = GetBufferAnsiString(report, 9, 56);
    return 0;
}

std::uint8_t TPadCom::DialogWriteData(std::uint32_t metaId, std::uint32_t variableId, std::uint32_t value)
{
    TQelJxStreamWriter w{TLoggerPtr()};
    w.WriteCommand(SPMC_SET_VARIABLE).WriteU32(metaId).WriteU32(variableId).WriteU32(value);
    return DialogInlineScript(w.ToBytes(), u"[DialogWriteData]SetFeature failed retval = ");
}

// Overload for text with 8-bit ids; the numeric one writes its ids as 32-bit values. Text beyond
// 47 characters is dropped without a message, which keeps the script within the inline limit.
std::uint8_t TPadCom::DialogWriteData(std::uint8_t metaId, std::uint8_t variableId, const std::u16string& text)
{
    // The text takes what is left of the inline script: 56 - 9 bytes.
    TBytes bytes;
    // Each UTF-16 unit becomes one byte, its low one: U+00E9 is sent as 0xE9.
    for (char16_t c : text.substr(0, kMaxWriteText))
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    TQelJxStreamWriter w{TLoggerPtr()};
    w.WriteCommand(SPMC_SET_VARIABLE).WriteU8(metaId).WriteU8(variableId).WriteBytes(bytes);
    return DialogInlineScript(w.ToBytes(), u"[DialogWriteData]SetFeature failed retval = ");
}

// Assigns a bitmap that already lies in the pad's buffer; only its offset and size travel in the
// script. As in the methods below, the log text says DialogWriteData, so it does not tell which of
// them failed.
std::uint8_t TPadCom::DialogSetBitmapFromBuffer(std::uint8_t metaId, std::uint8_t variableId,
                                                std::uint32_t sourceOffset, std::uint32_t sourceSize)
{
    TQelJxStreamWriter w{TLoggerPtr()};
    w.WriteCommand(SPMC_SET_VARIABLE)
        .WriteU8(metaId)
        .WriteU8(variableId)
        .WriteRawU8(5)
        .WriteU8(1)
        .WriteU32(sourceOffset)
        .WriteU32(sourceSize);
    return DialogInlineScript(w.ToBytes(), u"[DialogWriteData]SetFeature failed retval = ");
}

std::uint8_t TPadCom::DialogSetFontBitmapFontFromBuffer(std::uint16_t metaId, std::uint32_t variableId,
                                                        std::uint32_t sourceOffset, std::uint32_t sourceSize)
{
    return DialogInlineScript(FontScript(metaId, variableId, {1, sourceOffset, sourceSize}),
                              u"[DialogWriteData]SetFeature failed retval = ");
}

std::uint8_t TPadCom::DialogSetFontBitmapFontFromStream(std::uint16_t metaId, std::uint32_t variableId,
                                                        std::uint32_t streamId)
{
    return DialogInlineScript(FontScript(metaId, variableId, {3, streamId}),
                              u"[DialogWriteData]SetFeature failed retval = ");
}

std::uint8_t TPadCom::DialogSetGuiElement(std::uint32_t metaId)
{
    TQelJxStreamWriter w{TLoggerPtr()};
    w.WriteCommand(SPTC_SET_GUI_ELEMENT).WriteU32(metaId);
    return DialogInlineScript(w.ToBytes(), u"[DialogWriteData]SetFeature failed retval = ");
}

// Graying is an ordinary inline script, so its result says whether the exchange worked; details of
// the script's own run come from DialogGetLastScriptExecutionResult.
std::uint8_t TPadCom::DialogSetButtonGrayed(std::uint8_t button)
{
    return DialogInlineScript(ButtonScript(button, kButtonGrayed), u"[DialogWriteData]SetFeature failed retval = ");
}

std::uint8_t TPadCom::DialogSetButtonUngrayed(std::uint8_t button)
{
    return DialogInlineScript(ButtonScript(button, kButtonUngrayed), u"[DialogWriteData]SetFeature failed retval = ");
}

std::uint8_t TPadCom::DialogClear()
{
    TQelJxStreamWriter w{TLoggerPtr()};
    w.WriteCommand(SPTC_RESET_METAS).WriteNumber(0);
    return DialogInlineScript(w.ToBytes(), u"[DialogWriteData]SetFeature failed retval = ");
}

} // namespace kestrun
