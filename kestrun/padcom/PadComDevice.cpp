// TPadCom: device, state, settings, keys and touch commands.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/ScriptRun.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun {

namespace {

// Offsets into the state block, which starts at byte 3 of the report: offset 9 is report byte 12.
constexpr std::size_t kStateModeByte = 9;
constexpr std::size_t kStateRotationByte = 10;
constexpr std::uint32_t kModePollPause = 100;
constexpr std::uint32_t kRotationPollPause = 200;
constexpr int kKeyAt = 7;

// A version to report for a product whose pad answers with 0 as its first version number;
// VersionExchange searches the table by product id and takes the first match.
struct TVersionFallback {
    std::uint32_t productId;
    std::uint32_t numbers[4];
    const char16_t* text;
};

// clang-format off
constexpr TVersionFallback kVersionFallbacks[] = {
    {0x2000, {1, 40, 1, 1}, u"E"},
    {0x2001, {3, 11, 1, 1}, u"E"},
    {0x2002, {3, 12, 1, 1}, u"E"},
    {0xFE12, {0, 0, 0, 0}, u"?"},
    {1, {0, 0, 0, 0}, u"?"},
};
// clang-format on

std::uint8_t Bcd(std::uint32_t value)
{
    // Two decimal digits in one byte, 59 as 0x59; the remainder keeps a larger number from needing
    // a third digit.
    return static_cast<std::uint8_t>(IntToBcd(static_cast<std::int32_t>(value % 100)));
}

std::uint8_t FromBcd(std::uint8_t value)
{
    return static_cast<std::uint8_t>(BcdToInt(value));
}

} // namespace

// Exchange takes the command from byte 1, so a report has to start here or have that byte set by
// hand.
TFeatureReport TPadCom::NewReport(std::uint8_t command)
{
    TFeatureReport report{};
    report[1] = command;
    return report;
}

// Sends the report and gets the answer back in the same buffer, so a method reads its data from
// the report it sent. A result other than 0 is logged behind the caller's text and returned
// unchanged.
std::uint8_t TPadCom::Exchange(TFeatureReport& report, std::u16string_view failureText, const TSourceLocation& location)
{
    std::uint8_t result = SetFeature(report[1], report);
    if (result != 0) LogMessage(std::u16string(failureText) + RetvalToText(result), location);
    return result;
}

// As Exchange, but the failure is put into words by FuResultToText, since the bootloader's result
// codes have their own texts.
std::uint8_t TPadCom::BlExchange(TFeatureReport& report, std::u16string_view failureText,
                                 const TSourceLocation& location)
{
    std::uint8_t result = SetFeature(report[1], report);
    if (result != 0) LogMessage(std::u16string(failureText) + FuResultToText(result), location);
    return result;
}

// Shared decoding for version requests. The answer holds four 32-bit numbers at bytes 5, 9, 13 and
// 17 and a text of up to four characters at 21. The outputs are not touched when the exchange
// fails.
std::uint8_t TPadCom::VersionExchange(TFeatureReport& report, bool bootloader, std::uint32_t& number1,
                                      std::uint32_t& number2, std::uint32_t& number3, std::uint32_t& number4,
                                      std::u16string& text)
{
    std::uint8_t result = bootloader ? BlExchange(report, u"SetFeature failed retval = ")
                                     : Exchange(report, u"SetFeature failed retval = ");
    if (result != 0) return result;
    std::uint32_t numbers[4];
    for (int i = 0; i < 4; ++i)
        numbers[i] = GetBufferU32(report, 5 + 4 * i);
    text = GetBufferAnsiString(report, 21, 4);
    // A first number of 0 is taken to mean that the pad gave no version, so one is chosen by
    // product id. An id that is not in the table leaves the pad's own numbers and text.
    if (numbers[0] < 1) {
        std::uint32_t pid = 0;
        GetPID(pid);
        // The bootloader's table knows product id 1 as a version of its own.
        if (bootloader && pid == 1) {
            // Without this branch the search would find the table's row for id 1 and give zeros
            // and a question mark.
            numbers[0] = 1;
            numbers[1] = numbers[2] = numbers[3] = 0;
            text = u"E";
        } else {
            for (const auto& fallback : kVersionFallbacks) {
                if (fallback.productId != pid) continue;
                std::copy(std::begin(fallback.numbers), std::end(fallback.numbers), numbers);
                text = fallback.text;
                break;
            }
        }
    }
    number1 = numbers[0];
    number2 = numbers[1];
    number3 = numbers[2];
    number4 = numbers[3];
    return 0;
}

std::uint8_t TPadCom::GetVersion(std::uint32_t& number1, std::uint32_t& number2, std::uint32_t& number3,
                                 std::uint32_t& number4, std::u16string& text)
{
    TFeatureReport report = NewReport(feature::kGetVersion);
    return VersionExchange(report, false, number1, number2, number3, number4, text);
}

// The serial is set only when the needed exchanges succeed; it can still be empty if the second
// answer has no text either.
std::uint8_t TPadCom::GetSerialNumber(std::u16string& serial)
{
    TFeatureReport report = NewReport(feature::kGetSerialNumber);
    auto decode = [&report] {
        std::size_t length = GetBufferU16(report, 5);
        // The length comes from the pad and can be up to 65535, so both uses are capped: the zero
        // goes to byte 64 at the furthest and the text ends after nine characters. A length of 4
        // puts the zero at 11; a length of 12 puts it at 19, and still at most nine characters are
        // read.
        report[std::min<std::size_t>(7 + length, 64)] = 0;
        return GetBufferAnsiString(report, 7, static_cast<int>(std::min<std::size_t>(length, 9)));
    };
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result != 0) return result;
    std::u16string value = decode();
    if (value.empty()) {
        // Asked once more with the first answer's bytes, as the pad expects.
        report[0] = 0;
        report[1] = feature::kGetSerialNumber;
        result = Exchange(report, u"SetFeature failed retval = ");
        if (result != 0) return result;
        value = decode();
    }
    serial = value;
    return 0;
}

std::uint8_t TPadCom::GetBitmapParam(std::uint16_t& width, std::uint16_t& height)
{
    TFeatureReport report = NewReport(feature::kGetBitmapParam);
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result == 0) {
        width = GetBufferU16(report, 3);
        height = GetBufferU16(report, 5);
    }
    return result;
}

std::uint8_t TPadCom::GetFreeRamSpace(std::uint32_t& bytes)
{
    TFeatureReport report = NewReport(feature::kGetFreeRamSpace);
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result == 0) bytes = GetBufferU32(report, 3);
    return result;
}

std::uint8_t TPadCom::GetUserInput(std::uint8_t& value)
{
    TFeatureReport report = NewReport(feature::kGetUserInput);
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result == 0) value = report[3];
    return result;
}

// The number of bytes sent is the smallest of count, the data at hand and the 63 bytes after the
// command; a negative count sends none. The answer's data is not passed on.
std::uint8_t TPadCom::SayHello(TByteView data, std::int32_t count)
{
    TFeatureReport report = NewReport(feature::kSayHello);
    std::size_t n =
        std::min<std::size_t>({static_cast<std::size_t>(std::max(count, 0)), data.size(), report.size() - 2});
    std::copy_n(data.begin(), n, report.begin() + 2);
    return Exchange(report, u"[SayHello] SetFeature failed retval = ");
}

std::uint8_t TPadCom::GetVID(std::uint32_t& vid)
{
    TReadGuard io(IoLock());
    vid = Device()->GetVendorId();
    return 0;
}

std::uint8_t TPadCom::GetPID(std::uint32_t& pid)
{
    TReadGuard io(IoLock());
    pid = Device()->GetProductId(0);
    return 0;
}

// Gives the raw state bytes, at most 62 from report byte 3 on; a smaller block gets only what
// fits. The return value is the result code in byte 2 of the answer, and the block is filled even
// when that is not 0.
std::uint8_t TPadCom::GetState(TByteSpan block)
{
    TFeatureReport report = NewReport(feature::kGetState);
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result != 0) return result;
    std::copy_n(report.begin() + 3, std::min<std::size_t>(block.size(), 62), block.begin());
    return report[2];
}

// Wraps the raw read and decodes it. On failure state keeps its old contents, and a line is logged
// here even if Exchange has already logged its own.
std::uint8_t TPadCom::GetState(TPadState& state)
{
    std::array<std::uint8_t, 65> block{};
    std::uint8_t result = GetState(TByteSpan(block));
    if (result != 0) {
        LogMessage(u"GetState failed retval = " + RetvalToText(result));
        return result;
    }
    ParsePadState(block, state);
    return 0;
}

// Reads the state up to count times until one byte has the wanted value. There are pauses between
// the reads only, so a value already reached returns without waiting, and count 5 with a pause of
// 100 pauses for at most 400 ms in all. A count of 0 reads nothing and ends as a timeout.
std::uint8_t TPadCom::PollState(std::size_t stateByte, std::uint8_t value, std::int32_t count, std::uint32_t pause,
                                std::u16string_view timeoutText)
{
    std::uint8_t result = kPadResultNoExchange;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i > 0) PollPause(pause);
        // A script sets the count: a stop request ends the poll as a failure.
        if (TScriptRun::StopRequested()) {
            // Keeps the part of the text up to the bracket: "[SetMode] timeout = 0" becomes
            // "[SetMode] terminated". In a text without a bracket find gives npos, and npos + 1
            // wraps to 0, so the prefix is empty.
            LogMessage(std::u16string(timeoutText.substr(0, timeoutText.find(u']') + 1)) + u" terminated");
            return result;
        }
        std::array<std::uint8_t, 65> block{};
        std::uint8_t state = GetState(TByteSpan(block));
        if (state != 0) {
            LogMessage(u"GetState failed retval = " + RetvalToText(state));
            return state;
        }
        if (block[stateByte] == value) return 0;
    }
    LogMessage(timeoutText);
    return result;
}

// Sends the mode, then waits for the pad to report it in its state. The command has gone out
// before count is looked at, so a negative count returns kPadResultNoExchange with the mode
// already sent.
std::uint8_t TPadCom::SetMode(std::uint8_t mode, std::uint8_t option, std::int32_t count)
{
    TFeatureReport report = NewReport(feature::kSetMode);
    report[2] = mode;
    report[3] = option;
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result != 0) return result;
    if (count < 0) return kPadResultNoExchange;
    return PollState(kStateModeByte, mode, count, kModePollPause, u"[SetMode] timeout = 0");
}

// Works as SetMode does, but watches the rotation byte and pauses 200 ms between reads.
std::uint8_t TPadCom::SetRotated(std::uint8_t value, std::int32_t count)
{
    TFeatureReport report = NewReport(feature::kSetRotated);
    report[2] = value;
    std::uint8_t result = Exchange(report, u"[SetRotated] SetFeature failed retval = ");
    if (result != 0) return result;
    if (count < 0) return kPadResultNoExchange;
    return PollState(kStateRotationByte, value, count, kRotationPollPause, u"[SetOrientation] timeout = 0");
}

std::uint8_t TPadCom::PersistRotationState()
{
    TFeatureReport report = NewReport(feature::kPersistRotationState);
    return Exchange(report, u"[PersistRotationState] SetFeature failed retval = ");
}

std::uint8_t TPadCom::EnableDrawing(std::uint8_t enabled)
{
    TFeatureReport report = NewReport(feature::kEnableDrawing);
    report[2] = enabled;
    return Exchange(report, u"[EnableDrawing] SetFeature failed retval = ");
}

std::uint8_t TPadCom::Calibrate()
{
    TFeatureReport report = NewReport(feature::kCalibrate);
    return Exchange(report, u"[Calibrate] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetBatteryState(std::uint8_t state)
{
    TFeatureReport report = NewReport(feature::kSetBatteryState);
    report[2] = state;
    return Exchange(report, u"SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetRotationButtonEnabled(std::uint8_t value)
{
    TFeatureReport report = NewReport(feature::kSetRotationButtonEnabled);
    report[2] = value;
    return Exchange(report, u"SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetButtonEnabledState(std::uint8_t buttonId, std::uint8_t enabled)
{
    TFeatureReport report = NewReport(feature::kSetButtonEnabledState);
    report[2] = buttonId;
    report[3] = enabled;
    return Exchange(report, u"SetFeature failed retval = ");
}

std::uint8_t TPadCom::CreateSignatureRect(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                                          std::uint32_t value)
{
    TFeatureReport report = NewReport(feature::kCreateSignatureRect);
    SetBufferU16(report, 2, x);
    SetBufferU16(report, 4, y);
    SetBufferU16(report, 6, width);
    SetBufferU16(report, 8, height);
    SetBufferU32(report, 10, value);
    return Exchange(report, u"[CreateSignatureRect] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetPageNumStr(std::u16string_view text)
{
    TFeatureReport report = NewReport(feature::kSetPageNumStr);
    CopyStringToBuffer(report, 2, 20, 0, text);
    return Exchange(report, u"[SetPageNumStr] SetFeature failed retval = ");
}

std::uint8_t TPadCom::StartSignatureTaking(std::int32_t, std::int32_t, const TSmartPointer<TStream>&)
{
    if (TLoggerPtr logger = Logger()) logger->PrintLn(u"StartSignatureTaking...");
    return 0;
}

std::uint8_t TPadCom::StopSignatureTaking()
{
    if (TLoggerPtr logger = Logger()) logger->PrintLn(u"StopSignatureTaking...");
    return 0;
}

// The clock's fields are packed BCD in bytes 7 to 13, except the day of the week, which is a plain
// number in byte 10. The outputs are set only on success.
std::uint8_t TPadCom::ReadRtc(std::uint32_t& year, std::uint8_t& month, std::uint8_t& day, std::uint8_t& dayOfWeek,
                              std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second)
{
    TFeatureReport report = NewReport(feature::kReadRtc);
    std::uint8_t result = Exchange(report, u"[ReadRtc] SetFeature failed retval = ");
    if (result != 0) return result;
    second = FromBcd(report[7]);
    minute = FromBcd(report[8]);
    hour = FromBcd(report[9]);
    dayOfWeek = report[10];
    day = FromBcd(report[11]);
    month = FromBcd(report[12]);
    year = FromBcd(report[13]) + 2000u;
    return 0;
}

// Mirrors ReadRtc byte for byte. Only the year is checked; the other fields have to be in range
// when they arrive, as Bcd would keep just their last two digits.
std::uint8_t TPadCom::WriteRtc(std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint8_t dayOfWeek,
                               std::uint8_t hour, std::uint8_t minute, std::uint8_t second)
{
    // Refused before the subtraction below, which would turn an earlier year into a huge unsigned
    // number.
    if (year < 2000) {
        LogMessage(u"[WriteRtc] Year must be at least 2000: " + IntToStr(year));
        return kPadResultNoExchange;
    }
    // The pad keeps two BCD digits of the year.
    if (year > 2099) {
        LogMessage(u"[WriteRtc] Year must be at most 2099: " + IntToStr(year));
        return kPadResultNoExchange;
    }
    TFeatureReport report = NewReport(feature::kWriteRtc);
    report[7] = Bcd(second);
    report[8] = Bcd(minute);
    report[9] = Bcd(hour);
    report[10] = dayOfWeek;
    report[11] = Bcd(day);
    report[12] = Bcd(month);
    report[13] = Bcd(static_cast<std::uint32_t>(year - 2000));
    return Exchange(report, u"[WriteRtc] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetBrightness(std::uint32_t value)
{
    TFeatureReport report = NewReport(feature::kSetBrightness);
    SetBufferU32(report, 2, value);
    return Exchange(report, u"[SetBrightness] SetFeature failed retval = ");
}

std::uint8_t TPadCom::PersistBrighness()
{
    TFeatureReport report = NewReport(feature::kPersistBrightness);
    return Exchange(report, u"[PersistBrighness] SetFeature failed retval = ");
}

std::uint8_t TPadCom::ResetBrightness()
{
    TFeatureReport report = NewReport(feature::kResetBrightness);
    return Exchange(report, u"[ResetBrightness] SetFeature failed retval = ");
}

// The value is taken from the report whatever the result, so it counts only when 0 is returned;
// GetUserInput, by contrast, leaves its output alone on failure.
std::uint8_t TPadCom::GetMinimalBrightness(std::uint8_t& value)
{
    TFeatureReport report = NewReport(feature::kGetMinimalBrightness);
    std::uint8_t result = Exchange(report, u"[GetMinimalBrightness] SetFeature failed retval = ");
    value = report[3];
    return result;
}

// The key starts at byte 7, and Unlock puts it in the same place with the same call, so the two
// have to change together.
std::uint8_t TPadCom::SetAdminKey(std::u16string_view key)
{
    TFeatureReport report = NewReport(feature::kSetAdminKey);
    CopyStringToBuffer(report, kKeyAt, 0, key);
    return Exchange(report, u"[SetAdminKey] SetFeature failed retval = ");
}

std::uint8_t TPadCom::Unlock(std::u16string_view adminKey)
{
    TFeatureReport report = NewReport(feature::kUnlock);
    CopyStringToBuffer(report, kKeyAt, 0, adminKey);
    return Exchange(report, u"[Unlock] SetFeature failed retval = ");
}

// At most 32 bytes of the hash are sent, in bytes 7 to 38; a shorter one is followed by zeros.
std::uint8_t TPadCom::SetFinalDocHash(TByteView hash)
{
    TFeatureReport report = NewReport(feature::kSetFinalDocHash);
    std::copy_n(hash.begin(), std::min<std::size_t>(hash.size(), 32), report.begin() + 7);
    return Exchange(report, u"[SetFinalDocHash] SetFeature failed retval = ");
}

std::uint8_t TPadCom::SetPreliminaryDocHash(TByteView hash)
{
    TFeatureReport report = NewReport(feature::kSetPreliminaryDocHash);
    std::copy_n(hash.begin(), std::min<std::size_t>(hash.size(), 32), report.begin() + 7);
    return Exchange(report, u"[SetPreliminaryDocHash] SetFeature failed retval = ");
}

// Collects the key material in one block, writes it to the pad, unlocks the pad and copies the
// block to flash. The first failure ends the run with that step's code, so when Unlock fails the
// flash copy is not tried.
std::uint8_t TPadCom::SetAesKey(TByteView aesKey, TByteView serial, TByteView groupKey, std::u16string_view adminKey)
{
    std::uint8_t result = ClearTr();
    if (result != 0) {
        LogMessage(u"[SetAesKey]ClearTr failed: " + RetvalToText(result));
        return result;
    }
    // Fixed layout: 32 bytes of key, 10 of serial from offset 32, 20 of group key from offset 42,
    // 62 in all. Longer inputs are cut and shorter ones leave zeros, so no part can shift the
    // next.
    std::array<std::uint8_t, 100> block{};
    std::copy_n(aesKey.begin(), std::min<std::size_t>(aesKey.size(), 32), block.begin());
    std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 10), block.begin() + 32);
    std::copy_n(groupKey.begin(), std::min<std::size_t>(groupKey.size(), 20), block.begin() + 42);
    std::int32_t count = 62;
    result = WriteToTr(0, TByteView(block).first(62), count);
    if (result != 0) {
        LogMessage(u"[SetAesKey]WriteToTr failed: " + RetvalToText(result));
        return result;
    }
    result = Unlock(adminKey);
    if (result != 0) {
        LogMessage(u"[SetAesKey]Unlock failed: " + RetvalToText(result));
        return result;
    }
    result = CopyRamToFlash(0, 0, 62);
    if (result != 0) {
        LogMessage(u"[SetAesKey]CopyRamToFlash failed: " + RetvalToText(result));
        return result;
    }
    return 0;
}

// A special command has its subcommand in byte 2, which moves the value on to byte 3.
std::uint8_t TPadCom::TouchResolutionSet(std::uint32_t value)
{
    TFeatureReport report = NewReport(feature::kSpecial);
    report[2] = special::kTouchResolutionSet;
    SetBufferU32(report, 3, value);
    return Exchange(report, u"[TouchResolutionSet] SetFeature failed retval = ");
}

std::uint8_t TPadCom::TouchResolutionGet(std::uint8_t& value)
{
    TFeatureReport report = NewReport(feature::kSpecial);
    report[2] = special::kTouchResolutionGet;
    std::uint8_t result = Exchange(report, u"[TouchResolutionGet] SetFeature failed retval = ");
    value = report[3];
    return result;
}

// The four numbers start at byte 3 of the answer, one later than in the request of
// TouchCalibrationDataSet, because an answer has its result code in byte 2. They are set even on
// failure, so look at the result first.
std::uint8_t TPadCom::TouchCalibrationDataGet(std::uint32_t& left, std::uint32_t& top, std::uint32_t& right,
                                              std::uint32_t& bottom)
{
    TFeatureReport report = NewReport(feature::kTouchCalibrationDataGet);
    std::uint8_t result = Exchange(report, u"[TouchCalibrationDataGet] SetFeature failed retval = ");
    left = GetBufferU32(report, 3);
    top = GetBufferU32(report, 7);
    right = GetBufferU32(report, 11);
    bottom = GetBufferU32(report, 15);
    return result;
}

std::uint8_t TPadCom::TouchCalibrationDataSet(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                              std::uint32_t bottom)
{
    TFeatureReport report = NewReport(feature::kTouchCalibrationDataSet);
    SetBufferU32(report, 2, left);
    SetBufferU32(report, 6, top);
    SetBufferU32(report, 10, right);
    SetBufferU32(report, 14, bottom);
    return Exchange(report, u"[TouchCalibrationDataSet] SetFeature failed retval = ");
}

// Reads an input report instead of exchanging a feature report, and unpacks two groups of four
// 16-bit values from it, one from byte 3 and one from byte 11.
std::uint8_t TPadCom::Get140TouchValues(std::uint8_t& counter, std::uint16_t& line1, std::uint16_t& x1,
                                        std::uint16_t& y1, std::uint16_t& z1, std::uint16_t& line2, std::uint16_t& x2,
                                        std::uint16_t& y2, std::uint16_t& z2)
{
    TFeatureReport buffer{};
    std::uint32_t n = 0;
    {
        TReadGuard io(IoLock());
        n = Device()->ReadFile(buffer, -1, 21, 0);
    }
    TLoggerPtr logger = Logger();
    if (n == 0) {
        LogMessage(u"[Get140TouchValues] Device.ReadFile returned false");
        LogHexDump(logger, TByteView(buffer), 0);
        return kPadResultNoExchange;
    }
    // All 21 bytes must have arrived and byte 1 must be 2, or the fields below would be taken from
    // bytes that were not sent.
    if (n > 20 && buffer[1] == 2) {
        counter = buffer[2];
        line1 = GetBufferU16(buffer, 3);
        x1 = GetBufferU16(buffer, 5);
        y1 = GetBufferU16(buffer, 7);
        z1 = GetBufferU16(buffer, 9);
        line2 = GetBufferU16(buffer, 11);
        x2 = GetBufferU16(buffer, 13);
        y2 = GetBufferU16(buffer, 15);
        z2 = GetBufferU16(buffer, 17);
        return 0;
    }
    // No touch data is no failure here: the result is 0 and the outputs keep their old values, so
    // a caller that has to tell the cases apart should preset counter. GetTouchValues returns
    // kPadResultNoExchange in the same case.
    if (buffer[1] == 255) {
        LogMessage(u"[Get140TouchValues] no data received");
        return 0;
    }
    LogMessage(u"[Get140TouchValues] unknown data received");
    LogHexDump(logger, TByteView(buffer), static_cast<int>(n));
    return kPadResultNoExchange;
}

std::uint8_t TPadCom::GetTouchValues(TTouchValues& record)
{
    AHidDevicePtr device = Device();
    TBytes buffer(std::max<std::uint32_t>(device->GetInputReportSize(), 65), 0);
    std::uint32_t n = device->ReadFile(buffer, -1, device->GetInputReportSize(), 0);
    TLoggerPtr logger = Logger();
    if (n == 0) {
        LogMessage(u"[GetTouchValues] Device.ReadFile returned false");
        LogHexDump(logger, TByteView(buffer), 0);
        return kPadResultNoExchange;
    }
    if (n > 20 && buffer[1] == 2) {
        // Starts at byte 1, so the record begins with the 2 just tested, and its second byte is
        // what Get140TouchValues calls counter.
        std::copy_n(buffer.begin() + 1, record.size(), record.begin());
        return 0;
    }
    if (buffer[1] == 255) {
        LogMessage(u"[GetTouchValues] no data received");
        return kPadResultNoExchange;
    }
    LogMessage(u"[GetTouchValues] unknown data received len = " + UIntToStr(n));
    LogHexDump(logger, TByteView(buffer), static_cast<int>(n));
    return kPadResultNoExchange;
}

std::uint8_t TPadCom::GetUsedTransportProtocol(std::uint8_t& protocol)
{
    TFeatureReport report = NewReport(feature::kGetUsedTransportProtocol);
    std::uint8_t result = Exchange(report, u"[GetUsedTransportProtocol] SetFeature failed retval = ");
    protocol = report[3];
    return result;
}

// Goes out through SendOutputReport, not through Exchange, so this method logs nothing itself and
// takes no data from an answer.
std::uint8_t TPadCom::SetUsedTransportProtocol(std::uint8_t protocol)
{
    TFeatureReport report = NewReport(feature::kSetUsedTransportProtocol);
    report[2] = protocol;
    return SendOutputReport(report);
}

} // namespace kestrun
