// Service commands for pad development and firmware updates: the pen values
// the pad measures (one command polls until the script is stopped), the
// current pen sample, special settings passed to the firmware, raw RAM reads
// and writes, and the preparations of a firmware update.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "interpreter/StreamCommandVariable.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun::pad {

namespace {

// Sub-command number that CurrentBioDataGet hands to SendSpecialCommand.
constexpr std::uint8_t kSpecialBioData = 10;
// The RLE bytes start at record byte 21 and the flags are byte 61, which leaves 61 - 21 = 40.
constexpr std::size_t kMaxRle = 40; // the RLE bytes end before the flags byte
// Besides spacing the polls, this pause adds to the time a stop request can go unnoticed.
constexpr auto kPollPause = std::chrono::milliseconds(100);

// At least four decimal digits, with leading zeros.
std::u16string Digits4(std::uint32_t value)
{
    std::u16string text = UIntToStr(value);
    // 42 becomes "0042", while 12345 stays as it is. The length test must come first: the sizes
    // are unsigned, so 4 - 5 would wrap to a huge count.
    if (text.size() < 4) text.insert(0, 4 - text.size(), u'0');
    return text;
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234. The caller has to keep at + 1 inside the
// record.
std::uint16_t U16(const TTouchValues& record, std::size_t at)
{
    return static_cast<std::uint16_t>(record[at] | record[at + 1] << 8);
}

// One pen sample of the record at `at`: line number, X, Y, Z.
TVariablePtr Sample(const TTouchValues& record, std::size_t at)
{
    // A sample takes eight bytes, four 16-bit values in a row, so Z sits at offset 6.
    // TouchValuesGet relies on that offset when it tests Z directly.
    return StructOf({{u"LineNumber", Number(U16(record, at))},
                     {u"X", Number(U16(record, at + 2))},
                     {u"Y", Number(U16(record, at + 4))},
                     {u"Z", Number(U16(record, at + 6))}});
}

// The mode line run with the processor's lock released; its outcome is not
// looked at.
void SetModeLine(TCommandContext& context, const char16_t* mode)
{
    // Has to stay in scope around ProcessCommandLine, which runs a complete command line from
    // inside a running command.
    TUnlocked unlocked;
    // Receives the outcome only because the call needs somewhere to put it; the caller carries on
    // whatever it says.
    TCommandResult result = CRSuccess;
    TCommandProcessor::Instance().ProcessCommandLine(context.ScriptContextName(),
                                                     u"pad set mode \"" + std::u16string(mode) + u"\"", false, result);
}

// Common ending of the commands whose pad call yields just a status byte. The prefix is the
// failure text that the status number completes.
TCommandResult Simple(TCommandContext& context, std::u16string_view prefix, std::uint8_t result)
{
    return Checked(context, prefix, result);
}

} // namespace

// Switches the pad to signature mode, then polls and logs until the script is asked to stop, and
// only then selects the customerlogo mode. The values go to the log alone; the command writes no
// result, and a stop request is its normal, successful end.
TCommandResult P140TouchValuesGet(TCommandContext& context, THandlerInput)
{
    TPadComPtr pad = DefaultPad(context);
    SetModeLine(context, u"signature");
    while (!Terminating(context)) {
        std::uint8_t counter = 0;
        std::uint16_t line1 = 0, x1 = 0, y1 = 0, z1 = 0, line2 = 0, x2 = 0, y2 = 0, z2 = 0;
        const std::uint8_t result = pad->Get140TouchValues(counter, line1, x1, y1, z1, line2, x2, y2, z2);
        // A non-zero status ends the polling at once and becomes the command's failure.
        if (result != 0) return Failure(context, u"DefaultPadCom.Get140TouchValues failed res = ", result);
        // Polls where both Z values are 0 are not logged. One non-zero Z is enough to log both
        // samples, so the two columns always belong to the same poll.
        if (z1 != 0 || z2 != 0) {
            LogLine(context, u"ln1: " + Digits4(line1) + u" ln2: " + Digits4(line2));
            LogLine(context, u" x1: " + Digits4(x1) + u"  x2: " + Digits4(x2));
            LogLine(context, u" y1: " + Digits4(y1) + u"  y2: " + Digits4(y2));
            LogLine(context, u" z1: " + Digits4(z1) + u"  z2: " + Digits4(z2));
        }
        std::this_thread::sleep_for(kPollPause);
    }
    SetModeLine(context, u"customerlogo");
    return CRSuccess;
}

// Fetches one record and takes it apart at fixed offsets: packet counter in byte 1, samples from
// bytes 2 and 10, RLE address in bytes 18 and 19, RLE count in byte 20, RLE data from byte 21,
// flags in byte 61.
TCommandResult TouchValuesGet(TCommandContext& context, THandlerInput)
{
    TTouchValues record{};
    if (const std::uint8_t result = DefaultPad(context)->GetTouchValues(record); result != 0)
        return Failure(context, u"DefaultPadCom.GetTouchValues failed res = ", result);
    const std::uint8_t flags = record[61];
    std::vector<TVariablePtr> samples;
    // Byte 8 is the Z of the first sample (2 + 6). A sample counts when its flag bit is set or its
    // Z is not 0, so a set bit keeps a sample whose Z is 0.
    if ((flags & 0x02) != 0 || U16(record, 8) != 0) samples.push_back(Sample(record, 2));
    // The same test for the second sample, with Z at 10 + 6 = 16. If only this one passes, it
    // becomes the first element of BioData, so the array position does not tell which slot a
    // sample came from; BioData may also be empty.
    if ((flags & 0x04) != 0 || U16(record, 16) != 0) samples.push_back(Sample(record, 10));
    // A count past the record is cut at its end.
    const std::size_t count = std::min<std::size_t>(record[20], kMaxRle);
    // With a count byte of 55 the limit makes this 40 entries, bytes 21 to 60; without it the
    // flags byte would be listed as RLE data. Each byte becomes a text of two hex digits, 10 for
    // instance "$0A".
    std::vector<TVariablePtr> rle;
    for (std::size_t i = 0; i < count; ++i)
        rle.push_back(MakeSimpleVariable(u"$" + IntToHex(record[21 + i], 2)));
    return StructResult(context, {{u"PacketCounter", Number(record[1])},
                                  {u"BioData", ArrayOf(samples)},
                                  {u"Flags", Number(flags)},
                                  {u"RleData", ArrayOf(rle)},
                                  {u"RleAddress", Number(U16(record, 18))}});
}

// Asks for the sample with an empty payload and reads four 32-bit values from the answer, at bytes
// 3, 7, 11 and 15. The values are twice as wide as those in TouchValuesGet, so U16 and Sample do
// not fit here.
TCommandResult CurrentBioDataGet(TCommandContext& context, THandlerInput)
{
    TBytes answer(65, 0);
    if (const std::uint8_t result = DefaultPad(context)->SendSpecialCommand(kSpecialBioData, {}, answer, false);
        result != 0)
        return Failure(context, u"DefaultPadCom.SendSpecialCommand(SCMD_GET_BIO_DATA) failed: res = ", result);
    // Low byte first: 01 02 00 80 gives 0x80000201. The top byte is widened to unsigned before the
    // shift because, as an int, 0x80 shifted by 24 would not fit.
    const auto value = [&](std::size_t at) {
        return Number(static_cast<std::uint32_t>(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 |
                                                 static_cast<std::uint32_t>(answer[at + 3]) << 24));
    };
    return StructResult(context, {{u"LineNumber", value(3)}, {u"X", value(7)}, {u"Y", value(11)}, {u"Z", value(15)}});
}

// The parameter is read as signed and passed on as unsigned, so -1 reaches the pad call as
// 0xFFFFFFFF. The display frequency, pixel clock divider and compatibility commands convert theirs
// the same way.
TCommandResult SpecialForceMode(TCommandContext& context, THandlerInput)
{
    const std::int32_t mode = IntParam(context, 0);
    return Simple(context, u"DefaultPadCom.SpecialForceMode failed: res = ",
                  DefaultPad(context)->SpecialForceMode(static_cast<std::uint32_t>(mode)));
}

TCommandResult SpecialDebugSet(TCommandContext& context, THandlerInput)
{
    const bool active = BoolParam(context, 0);
    return Simple(context, u"DefaultPadCom.SpecialSetDbgActive failed: res = ",
                  DefaultPad(context)->SpecialSetDbgActive(active));
}

TCommandResult SpecialDisplayFrequencySet(TCommandContext& context, THandlerInput)
{
    const std::int32_t frequency = IntParam(context, 0);
    return Simple(context, u"DefaultPadCom.SpecialSetDisplayFrequency failed: res = ",
                  DefaultPad(context)->SpecialSetDisplayFrequency(static_cast<std::uint32_t>(frequency)));
}

TCommandResult SpecialPixelClockDividerSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t divider = IntParam(context, 0);
    return Simple(context, u"DefaultPadCom.SpecialSetPixelClockDivider failed: res = ",
                  DefaultPad(context)->SpecialSetPixelClockDivider(static_cast<std::uint32_t>(divider)));
}

// Address and length go to the pad call exactly as the script gave them. The stream result is
// written only after a status of 0, so a failed read yields no data.
TCommandResult SpecialRamRead(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 0);
    const std::uint32_t length = CardinalParam(context, 1);
    TBytes data;
    if (const std::uint8_t result = DefaultPad(context)->SpecialRamRead(address, length, data); result != 0)
        return Failure(context, u"DefaultPadCom.SpecialRamRead failed: res = ", result);
    return StreamResult(context, data);
}

// The buffer is sized from the stream's whole size. A negative size counts as 0, since casting it
// to size_t would ask for an enormous buffer.
TCommandResult SpecialRamWrite(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 0);
    const TSmartPointer<TStream> stream = StreamParam(context, 1);
    // As long as the stream; what it no longer holds from its position stays 0.
    TBytes data(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Size())), 0);
    // An empty stream skips the read, but SpecialRamWrite is still called, with no data.
    if (!data.empty()) stream->Read(data.data(), static_cast<std::int64_t>(data.size()));
    return Simple(context, u"DefaultPadCom.SpecialRamWrite failed: res = ",
                  DefaultPad(context)->SpecialRamWrite(address, data));
}

TCommandResult UpdatePreparer1xTo311(TCommandContext& context, THandlerInput)
{
    return Simple(context, u"DefaultPadCom.UpdatePreparer1xTo311 failed: res = ",
                  DefaultPad(context)->UpdatePreparer1xTo311());
}

// The value is an integer parameter converted to unsigned, not a switch: 0 does not have a branch
// of its own here.
TCommandResult UpdatePreparerCompatibilitySet(TCommandContext& context, THandlerInput)
{
    const std::int32_t value = IntParam(context, 0);
    return Simple(context, u"DefaultPadCom.UpdatePreparerNvramCompatibilitySet failed: res = ",
                  DefaultPad(context)->UpdatePreparerNvramCompatibilitySet(static_cast<std::uint32_t>(value)));
}

// The status byte is the whole answer of this check and goes through Simple just like that of a
// command that changes something.
TCommandResult UpdatePreparerSerialCheck(TCommandContext& context, THandlerInput)
{
    return Simple(context, u"DefaultPadCom.UpdatePreparerCheckSerial failed: res = ",
                  DefaultPad(context)->UpdatePreparerCheckSerial());
}

} // namespace kestrun::pad
