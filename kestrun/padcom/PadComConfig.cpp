// TPadCom: configuration variables and files (feature commands 71 to 76)
// and the configuration tree (command 15).
//
// A variable command starts a job on the pad; the configuration state of
// the pad's state block then tells when it is over: 1 and 2 busy, 255
// failed, anything else done. The polls give up after the configured limit
// of pauses or when the caller's terminate flag is set, so a pad that stays
// busy cannot hold a script for ever.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/FieldFit.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun {

namespace {

constexpr std::uint8_t kStateWaiting = 1;
constexpr std::uint8_t kStateRunning = 2;
constexpr std::uint8_t kStateError = 255;
constexpr std::uint32_t kStatePollPause = 100;
constexpr std::size_t kMaxReadPath = 60;  // bytes 5 to 64
constexpr std::size_t kMaxWritePath = 51; // bytes 5 to 55; the value follows at 56
// The value takes bytes 56 to 63, so with the longest write path (5 to 55) the two touch but do
// not overlap, and byte 64 stays zero.
constexpr std::size_t kValueAt = 56;
constexpr std::size_t kMaxValueBytes = 8;
constexpr std::size_t kValueBytes = 50;

TFeatureReport Request(std::uint8_t command)
{
    TFeatureReport report{};
    report[1] = command;
    return report;
}

void PutText(TFeatureReport& report, int index, std::u16string_view text, int width)
{
    SetBufferAnsiString(report, index, text, width);
}

// The fields of the configuration commands, each named in a refusal.
struct TTextField {
    const char16_t* what;
    std::size_t width;
};
constexpr TTextField kFileNameField{u"the pad configuration file name", 30};
constexpr TTextField kGetNameField{u"the configuration variable name", 60};
constexpr TTextField kSetNameField{u"the configuration variable name", 40};
constexpr TTextField kSetValueField{u"the configuration variable value", 20};
// Counted in characters before the hex coding: ten of them become the 20 hex digits that the value
// field holds.
constexpr TTextField kSetHexValueField{u"the configuration variable value", 10};
constexpr TTextField kSaveNameField{u"the configuration variable name", 30};

// A text that its field would cut, end early at a NUL or send with a "?" for
// a character the 8-bit code page lacks (so that two names would reach one
// file or variable) is refused before anything is sent: the refusal, which
// names the field, for the log; empty when the text fits.
std::u16string Unfit(std::u16string_view routine, std::u16string_view text, const TTextField& field)
{
    if (FitsCodePageField(text, field.width)) return {};
    return u"[" + std::u16string(routine) + u"] refused: " + CodePageFieldUnfitText(field.what, text, field.width);
}

} // namespace

// The state is written only when GetState succeeds, so a caller has to look at the result before
// using it.
std::uint8_t TPadCom::ConfigurationStateRead(std::uint8_t& state)
{
    // GetState logs its own failure line ("GetState failed retval = ...").
    TPadState padState;
    std::uint8_t result = GetState(padState);
    if (result == 0) state = static_cast<std::uint8_t>(padState.ConfigurationState);
    return result;
}

// Sends a filled request, then polls the pad's state until the job ends. The report is reused in
// place: SetFeature leaves the answer in it. Poll B pauses before each state read, the other modes
// after it; ALogged also logs each state, and AWithResult fetches the result with a second
// request. Returns 0 when done, the pad's own code when an exchange fails, and
// kPadResultNoExchange when the poll is ended early.
std::uint8_t TPadCom::ConfigurationJob(TFeatureReport& report, std::u16string_view failureText, TConfigurationPoll poll,
                                       const TThreadParam* terminate, std::u16string* value)
{
    const std::uint8_t command = report[1];
    std::uint8_t result = SetFeature(command, report);
    if (result != 0) {
        LogMessage(std::u16string(failureText) + RetvalToText(result));
        return result;
    }

    const std::uint32_t limit = ConfigurationPollLimit();
    // Adds up the pauses asked for, not the clock: the time that the state reads take comes on top
    // of the limit.
    std::uint32_t paused = 0;
    auto pause = [&] {
        PollPause(kStatePollPause);
        paused += kStatePollPause;
    };
    // With poll A and states 1, 2, 3 this reads three times and pauses three times, since the
    // pause comes before the state is judged. With poll B and states 2, 0 it pauses, reads,
    // pauses, reads.
    for (;;) {
        if (poll == TConfigurationPoll::B) pause();
        std::uint8_t state = 0;
        std::uint8_t read = ConfigurationStateRead(state);
        if (read != 0) return read;
        if (poll == TConfigurationPoll::ALogged) LogMessage(u"GetState state.ConfigurationState = " + UIntToStr(state));
        if (poll != TConfigurationPoll::B) pause();
        if (state == kStateError) {
            LogMessage(u"ConfigurationState = CS_ERROR!");
            return kPadResultGeneralFailure;
        }
        // Tested after the error state and before the flag and the limit, so a job that is done
        // counts as done even when the caller has asked to stop or the limit is used up.
        if (state != kStateWaiting && state != kStateRunning) break;
        if (terminate && terminate->Terminate()) {
            LogMessage(u"ConfigurationState poll terminated");
            return kPadResultNoExchange;
        }
        // With a limit of 1000 the tenth pause brings the total to 1000 and the poll gives up. A
        // limit of 0 still allows one read and one pause.
        if (paused >= limit) {
            LogMessage(u"ConfigurationState = " + UIntToStr(state) + u" still busy after " + UIntToStr(paused) +
                       u" ms: giving up");
            return kPadResultNoExchange;
        }
    }

    if (poll != TConfigurationPoll::AWithResult) return 0;
    // The rest of the report stays as the first answer left it.
    report[1] = feature::kVariableGet;
    // Byte 2 held the step in the request and the result code in the answer, so the new step has
    // to be written over it.
    report[2] = configuration::kGetResult;
    result = SetFeature(feature::kVariableGet, report);
    if (result != 0) {
        LogMessage(u"CMD_GET_CONFIGURATION_VARIABLE: GCV_GET_RESULT: SetFeature failed retval = " +
                   RetvalToText(result));
        return result;
    }
    // The variable's value comes back in the bytes where its name went out, 3 to 62; the caller's
    // string is left alone on every earlier return.
    if (value) *value = GetBufferAnsiString(report, 3, 60);
    return 0;
}

std::uint8_t TPadCom::ConfigurationVariableGet(const std::u16string& name, std::u16string& value,
                                               const TThreadParam* terminate)
{
    if (const std::u16string refusal = Unfit(u"ConfigurationVariableGet", name, kGetNameField); !refusal.empty()) {
        LogMessage(refusal);
        return kPadResultInvalidValue;
    }
    TFeatureReport report = Request(feature::kVariableGet);
    // The step byte pushes the name to byte 3, one further than in the set and reset requests.
    report[2] = configuration::kGetStart;
    PutText(report, 3, name, 60);
    return ConfigurationJob(report, u"CMD_GET_CONFIGURATION_VARIABLE: GCV_START: SetFeature failed retval = ",
                            TConfigurationPoll::AWithResult, terminate, &value);
}

std::uint8_t TPadCom::ConfigurationVariableGetString(const std::u16string& name, std::u16string& value,
                                                     const TThreadParam* terminate)
{
    // Kept apart from the caller's string, so a failure leaves no raw hex in value. An answer of
    // 414243 becomes ABC.
    std::u16string hex;
    std::uint8_t result = ConfigurationVariableGet(name, hex, terminate);
    if (result == 0) value = HexToText(hex);
    return result;
}

// The name fills bytes 2 to 41 and the value bytes 42 to 61. Poll B gives the pad one pause before
// the first state read.
std::uint8_t TPadCom::ConfigurationVariableSet(const std::u16string& name, const std::u16string& value,
                                               const TThreadParam* terminate)
{
    for (const std::u16string& refusal : {Unfit(u"ConfigurationVariableSet", name, kSetNameField),
                                          Unfit(u"ConfigurationVariableSet", value, kSetValueField)})
        if (!refusal.empty()) {
            LogMessage(refusal);
            return kPadResultInvalidValue;
        }
    TFeatureReport report = Request(feature::kVariableSet);
    PutText(report, 2, name, 40);
    PutText(report, 42, value, 20);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::B, terminate, nullptr);
}

// Sends the value as hex digits, so AB goes out as 4142 in bytes 42 to 45. Ten characters fill the
// field, half of what ConfigurationVariableSet takes.
std::uint8_t TPadCom::ConfigurationVariableSetString(const std::u16string& name, const std::u16string& value,
                                                     const TThreadParam* terminate)
{
    // The value goes as hex, two characters of the field for each byte: a
    // NUL in it is sent whole.
    std::u16string hexed = value;
    // Only the copy for the check loses its NULs, because Unfit would refuse them; the bytes sent
    // are made from value itself, where a NUL becomes 00.
    std::replace(hexed.begin(), hexed.end(), u'\0', u' ');
    for (const std::u16string& refusal : {Unfit(u"ConfigurationVariableSetString", name, kSetNameField),
                                          Unfit(u"ConfigurationVariableSetString", hexed, kSetHexValueField)})
        if (!refusal.empty()) {
            LogMessage(refusal);
            return kPadResultInvalidValue;
        }
    std::string bytes = Utf16ToAnsi(value);
    std::u16string hex = BytesToHexPlain(TByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    LogMessage(u"setiing: " + name + u" = " + hex + u" [" + value + u"]");
    TFeatureReport report = Request(feature::kVariableSet);
    PutText(report, 2, name, 40);
    PutText(report, 42, hex, 20);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::A, terminate, nullptr);
}

// The name field is as wide as in the get request but starts at byte 2, since a reset has no step
// byte; it ends at byte 61.
std::uint8_t TPadCom::ConfigurationVariableReset(const std::u16string& name, const TThreadParam* terminate)
{
    if (const std::u16string refusal = Unfit(u"ConfigurationVariableReset", name, kGetNameField); !refusal.empty()) {
        LogMessage(refusal);
        return kPadResultInvalidValue;
    }
    TFeatureReport report = Request(feature::kVariableReset);
    PutText(report, 2, name, 60);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::A, terminate, nullptr);
}

std::uint8_t TPadCom::ConfigurationSave(const std::u16string& fileName, const TThreadParam* terminate)
{
    if (const std::u16string refusal = Unfit(u"ConfigurationSave", fileName, kFileNameField); !refusal.empty()) {
        LogMessage(refusal);
        return kPadResultInvalidValue;
    }
    TFeatureReport report = Request(feature::kConfigurationSave);
    PutText(report, 2, fileName, 30);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::A, terminate, nullptr);
}

std::uint8_t TPadCom::ConfigurationRead(const std::u16string& fileName, const TThreadParam* terminate)
{
    if (const std::u16string refusal = Unfit(u"ConfigurationRead", fileName, kFileNameField); !refusal.empty()) {
        LogMessage(refusal);
        return kPadResultInvalidValue;
    }
    TFeatureReport report = Request(feature::kConfigurationRead);
    PutText(report, 2, fileName, 30);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::A, terminate, nullptr);
}

// The two names go as one run of bytes: file name, a zero byte, variable name. Unlike in the set
// request, the second text has no fixed place.
std::uint8_t TPadCom::ConfigurationSaveVariable(const std::u16string& fileName, const std::u16string& variableName,
                                                const TThreadParam* terminate)
{
    for (const std::u16string& refusal : {Unfit(u"ConfigurationSaveVariable", fileName, kFileNameField),
                                          Unfit(u"ConfigurationSaveVariable", variableName, kSaveNameField)})
        if (!refusal.empty()) {
            LogMessage(refusal);
            return kPadResultInvalidValue;
        }
    TFeatureReport report = Request(feature::kSaveVariable);
    const int room = static_cast<int>(report.size());
    PutText(report, 2, fileName, room);
    int nameAt = 2 + static_cast<int>(fileName.size()) + 1; // after one zero byte
    PutText(report, nameAt, variableName, 30);
    return ConfigurationJob(report, u"SetFeature failed retval = ", TConfigurationPoll::ALogged, terminate, nullptr);
}

// Sends one tree request and leaves the answer in report for the caller to decode. The caller
// hands in a zeroed report, to which only the value of a write may have been added: everything
// past the path is sent as it stands. Unlike the variable commands there is no job and no state
// poll.
std::uint8_t TPadCom::ConfigurationTree(std::uint8_t subCommand, const TBytes& path, TFeatureReport& report,
                                        std::size_t maxPath)
{
    if (path.size() > maxPath) {
        // A longer path would run into the bytes after it (or past the report).
        LogMessage(u"[ConfigurationNodeGetName] path too long: " + UIntToStr(path.size()) + u" bytes, at most " +
                   UIntToStr(maxPath));
        return kPadResultInvalidValue;
    }
    report[1] = feature::kConfigurationTree;
    report[2] = subCommand;
    report[3] = 0;
    report[4] = static_cast<std::uint8_t>(path.size());
    std::copy(path.begin(), path.end(), report.begin() + 5);
    std::uint8_t result = SetFeature(feature::kConfigurationTree, report);
    if (result != 0) LogMessage(u"[ConfigurationNodeGetName]SetFeature failed retval = " + RetvalToText(result));
    return result;
}

// The answer has the request's shape: its length in byte 4, its data from byte 5.
std::uint8_t TPadCom::ConfigurationNodeGetName(const TBytes& path, std::u16string& name)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kNodeGetName, path, report, kMaxReadPath);
    if (result == 0) name = GetBufferAnsiString(report, 5, report[4]);
    return result;
}

// The number is the 32 bits in bytes 5 to 8; count keeps its old value on failure.
std::uint8_t TPadCom::ConfigurationNodeGetChildNodeCount(const TBytes& path, std::uint32_t& count)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kNodeGetChildNodeCount, path, report, kMaxReadPath);
    if (result == 0) count = GetBufferU32(report, 5);
    return result;
}

std::uint8_t TPadCom::ConfigurationNodeGetValueCount(const TBytes& path, std::uint32_t& count)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kNodeGetValueCount, path, report, kMaxReadPath);
    if (result == 0) count = GetBufferU32(report, 5);
    return result;
}

std::uint8_t TPadCom::ConfigurationValueGetType(const TBytes& path, std::uint32_t& type)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kValueGetType, path, report, kMaxReadPath);
    if (result == 0) type = GetBufferU32(report, 5);
    return result;
}

std::uint8_t TPadCom::ConfigurationValueGetName(const TBytes& path, std::u16string& name)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kValueGetName, path, report, kMaxReadPath);
    if (result == 0) name = GetBufferAnsiString(report, 5, report[4]);
    return result;
}

std::uint8_t TPadCom::ConfigurationValueGetAccessRights(const TBytes& path, std::uint32_t& rights)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kValueGetAccessRights, path, report, kMaxReadPath);
    if (result == 0) rights = GetBufferU32(report, 5);
    return result;
}

// The caller gets a fixed 50 bytes, 5 to 54, whatever the size of the value, and has to know how
// many of them count.
std::uint8_t TPadCom::ConfigurationValueGetValue(const TBytes& path, TBytes& value)
{
    TFeatureReport report{};
    std::uint8_t result = ConfigurationTree(configuration::kValueGetValue, path, report, kMaxReadPath);
    if (result == 0) value.assign(report.begin() + 5, report.begin() + 5 + kValueBytes);
    return result;
}

// At most eight value bytes are sent: of twelve, the first eight go into bytes 56 to 63. Fewer are
// followed by zeros, and the request carries no count of them.
std::uint8_t TPadCom::ConfigurationValueSetValue(const TBytes& path, const TBytes& value)
{
    TFeatureReport report{};
    // Has to come before ConfigurationTree, which sends the report in the same call.
    std::copy_n(value.begin(), std::min(value.size(), kMaxValueBytes), report.begin() + kValueAt);
    return ConfigurationTree(configuration::kValueSetValue, path, report, kMaxWritePath);
}

} // namespace kestrun
