// The touch configuration commands: the pad's variable
// "qel.pad.touch.configuration" read and written through a HID stream of the
// host ("hid://" + its id), and the records of both versions turned into
// script structs and back (TouchConfiguration.h).

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "pad_commands/PadHidStreamCommands.h"
#include "pad_commands/TouchConfiguration.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include "ShownText.h"

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kPollingIntervall = 10;
// Used in two ways: as the variable name in the save request, and as the text before the colon in
// the line that the pad reads back.
constexpr const char16_t* kVariable = u"qel.pad.touch.configuration";

// Announces the stream and starts the manager; answers the name the pad
// knows it by.
std::u16string Present(THidStreamManager& manager, std::int32_t streamId, const TSmartPointer<TStream>& stream,
                       std::uint32_t flags, std::uint32_t& id)
{
    // Only the low 16 bits of the script's stream id are used, so 0x12345 becomes 0x2345. The id
    // that CreateStream answers is a separate value: it goes into the name and is later needed to
    // close the stream. The stream is created before the manager starts, so it is there when
    // polling begins.
    id = manager.CreateStream(static_cast<std::uint16_t>(streamId & 0xFFFF), stream, flags);
    manager.SetWorkerIntervall(kPollingIntervall);
    manager.Start();
    return u"hid://" + UIntToStr(id);
}

// Checks the type up front, so that the generators can look for members on a value that is known
// to be a struct.
TVariablePtr StructParam(TCommandContext& context, int index)
{
    TVariablePtr value = context.ReadVariableStack(index);
    if (value->VarType() != u"struct")
        throw Exception(u"Parameter " + IntToStr(index) + u" is not a struct: " + value->VarType());
    return value;
}

} // namespace

TCommandResult TouchConfigurationGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t streamId = IntParam(context, 0);
    const TPadComPtr pad = DefaultPad(context);
    THidStreamManager& manager = PadHidStreamManager(*pad);
    const auto stream = MakeSmart<TMemoryStream>();
    std::uint32_t id = 0;
    // The pad is the writer here: it saves the variable into the empty memory stream under the
    // name that Present answers.
    const std::u16string name = Present(manager, streamId, stream, kHidStreamPadWrites, id);
    const std::uint8_t result = pad->ConfigurationSaveVariable(name, kVariable, context.ThreadParam().Get());
    if (result != 0)
        return Failure(context, u"p_context.DefaultPadCom.ConfigurationSaveVariable failed: res = ", result);
    // The worker has stopped before the stream is read.
    manager.Stop();
    // Closing ends the manager's use of the id. The memory stream itself is still held by the
    // local smart pointer, so it can be read below.
    manager.CloseStream(id);
    LogLine(context, u"data.Size = " + IntToStr(stream->Size()));
    const TBytes text = StreamToBytes(*stream);
    // The pad delivers the record as hex text. Each byte is widened to one UTF-16 unit before the
    // digits are turned into record bytes.
    const TBytes record = SpacedHexToBytes(std::u16string(text.begin(), text.end()));
    LogHexDump(context.Logger(), record);
    return Result(context, touch::ParseRecord1(record));
}

TCommandResult TouchConfigurationSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t streamId = IntParam(context, 0);
    // The record is built before the pad is asked for. A missing member or an unknown filter type
    // therefore raises before a stream is created.
    const TBytes record = touch::GenerateRecord1(*StructParam(context, 1));
    LogHexDump(context.Logger(), record);
    LogLine(context, u"data.Size = " + UIntToStr(record.size()));
    const std::u16string text = std::u16string(kVariable) + u": " + BytesToHex(record, true);
    LogLine(context, u"data = \"" + shown_text::Shown(text) + u"\"");

    const TPadComPtr pad = DefaultPad(context);
    THidStreamManager& manager = PadHidStreamManager(*pad);
    // The line is narrowed to one byte per character. Nothing is lost by that, since the variable
    // name, the colon and the hex digits are plain ASCII.
    const auto stream = MakeSmart<TMemoryStream>(TBytes(text.begin(), text.end()));
    std::uint32_t id = 0;
    const std::u16string name = Present(manager, streamId, stream, kHidStreamPadReads, id);
    // The direction is the reverse of the get command: the stream already holds the whole line,
    // and the pad reads it.
    const std::uint8_t result = pad->ConfigurationRead(name, context.ThreadParam().Get());
    if (result != 0) return Failure(context, u"p_context.DefaultPadCom.ConfigurationRead failed: res = ", result);
    manager.Stop();
    manager.CloseStream(id);
    return CRSuccess;
}

TCommandResult TouchConfigurationParse(TCommandContext& context, THandlerInput)
{
    // Works on the hex text of parameter 0 alone, so no pad and no HID stream are needed.
    return Result(context, touch::ParseRecord1(SpacedHexToBytes(TextParam(context, 0))));
}

TCommandResult TouchConfigurationGenerate(TCommandContext& context, THandlerInput)
{
    // The counterpart of the parse command: a struct goes in and the raw record bytes come out as
    // a stream, not as hex text.
    return StreamResult(context, touch::GenerateRecord1(*StructParam(context, 0)));
}

TCommandResult TouchConfiguration2Parse(TCommandContext& context, THandlerInput)
{
    // Version 2 records have a list of drivers, so they need their own parser. In this command set
    // they are only converted, while the get and set commands use version 1.
    return Result(context, touch::ParseRecord2(SpacedHexToBytes(TextParam(context, 0))));
}

TCommandResult TouchConfiguration2Generate(TCommandContext& context, THandlerInput)
{
    return StreamResult(context, touch::GenerateRecord2(*StructParam(context, 0)));
}

} // namespace kestrun::pad
