#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/DelimitedText.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include "ShownText.h"

#include <array>
#include <vector>

// The pad's mode, reset, greeting, brightness, rotation, battery and button
// states, memory, transport protocol, admin key, document hashes, page text,
// unlocking and firmware invalidation.

namespace kestrun::pad {

namespace {

// The rotation is polled this many times in the state block.
constexpr std::int32_t kRotationPolls = 30;
// The pad keeps a document hash of at most this many bytes.
constexpr std::size_t kMaxDocHash = 32;
constexpr std::size_t kMaxHelloBytes = 10;

std::uint8_t Flag(bool value)
{
    return value ? 1 : 0;
}

// The modes each form of "pad set mode" offers, as its list shows them.
constexpr const char16_t* kModesOneParameter[] = {
    u"[ 0]signature",
    u"[ 1]customerlogo",
    u"[ 2]calibrate",
    u"[ 3]signature_bmp_prepare",
    u"[ 4]signature_bmp_run",
    u"[ 5]doc_view",
    u"[ 6]doc_sign",
    u"[ 7]configuration",
    u"[10]dialog",
    u"[11]boot",
    u"[12]suspend",
};
constexpr const char16_t* kModesTwoParameters[] = {
    u"[0]signature",
    u"[1]customerlogo",
    u"[2]calibrate",
    u"[3]signature_bmp_prepare",
    u"[4]signature_bmp_run",
    u"[5]doc_view",
    u"[6]doc_sign",
    u"[7]configuration",
    u"[11]boot",
    u"[12]suspend",
};

// The mode of parameter 0: a number (its low byte) or a mode's name in any
// letter case. A name is handed back in `name`; an unknown one gives
// kPadModeUnknown, and so does the number 255.
std::uint8_t ModeParam(TCommandContext& context, std::u16string& name)
{
    const TVariablePtr parameter = context.ReadVariableStack(0);
    try {
        return static_cast<std::uint8_t>(parameter->GetValueAsInteger());
    } catch (const Exception&) {
        name = parameter->GetValueAsString();
        return PadModeFromText(name);
    }
}

template <std::size_t N>
TCommandResult UnknownMode(TCommandContext& context, const std::u16string& name, const char16_t* const (&modes)[N])
{
    LogLine(context, u"mode: \"" + shown_text::Shown(name) + u"\" unknown possible modes are:");
    for (const char16_t* mode : modes)
        LogLine(context, mode);
    return CRFailure;
}

// Blocks of four hexadecimal digits, split at "-" or blanks ("0123-4567-89AB"),
// each giving two bytes. A block of another length is refused with the log
// line, and so is a hash longer than the pad keeps: nothing is sent then. A
// block that is not hexadecimal raises EConvertError.
TCommandResult DocHashSet(TCommandContext& context, std::uint8_t (TPadCom::*set)(TByteView), std::u16string_view prefix)
{
    const std::u16string text = TextParam(context, 0);
    const std::vector<std::u16string> blocks = SplitDelimitedText(text, u'-', u'"');
    std::vector<std::uint8_t> hash;
    for (const std::u16string& block : blocks) {
        if (block.size() != 4) {
            LogLine(context, u"\"" + shown_text::Shown(text) +
                                 u"\" not valid. It has to have 4 digits in each block: 1234-5678-9ABC");
            return CRFailure;
        }
        hash.push_back(static_cast<std::uint8_t>(StrToInt(u"$" + block.substr(0, 2))));
        hash.push_back(static_cast<std::uint8_t>(StrToInt(u"$" + block.substr(2, 2))));
    }
    if (hash.size() > kMaxDocHash) {
        LogLine(context, u"\"" + shown_text::Shown(text) + u"\" not valid. The hash has " + UIntToStr(hash.size()) +
                             u" bytes, the pad keeps at most " + UIntToStr(kMaxDocHash));
        return CRFailure;
    }
    return Checked(context, prefix, (*DefaultPad(context).*set)(TByteView(hash)));
}

} // namespace

TCommandResult BrightnessSet(TCommandContext& context, THandlerInput)
{
    const auto brightness = static_cast<std::uint32_t>(IntParam(context, 0));
    return Checked(context, u"DefaultPadCom.SetBrightness failed: res = ",
                   DefaultPad(context)->SetBrightness(brightness));
}

TCommandResult BrightnessPersist(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"DefaultPadCom.PersistBrighness failed: res = ", DefaultPad(context)->PersistBrighness());
}

TCommandResult BrightnessReset(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"DefaultPadCom.ResetBrightness failed: res = ", DefaultPad(context)->ResetBrightness());
}

// The value is written also when the pad fails.
TCommandResult BrightnessMinimumGet(TCommandContext& context, THandlerInput)
{
    std::uint8_t value = 0;
    const std::uint8_t result = DefaultPad(context)->GetMinimalBrightness(value);
    Result(context, Number(value));
    return Checked(context, u"DefaultPadCom.GetMinimalBrightness failed: res = ", result);
}

TCommandResult MemoryClear(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"DefaultPadCom.ClearMemory failed: res = ", DefaultPad(context)->ClearMemory());
}

TCommandResult PadReset(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"resetting pad...");
    return Checked(context, u"p_context.DefaultPadCom.ResetFirmWare failed: res = ",
                   DefaultPad(context)->ResetFirmWare());
}

TCommandResult RotationStatePersist(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"p_context.DefaultPadCom.PersistRotationState failed: res = ",
                   DefaultPad(context)->PersistRotationState());
}

TCommandResult RotateSet(TCommandContext& context, THandlerInput)
{
    const std::uint8_t rotation = ByteParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.SetRotated failed: res = ",
                   DefaultPad(context)->SetRotated(rotation, kRotationPolls));
}

TCommandResult RotationButtonVisibleSet(TCommandContext& context, THandlerInput)
{
    const bool visible = BoolParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.SetRotationButtonEnabled failed: res = ",
                   DefaultPad(context)->SetRotationButtonEnabled(Flag(visible)));
}

TCommandResult BatteryStateSet(TCommandContext& context, THandlerInput)
{
    const bool state = BoolParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.SetBatteryState failed: res = ",
                   DefaultPad(context)->SetBatteryState(Flag(state)));
}

TCommandResult ButtonEnabledStateSet(TCommandContext& context, THandlerInput)
{
    const auto buttonId = static_cast<std::uint8_t>(IntParam(context, 0));
    const bool enabled = BoolParam(context, 1);
    return Checked(context, u"DefaultPadCom.SetButtonEnabledState failed: res = ",
                   DefaultPad(context)->SetButtonEnabledState(buttonId, Flag(enabled)));
}

TCommandResult AdminKeySet(TCommandContext& context, THandlerInput)
{
    const std::u16string key = TextParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.SetAdminKey failed: res = ",
                   DefaultPad(context)->SetAdminKey(key));
}

TCommandResult Unlock(TCommandContext& context, THandlerInput)
{
    const std::u16string key = TextParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.Unlock failed: res = ", DefaultPad(context)->Unlock(key));
}

TCommandResult Invalidate(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"p_context.DefaultPadCom.InvalidateFirmWare failed: res = ",
                   DefaultPad(context)->InvalidateFirmWare());
}

TCommandResult PageTextSet(TCommandContext& context, THandlerInput)
{
    const std::u16string text = TextParam(context, 0);
    return Checked(context, u"p_context.DefaultPadCom.SetPageNumStr failed: res = ",
                   DefaultPad(context)->SetPageNumStr(text));
}

TCommandResult FinalDocHashSet(TCommandContext& context, THandlerInput)
{
    return DocHashSet(context, &TPadCom::SetFinalDocHash, u"DefaultPadCom.SetFinalDocHash failed: res = ");
}

TCommandResult PreliminaryDocHashSet(TCommandContext& context, THandlerInput)
{
    return DocHashSet(context, &TPadCom::SetPreliminaryDocHash, u"DefaultPadCom.SetPreliminaryDocHash failed: res = ");
}

TCommandResult ModeSet(TCommandContext& context, THandlerInput)
{
    std::u16string name;
    const std::uint8_t mode = ModeParam(context, name);
    if (mode == kPadModeUnknown) return UnknownMode(context, name, kModesOneParameter);
    LogLine(context, u"setting mode to " + PadModeToText(mode, true) + u"... ");
    return Checked(context, u"p_context.DefaultPadCom.SetMode failed: res = ", DefaultPad(context)->SetMode(mode));
}

TCommandResult ModeWithParamSet(TCommandContext& context, THandlerInput)
{
    std::u16string name;
    const std::uint8_t mode = ModeParam(context, name);
    if (mode == kPadModeUnknown) return UnknownMode(context, name, kModesTwoParameters);
    const std::uint8_t param = ByteParam(context, 1);
    LogLine(context, u"setting mode to " + PadModeToText(mode, true) + u" with param: " + UIntToStr(param) + u"... ");
    return Checked(context, u"p_context.DefaultPadCom.SetMode failed: res = ",
                   DefaultPad(context)->SetMode(mode, param));
}

// Every syntax from none to six bytes: the bytes are read until one is
// missing.
TCommandResult SayHello(TCommandContext& context, THandlerInput)
{
    std::array<std::uint8_t, kMaxHelloBytes> bytes{};
    std::size_t count = 0;
    while (count < bytes.size()) {
        try {
            bytes[count] = ByteParam(context, static_cast<int>(count));
        } catch (const Exception&) {
            break;
        }
        ++count;
    }
    return Checked(context, u"p_context.DefaultPadCom.SayHello failed: res = ",
                   DefaultPad(context)->SayHello(TByteView(bytes), static_cast<std::int32_t>(count)));
}

// The setting belongs to the pad's HID device and stays until it is set again.
TCommandResult TransportProtocolSet(TCommandContext& context, THandlerInput)
{
    const auto protocol = static_cast<std::uint8_t>(IntParam(context, 0));
    if (protocol > 1) {
        LogLine(context, u"the new protocol is unknown: " + UIntToStr(protocol));
        return CRFailure;
    }
    DefaultPad(context)->Device()->SetUsedTransportProtocol(protocol);
    return CRSuccess;
}

TCommandResult TransportProtocolGet(TCommandContext& context, THandlerInput)
{
    return Result(context, Number(DefaultPad(context)->Device()->GetUsedTransportProtocol()));
}

} // namespace kestrun::pad
