// TPadCom: the special commands (feature command 250 with a sub-command at
// byte 2), which reach service functions of the pad firmware.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun {

namespace {

constexpr std::uint32_t kMaxRamBytes = special::kMaxRamBytes;
// Sixty data bytes from byte 3 on end at byte 62, inside the report.
constexpr std::size_t kMaxSpecialData = 60;

// The report starts zero-filled, so bytes that a command does not set go out as 0.
TFeatureReport SpecialReport(std::uint8_t subCommand)
{
    TFeatureReport report{};
    report[1] = feature::kSpecial;
    report[2] = subCommand;
    return report;
}

} // namespace

// Sends one 32-bit value in bytes 3 to 6, low byte first: 0x01020304 goes out as 4, 3, 2, 1.
// failureText is the whole start of the log line; the text of the result code is appended to it.
std::uint8_t TPadCom::SpecialSimple(std::uint8_t subCommand, std::uint32_t value, std::u16string_view failureText)
{
    TFeatureReport report = SpecialReport(subCommand);
    SetBufferU32(report, 3, value);
    std::uint8_t result = SetFeature(feature::kSpecial, report);
    if (result != 0) LogMessage(std::u16string(failureText) + RetvalToText(result));
    return result;
}

std::uint8_t TPadCom::SpecialSetDisplayFrequency(std::uint32_t value)
{
    return SpecialSimple(special::kDisplayFrequency, value,
                         u"[SpecialSetDisplayFrequency] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SpecialForceMode(std::uint32_t mode)
{
    return SpecialSimple(special::kForceMode, mode, u"[SpecialForceMode] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SpecialSetDbgActive(bool active)
{
    return SpecialSimple(special::kDbgActive, active ? 1 : 0,
                         u"[SpecialForceMode] SpecialSetDbgActive failed retval = ");
}

std::uint8_t TPadCom::SpecialSetPixelClockDivider(std::uint32_t value)
{
    return SpecialSimple(special::kPixelClockDivider, value,
                         u"[SpecialSetPixelClockDivider] SetFeature failed retval = ");
}

// SetFeature leaves the answer in the same report, so the checks after it look at what came back.
// data changes only on success; after a refusal, a failed exchange or a mismatched answer it keeps
// its old content.
std::uint8_t TPadCom::SpecialRamRead(std::uint32_t address, std::uint32_t count, TBytes& data)
{
    if (count > kMaxRamBytes) return kPadResultInvalidValue;
    TFeatureReport report = SpecialReport(special::kRamRead);
    SetBufferU32(report, 3, address);
    report[7] = static_cast<std::uint8_t>(count);
    std::uint8_t result = SetFeature(feature::kSpecial, report);
    if (result != 0) {
        LogMessage(u"[SpecialRamRead] SetFeature failed retval = " + RetvalToText(result));
        return result;
    }
    // The answer's byte 2 carries the result, so the echoed sub-command
    // stands one place later than in the request.
    if (report[1] != feature::kSpecial || report[3] != special::kRamRead || GetBufferU32(report, 4) != address ||
        report[8] != count) {
        LogMessage(u"[SpecialRamRead] got unexpected result");
        LogHexDump(Logger(), TByteView(report));
        return kPadResultNoExchange;
    }
    // The payload is shifted as well: with the count at byte 8, 50 bytes of data take bytes 9 to
    // 58. A count of 0 leaves data empty.
    data.assign(report.begin() + 9, report.begin() + 9 + count);
    return 0;
}

// The data follows its length byte directly, from byte 8 on. Unlike SpecialRamRead, this relies on
// the result code alone and does not compare the echoed address and count.
std::uint8_t TPadCom::SpecialRamWrite(std::uint32_t address, const TBytes& data)
{
    // Must stand before the copy, because it bounds what is written into the fixed-size report.
    if (data.size() > kMaxRamBytes) return kPadResultInvalidValue;
    TFeatureReport report = SpecialReport(special::kRamWrite);
    SetBufferU32(report, 3, address);
    report[7] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), report.begin() + 8);
    std::uint8_t result = SetFeature(feature::kSpecial, report);
    if (result != 0) LogMessage(u"[SpecialRamWrite] SetFeature failed retval = " + RetvalToText(result));
    return result;
}

// The caller sizes answer beforehand; that many bytes of the returned report are copied into it
// from byte 0 on, header included.
std::uint8_t TPadCom::SendSpecialCommand(std::uint8_t subCommand, const TBytes& data, TBytes& answer,
                                         bool viaOutputReport)
{
    TFeatureReport report = SpecialReport(subCommand);
    // Data past 60 bytes is dropped without an error.
    std::copy_n(data.begin(), std::min(data.size(), kMaxSpecialData), report.begin() + 3);
    // On this path answer stays as it was, and a failure is not logged here.
    if (viaOutputReport) return SendOutputReport(report);
    std::uint8_t result = SetFeature(feature::kSpecial, report);
    if (result != 0) LogMessage(u"[SpecialToFirmware] SetFeature failed retval = " + RetvalToText(result));
    // This also runs after a failed SetFeature, so the caller must look at the result code before
    // using answer.
    std::copy_n(report.begin(), std::min(answer.size(), report.size()), answer.begin());
    return result;
}

std::uint8_t TPadCom::SendSpecialCommand(std::uint8_t subCommand, const TBytes& data, bool viaOutputReport)
{
    // An empty answer makes the copy in the other overload take zero bytes.
    TBytes none;
    return SendSpecialCommand(subCommand, data, none, viaOutputReport);
}

std::uint8_t TPadCom::SpecialToFirmware(const TBytes& data, TBytes& answer, bool viaOutputReport)
{
    return SendSpecialCommand(special::kToFirmware, data, answer, viaOutputReport);
}

std::uint8_t TPadCom::SpecialToFirmware(const TBytes& data, bool viaOutputReport)
{
    return SendSpecialCommand(special::kToFirmware, data, viaOutputReport);
}

// The first data byte, here 1, selects the action and lands at report byte 3, behind the
// sub-command. A failure gives two log lines, one from SendSpecialCommand and one with this
// method's name.
std::uint8_t TPadCom::UpdatePreparer1xTo311()
{
    std::uint8_t result = SpecialToFirmware(TBytes{1}, false);
    if (result != 0) LogMessage(u"[UpdatePreparer1xTo311] SetFeature failed retval = " + RetvalToText(result));
    return result;
}

std::uint8_t TPadCom::UpdatePreparerNvramCompatibilitySet(std::uint32_t value)
{
    // The zeros hold the place of value: 0x11223344 turns the data into 2, 0x44, 0x33, 0x22, 0x11.
    TBytes data{2, 0, 0, 0, 0};
    SetBufferU32(data, 1, value);
    std::uint8_t result = SpecialToFirmware(data, false);
    if (result != 0)
        LogMessage(u"[UpdatePreparerNvramCompatibilitySet] SetFeature failed retval = " + RetvalToText(result));
    return result;
}

std::uint8_t TPadCom::UpdatePreparerCheckSerial()
{
    std::uint8_t result = SpecialToFirmware(TBytes{3}, false);
    if (result != 0) LogMessage(u"[UpdatePreparerCheckSerial] SetFeature failed retval = " + RetvalToText(result));
    return result;
}

} // namespace kestrun
