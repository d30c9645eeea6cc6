/*
 * Holds the settings of a simulated pad and answers the feature commands that read or change them.
 * A handler takes its parameters from the request, writes data into the answer and returns a
 * result code; the tables at the end pair command codes with handlers. Mode and rotation changes
 * can be held back, and they take effect inside ReadStateBlock after a set number of reads.
 * Rotation and brightness exist twice, as current and as persisted values, and Restart goes back
 * to the persisted ones. Tests reach many of the same fields by name through SetValue and
 * GetValue.
 */
#include "PadState.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>
#include <chrono>

namespace qelsim {

namespace {

using namespace std::chrono;

// Day 0 of the pad's clock. WriteRtc and ReadRtc both convert through it, so they must go on
// sharing one value.
constexpr sys_days kEpoch = sys_days(year(2000) / January / 1);

// The system clock counts in UTC, so a new pad starts with UTC time, not local time.
int64_t NowSeconds()
{
    return duration_cast<seconds>(system_clock::now() - kEpoch).count();
}

} // namespace

PadState::PadState()
{
    m_clock.seconds = NowSeconds();
    sys_days today = floor<days>(system_clock::now());
    // c_encoding counts from 0 for Sunday to 6 for Saturday, the same 0 to 6 that WriteRtc
    // accepts.
    m_clock.dayOfWeek = static_cast<uint8_t>(weekday(today).c_encoding());
    // Elapsed time is measured on the steady clock, so setting the computer's time does not make
    // the pad's clock jump.
    m_clock.setAt = steady_clock::now();
}

bool PadState::SetConnectionType(uint8_t type)
{
    // Relies on the types running from 0 to CCT_UART without a gap; a new type at the end needs
    // this limit moved.
    if (type > CCT_UART) return false;
    m_connectionType = type;
    return true;
}

void PadState::SetOutputControl(bool enabled, uint32_t value1, uint32_t value2)
{
    m_outputControlEnabled = enabled;
    m_outputControlValue1 = value1;
    m_outputControlValue2 = value2;
}

void PadState::SetMode(uint8_t mode)
{
    // With no delay the mode counts at once. Clearing the pending mode matters too: an older
    // request still waiting would otherwise replace this one at a later read.
    if (m_modeDelayReads == 0) {
        m_mode = mode;
        m_pendingMode = -1;
        return;
    }
    // A second request before the first took effect replaces it and starts the count again.
    m_pendingMode = mode;
    m_pendingModeReads = m_modeDelayReads;
}

void PadState::SetRotation(uint8_t rotation)
{
    if (m_rotationDelayReads == 0) {
        m_rotation = rotation;
        m_pendingRotation = -1;
        return;
    }
    m_pendingRotation = rotation;
    m_pendingRotationReads = m_rotationDelayReads;
}

std::array<uint8_t, PadState::kStateBlockSize> PadState::ReadStateBlock()
{
    // The counter is tested before it goes down. With a delay of 2, two reads still show the old
    // mode and the third finds 0 and switches. This happens before the block is filled, so that
    // third read already shows the new mode. The counter wraps past 0 then, but is not looked at
    // again until SetMode sets it.
    if (m_pendingMode >= 0 && m_pendingModeReads-- == 0) {
        m_mode = static_cast<uint8_t>(m_pendingMode);
        m_pendingMode = -1;
    }
    if (m_pendingRotation >= 0 && m_pendingRotationReads-- == 0) {
        m_rotation = static_cast<uint8_t>(m_pendingRotation);
        m_pendingRotation = -1;
    }
    // Starts as zeros, so positions not written below read as 0. GetState puts the block at answer
    // byte 3, which makes block[18] answer byte 21.
    std::array<uint8_t, kStateBlockSize> block{};
    block[4] = Locked() ? 1 : 0;
    block[5] = m_adminKeySet ? 1 : 0;
    block[6] = m_preDocHashSet ? 1 : 0;
    block[7] = m_finalDocHashSet ? 1 : 0;
    block[8] = m_aesContextSet ? 1 : 0;
    block[9] = m_mode;
    block[10] = m_rotation;
    block[13] = m_batteryState;
    block[14] = m_rotationButtonEnabled;
    // One byte is enough for the 10 to 100 that SetBrightness allows. A larger value set by name
    // shows only its low 8 bits: 300 reads as 44.
    block[15] = static_cast<uint8_t>(m_brightness);
    block[18] = m_configurationState;
    Put32(block, 19, m_errorFlags);
    return block;
}

void PadState::Restart()
{
    m_mode = 0;
    // Changes still waiting are dropped, or they would show up some reads after the restart.
    m_pendingMode = -1;
    m_pendingRotation = -1;
    m_rotation = m_persistedRotation;
    m_brightness = m_persistedBrightness;
    m_drawingEnabled = 0;
    // The admin key and its flag are kept, and that is why Locked() turns true again. The document
    // hashes lose only their flags, which is enough for FinalDocHash to answer null.
    m_unlocked = false;
    m_preDocHashSet = false;
    m_finalDocHashSet = false;
}

void PadState::SetAdminKey(std::span<const uint8_t> key)
{
    // Unlock compares the full 58 bytes, so the rest of a longer earlier key must not stay behind
    // a shorter new one. Input beyond 58 bytes is cut off.
    m_adminKey.fill(0);
    std::copy_n(key.begin(), std::min(key.size(), m_adminKey.size()), m_adminKey.begin());
    m_adminKeySet = true;
    m_unlocked = true;
}

// Sets fields without the range checks of the feature commands and cuts the value to the field's
// width.
bool PadState::SetValue(const std::string& name, uint32_t value)
{
    if (name == "mode") {
        m_mode = static_cast<uint8_t>(value);
        // Drops a waiting change, which would otherwise overwrite this value at a later state
        // read.
        m_pendingMode = -1;
    } else if (name == "rotation") {
        m_rotation = static_cast<uint8_t>(value);
        m_pendingRotation = -1;
    } else if (name == "mode_delay_reads") {
        // Counts from the next SetMode on; a change already waiting keeps the number of reads it
        // started with.
        m_modeDelayReads = value;
    } else if (name == "rotation_delay_reads") {
        m_rotationDelayReads = value;
    } else if (name == "configuration_state") {
        m_configurationState = static_cast<uint8_t>(value);
    } else if (name == "error_flags") {
        m_errorFlags = value;
    } else if (name == "battery_state") {
        m_batteryState = static_cast<uint8_t>(value);
    } else if (name == "brightness") {
        m_brightness = value;
    } else if (name == "user_input") {
        m_userInput = static_cast<uint8_t>(value);
    } else if (name == "clock_running") {
        // SetRunning first folds the time passed so far into the stored seconds, so stopping
        // freezes the clock at the present time and starting goes on from there.
        m_clock.SetRunning(value != 0);
    } else if (name == "locked") {
        // Setting 1 locks the pad only when an admin key is set, since Locked() needs both.
        m_unlocked = value == 0;
    } else if (name.size() == 8 && name.starts_with("version") && name[7] >= '1' && name[7] <= '4') {
        // The size test before it makes name[7] the last character. "version1" to "version4" give
        // index 0 to 3.
        m_version[name[7] - '1'] = value;
    } else {
        return false;
    }
    return true;
}

bool PadState::GetValue(const std::string& name, uint32_t& value) const
{
    // Gives the mode in force. Unlike a state block read, this does not bring a waiting change
    // closer.
    if (name == "mode") value = m_mode;
    else if (name == "rotation") value = m_rotation;
    else if (name == "persisted_rotation") value = m_persistedRotation;
    else if (name == "configuration_state") value = m_configurationState;
    else if (name == "error_flags") value = m_errorFlags;
    else if (name == "battery_state") value = m_batteryState;
    else if (name == "brightness") value = m_brightness;
    else if (name == "persisted_brightness") value = m_persistedBrightness;
    else if (name == "user_input") value = m_userInput;
    else if (name == "clock_running") value = m_clock.running ? 1 : 0;
    else if (name == "locked") value = Locked() ? 1 : 0;
    else if (name == "admin_key_set") value = m_adminKeySet ? 1 : 0;
    else if (name == "drawing_enabled") value = m_drawingEnabled;
    else if (name == "rotation_button_enabled") value = m_rotationButtonEnabled;
    else if (name == "touch_resolution") value = m_touchResolution;
    else if (name == "transport_protocol") value = m_transportProtocol;
    else if (name == "customer_logo_value1") value = m_customerLogoValue1;
    else if (name == "customer_logo_value2") value = m_customerLogoValue2;
    else if (name == "signature_rect_value") value = m_signatureRectValue;
    else return false;
    return true;
}

// ---------------------------------------------------------------------------
// Feature commands.

struct PadStateCommands {
    // PadState names this struct a friend, so handlers can work on its private fields directly.
    static PadState& S(FeatureCall& call) { return call.pad.state; }

    static uint8_t SetMode(FeatureCall& call)
    {
        uint8_t mode = call.request[2];
        if (mode > PadState::kLastMode) return RETVAL_INVALID_VALUE;
        // The bootloader is reached only by invalidating the firmware and
        // restarting the pad.
        if (mode == PadState::kModeBoot) return RETVAL_SWITCHMODE_NOT_ALLOWED;
        // Success means that the mode was accepted; with a delay set, the state block still shows
        // the old one for a while.
        S(call).SetMode(mode);
        return RETVAL_SUCCESS;
    }

    static uint8_t EnableDrawing(FeatureCall& call)
    {
        if (call.request[2] > 1) return RETVAL_INVALID_VALUE;
        S(call).m_drawingEnabled = call.request[2];
        return RETVAL_SUCCESS;
    }

    // Accepted without any effect: the touch calibration values change only through
    // TouchCalibrationDataSet.
    static uint8_t Calibrate(FeatureCall&) { return RETVAL_SUCCESS; }

    static uint8_t SetRotated(FeatureCall& call)
    {
        if (call.request[2] > 1) return RETVAL_INVALID_VALUE;
        S(call).SetRotation(call.request[2]);
        return RETVAL_SUCCESS;
    }

    static uint8_t WriteRtc(FeatureCall& call)
    {
        const Report& r = call.request;
        int second = FromBcd(r[7]), minute = FromBcd(r[8]), hour = FromBcd(r[9]);
        int day = FromBcd(r[11]), month = FromBcd(r[12]), yearOf2000 = FromBcd(r[13]);
        // A negative number from FromBcd is refused together with values out of range. The day of
        // the week in byte 10 is a plain number, not BCD. Day and month are only tested for their
        // sign here, as date.ok() settles the rest.
        if (second < 0 || minute < 0 || hour < 0 || day < 0 || month < 0 || yearOf2000 < 0 || second > 59 ||
            minute > 59 || hour > 23 || r[10] > 6)
            return RETVAL_INVALID_VALUE;
        std::chrono::year_month_day date(std::chrono::year(2000 + yearOf2000),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day)));
        // Catches month 13, day 0 and days the month does not have: 29 February passes for 2024
        // but not for 2023.
        if (!date.ok()) return RETVAL_INVALID_VALUE;
        auto days = (std::chrono::sys_days(date) - kEpoch).count();
        PadState::Clock& clock = S(call).m_clock;
        // The 64-bit factor keeps the product from overflowing. 2 January 2000, 01:00:05 gives
        // 86400 + 3600 + 5 = 90005.
        clock.seconds = days * 86400LL + hour * 3600 + minute * 60 + second;
        // Taken as sent, not worked out from the date; later days are counted on from it.
        clock.dayOfWeek = r[10];
        clock.setAt = std::chrono::steady_clock::now();
        return RETVAL_SUCCESS;
    }

    static uint8_t ReadRtc(FeatureCall& call)
    {
        const PadState::Clock& clock = S(call).m_clock;
        // Read once for all fields, so a second that passes meanwhile cannot mix two times in one
        // answer. 90005 splits into day 1 and second 3605, which is 01:00:05.
        int64_t now = clock.Now();
        int64_t dayNumber = now / 86400;
        int64_t secondOfDay = now % 86400;
        std::chrono::year_month_day date(kEpoch + std::chrono::days(dayNumber));
        Report& a = call.answer;
        a[7] = ToBcd(static_cast<uint32_t>(secondOfDay % 60));
        a[8] = ToBcd(static_cast<uint32_t>(secondOfDay / 60 % 60));
        a[9] = ToBcd(static_cast<uint32_t>(secondOfDay / 3600));
        // Adds the midnights passed since the clock was set, modulo 7: a written 6 becomes 0 after
        // one midnight.
        a[10] = clock.DayOfWeekAt(now);
        a[11] = ToBcd(static_cast<unsigned>(date.day()));
        a[12] = ToBcd(static_cast<unsigned>(date.month()));
        a[13] = ToBcd(static_cast<uint32_t>(static_cast<int>(date.year()) - 2000));
        return RETVAL_SUCCESS;
    }

    static uint8_t SetRotationButtonEnabled(FeatureCall& call)
    {
        if (call.request[2] > 1) return RETVAL_INVALID_VALUE;
        S(call).m_rotationButtonEnabled = call.request[2];
        return RETVAL_SUCCESS;
    }

    static uint8_t SetBatteryState(FeatureCall& call)
    {
        // Takes any byte and shows it unchanged at position 13 of the state block.
        S(call).m_batteryState = call.request[2];
        return RETVAL_SUCCESS;
    }

    // Serial number: its length as 16 bits at byte 5, its ASCII characters
    // from byte 7 on (as many as fit the report).
    static uint8_t GetSerialNumber(FeatureCall& call)
    {
        const std::string& serial = call.identity.serial;
        // The length sent is the number of characters copied, so for a serial number that is cut
        // it still matches the text in the report.
        std::size_t n = std::min<std::size_t>(serial.size(), call.answer.size() - 7);
        Put16(call.answer, 5, static_cast<uint32_t>(n));
        PutText(call.answer, 7, serial, n);
        return RETVAL_SUCCESS;
    }

    static uint8_t GetVersion(FeatureCall& call)
    {
        // Four 32-bit numbers at bytes 5, 9, 13 and 17; the text follows directly at 5 + 4 * 4 =
        // 21.
        for (std::size_t i = 0; i < 4; ++i)
            Put32(call.answer, 5 + 4 * i, S(call).m_version[i]);
        PutText(call.answer, 21, "S", 4);
        return RETVAL_SUCCESS;
    }

    static uint8_t GetBitmapParam(FeatureCall& call)
    {
        // Fixed numbers, equal to the last two of the initial signature rectangle.
        // CreateSignatureRect does not change this answer.
        Put16(call.answer, 3, 640);
        Put16(call.answer, 5, 200);
        return RETVAL_SUCCESS;
    }

    static uint8_t SetPreliminaryDocHash(FeatureCall& call)
    {
        // Takes bytes 7 to 38. A repeated command replaces the hash, and the flag stays set until
        // Restart.
        std::copy_n(call.request.begin() + 7, PadState::kDocHashSize, S(call).m_preDocHash.begin());
        S(call).m_preDocHashSet = true;
        return RETVAL_SUCCESS;
    }

    static uint8_t SetFinalDocHash(FeatureCall& call)
    {
        std::copy_n(call.request.begin() + 7, PadState::kDocHashSize, S(call).m_finalDocHash.begin());
        // From here on FinalDocHash hands out the hash instead of null.
        S(call).m_finalDocHashSet = true;
        return RETVAL_SUCCESS;
    }

    static uint8_t SetAdminKey(FeatureCall& call)
    {
        PadState& s = S(call);
        // An existing key can be replaced only while the pad is unlocked. Without this test a new
        // key would open a locked pad, because setting one also unlocks.
        if (s.Locked()) return RETVAL_ADMINKEY_ALREADY_SET;
        // Copies the full 58 bytes, so nothing of an earlier key is left and no zero fill is
        // needed; a shorter key has to arrive already padded.
        std::copy_n(call.request.begin() + 7, PadState::kAdminKeySize, s.m_adminKey.begin());
        s.m_adminKeySet = true;
        s.m_unlocked = true;
        return RETVAL_SUCCESS;
    }

    static uint8_t PersistRotationState(FeatureCall& call)
    {
        // Saves the rotation in force; one still waiting for its state reads is not included.
        S(call).m_persistedRotation = S(call).m_rotation;
        return RETVAL_SUCCESS;
    }

    static uint8_t GetState(FeatureCall& call)
    {
        auto block = S(call).ReadStateBlock();
        // The 62 bytes fill the answer from byte 3 to byte 64.
        std::copy(block.begin(), block.end(), call.answer.begin() + 3);
        return RETVAL_SUCCESS;
    }

    static uint8_t Unlock(FeatureCall& call)
    {
        PadState& s = S(call);
        // With no key set the pad is not locked, so any key is answered with success.
        if (!s.m_adminKeySet) return RETVAL_SUCCESS;
        // All 58 bytes must match, padding included. A wrong key leaves the lock as it was, so a
        // pad already open stays open.
        if (!std::equal(s.m_adminKey.begin(), s.m_adminKey.end(), call.request.begin() + 7))
            return RETVAL_WRONG_ADMINKEY;
        s.m_unlocked = true;
        return RETVAL_SUCCESS;
    }

    static uint8_t GetUserInput(FeatureCall& call)
    {
        call.answer[3] = S(call).m_userInput;
        return RETVAL_SUCCESS;
    }

    static uint8_t SetPageNumStr(FeatureCall& call)
    {
        S(call).m_pageNumber = GetText(call.request, 2, 20);
        return RETVAL_SUCCESS;
    }

    static uint8_t CreateSignatureRect(FeatureCall& call)
    {
        std::array<uint16_t, 4> rect{};
        for (std::size_t i = 0; i < 4; ++i)
            rect[i] = Get16(call.request, 2 + 2 * i);
        // Tested before anything is stored, so a refused rectangle leaves the previous one and its
        // value in place.
        if (rect[2] == 0 || rect[3] == 0) return RETVAL_INVALID_VALUE;
        S(call).m_signatureRect = rect;
        S(call).m_signatureRectValue = Get32(call.request, 10);
        return RETVAL_SUCCESS;
    }

    static uint8_t TouchCalibrationDataGet(FeatureCall& call)
    {
        // Answers start at byte 3 because byte 2 carries the result code, while the matching set
        // command reads its values from byte 2 on.
        for (std::size_t i = 0; i < 4; ++i)
            Put32(call.answer, 3 + 4 * i, S(call).m_touchCalibration[i]);
        return RETVAL_SUCCESS;
    }

    static uint8_t TouchCalibrationDataSet(FeatureCall& call)
    {
        std::array<uint32_t, 4> values{};
        for (std::size_t i = 0; i < 4; ++i)
            values[i] = Get32(call.request, 2 + 4 * i);
        // Value 0 must lie below value 2 and value 1 below value 3. The initial 0, 0, 4095, 4095
        // passes; 100, 0, 100, 4095 is refused because the first pair spans nothing.
        if (values[0] >= values[2] || values[1] >= values[3]) return RETVAL_INVALID_VALUE;
        S(call).m_touchCalibration = values;
        return RETVAL_SUCCESS;
    }

    static uint8_t SetBrightness(FeatureCall& call)
    {
        uint32_t value = Get32(call.request, 2);
        // Both ends count: 10 and 100 are accepted, 9 and 101 are not.
        if (value < PadState::kMinimalBrightness || value > 100) return RETVAL_INVALID_VALUE;
        S(call).m_brightness = value;
        return RETVAL_SUCCESS;
    }

    static uint8_t ResetBrightness(FeatureCall& call)
    {
        // Changes the current brightness only. Unless PersistBrightness follows, Restart brings
        // back the value persisted earlier.
        S(call).m_brightness = PadState::kDefaultBrightness;
        return RETVAL_SUCCESS;
    }

    static uint8_t PersistBrightness(FeatureCall& call)
    {
        S(call).m_persistedBrightness = S(call).m_brightness;
        return RETVAL_SUCCESS;
    }

    static uint8_t GetMinimalBrightness(FeatureCall& call)
    {
        call.answer[3] = PadState::kMinimalBrightness;
        return RETVAL_SUCCESS;
    }

    static uint8_t UpdateCustomerLogo(FeatureCall& call)
    {
        S(call).m_customerLogoValue1 = Get32(call.request, 2);
        S(call).m_customerLogoValue2 = Get16(call.request, 6);
        return RETVAL_SUCCESS;
    }

    static uint8_t SayHello(FeatureCall& call)
    {
        S(call).CountHello();
        return RETVAL_SUCCESS;
    }

    static uint8_t SetButtonEnabledState(FeatureCall& call)
    {
        if (call.request[3] > 1) return RETVAL_INVALID_VALUE;
        // The entry for a button is created the first time it is set; any number from 0 to 255
        // will do.
        S(call).m_buttonEnabled[call.request[2]] = call.request[3];
        return RETVAL_SUCCESS;
    }

    static uint8_t GetUsedTransportProtocol(FeatureCall& call)
    {
        call.answer[3] = static_cast<uint8_t>(S(call).m_transportProtocol);
        return RETVAL_SUCCESS;
    }

    // Command 250 is a family; the touch resolution uses sub-commands 5 and 6.
    static uint8_t SpecialCommand(FeatureCall& call)
    {
        switch (call.request[2]) {
        case special::kTouchResolutionSet: {
            uint32_t value = Get32(call.request, 3);
            // Checked at full 32-bit width, so 257 is refused here rather than cut to 1 when
            // ReadTouch-style answers use a single byte.
            if (value < 1 || value > 3) return RETVAL_INVALID_VALUE;
            S(call).m_touchResolution = value;
            return RETVAL_SUCCESS;
        }
        case special::kTouchResolutionGet:
            call.answer[3] = static_cast<uint8_t>(S(call).m_touchResolution);
            return RETVAL_SUCCESS;
        case special::kUhtTest:
            return call.pad.uht.Frame(call.request, &call.answer);
        default: {
            // The other sub-commands are the firmware's special services.
            uint8_t result = RETVAL_COMMAND_NOT_IMPLEMENTED;
            // The result is preset to "not implemented", which goes back to the host unless the
            // call changes it.
            call.pad.special.Command(call.request, call.answer, result);
            return result;
        }
        }
    }

    // Output report 225: byte 2 the transport protocol, 0 or 1; others are
    // ignored.
    static void SetUsedTransportProtocol(PadModel& pad, const Report& report)
    {
        // An output handler returns no result, so after a bad value the old protocol simply stays
        // in force.
        if (report[2] <= 1) pad.state.m_transportProtocol = report[2];
    }
};

namespace {

using C = PadStateCommands;

// A handler is listed only through its row here, so a new one needs both the function and a row.
constexpr FeatureCommand kCommands[] = {
    {feature::kSetMode, C::SetMode},
    {feature::kEnableDrawing, C::EnableDrawing},
    {feature::kCalibrate, C::Calibrate},
    {feature::kSetRotated, C::SetRotated},
    {feature::kWriteRtc, C::WriteRtc},
    {feature::kReadRtc, C::ReadRtc},
    {feature::kSetRotationButtonEnabled, C::SetRotationButtonEnabled},
    {feature::kSetBatteryState, C::SetBatteryState},
    {feature::kGetSerialNumber, C::GetSerialNumber},
    {feature::kGetVersion, C::GetVersion},
    {feature::kGetBitmapParam, C::GetBitmapParam},
    {feature::kSetPreliminaryDocHash, C::SetPreliminaryDocHash},
    {feature::kSetFinalDocHash, C::SetFinalDocHash},
    {feature::kSetAdminKey, C::SetAdminKey},
    {feature::kPersistRotationState, C::PersistRotationState},
    {feature::kGetState, C::GetState},
    {feature::kUnlock, C::Unlock},
    {feature::kUpdateCustomerLogo, C::UpdateCustomerLogo},
    {feature::kGetUserInput, C::GetUserInput},
    {feature::kSetPageNumStr, C::SetPageNumStr},
    {feature::kCreateSignatureRect, C::CreateSignatureRect},
    {feature::kTouchCalibrationDataGet, C::TouchCalibrationDataGet},
    {feature::kTouchCalibrationDataSet, C::TouchCalibrationDataSet},
    {feature::kSetBrightness, C::SetBrightness},
    {feature::kResetBrightness, C::ResetBrightness},
    {feature::kPersistBrightness, C::PersistBrightness},
    {feature::kGetMinimalBrightness, C::GetMinimalBrightness},
    {feature::kSayHello, C::SayHello},
    {feature::kSetButtonEnabledState, C::SetButtonEnabledState},
    {feature::kGetUsedTransportProtocol, C::GetUsedTransportProtocol},
    {feature::kSpecial, C::SpecialCommand},
};

constexpr OutputCommand kOutputCommands[] = {
    {feature::kSetUsedTransportProtocol, C::SetUsedTransportProtocol},
};

} // namespace

std::span<const FeatureCommand> PadState::Commands()
{
    // The table lives as long as the program, so the span may be kept.
    return kCommands;
}

std::span<const OutputCommand> PadState::OutputCommands()
{
    return kOutputCommands;
}

} // namespace qelsim
