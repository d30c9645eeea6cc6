/*
 * Turns each signpad call into a request payload, sends it and decodes the answer. Byte 0 of a
 * payload is the command; mode sub-commands share one command and are built by ModeRequest. Apart
 * from Reset, requests pass through ExchangeLogged, and methods that return a value check the
 * answer's length before reading it. Numbers travel as four bytes, lowest first.
 */
#include "padcom/SignpadComponent.h"

#include "padcom/FeatureCommands.h"

namespace kestrun {

// length counts the whole payload, including the command byte, so it must be at least 3 for the
// two writes below to fit.
TSspMessage TSignpadComponent::ModeRequest(std::int32_t length, std::uint8_t modeId, std::uint8_t subCommand) const
{
    TSspMessage request = Request(length, signpad::kModeCommand);
    std::uint8_t* payload = Payload(request);
    payload[1] = modeId;
    payload[2] = subCommand;
    return request;
}

// The last argument has the answer logged; name ends up in the text of a failure.
TSspMessage TSignpadComponent::ExchangeLogged(TSspMessage& request, std::u16string_view name) const
{
    return Exchange(request, name, true);
}

// Goes straight to the pad, past the exchange that would wait for an answer.
void TSignpadComponent::Reset() const
{
    TSspMessage request = Request(1, signpad::kReset);
    Pad().SendSspMessage(request);
}

void TSignpadComponent::ResetSoft(std::uint32_t strategy) const
{
    // One command byte and four for strategy, which fills bytes 1 to 4.
    TSspMessage request = Request(5, signpad::kResetSoft);
    PutU32(Payload(request), 1, strategy);
    ExchangeLogged(request, u"SignPadResetSoft");
}

std::vector<std::uint32_t> TSignpadComponent::ModeEnumerate() const
{
    const std::u16string_view name = u"SignPadModeEnumerate";
    TSspMessage request = Request(1, signpad::kModeEnumerate);
    const TSspMessage answer = ExchangeLogged(request, name);
    // Checked in two steps: three bytes make the count readable, then the count tells how long the
    // answer must be. A count of 2 needs 3 + 4 * 2 = 11 bytes.
    NeedComponentPayload(answer, 3, ComponentPrefix(name));
    // One byte, so at most 255 modes and 1023 bytes; a count of 0 gives an empty list.
    const std::size_t count = answer.Payload[2];
    NeedComponentPayload(answer, 3 + 4 * count, ComponentPrefix(name));
    std::vector<std::uint32_t> types;
    for (std::size_t i = 0; i < count; ++i)
        types.push_back(U32At(answer.Payload, 3 + 4 * i));
    return types;
}

std::uint8_t TSignpadComponent::ModeCurrentGet() const
{
    const std::u16string_view name = u"SignPadModeCurrentGet";
    TSspMessage request = Request(1, signpad::kModeCurrentGet);
    const TSspMessage answer = ExchangeLogged(request, name);
    NeedComponentPayload(answer, 3, ComponentPrefix(name));
    return answer.Payload[2];
}

void TSignpadComponent::ModeCurrentSet(std::uint8_t modeId, std::uint32_t enter, std::uint32_t leave) const
{
    // Ten bytes: the command, the mode id, enter at 2 to 5 and leave at 6 to 9. This is a command
    // of its own, so no sub-command byte follows the mode id.
    TSspMessage request = Request(10, signpad::kModeCurrentSet);
    std::uint8_t* payload = Payload(request);
    payload[1] = modeId;
    PutU32(payload, 2, enter);
    PutU32(payload, 6, leave);
    ExchangeLogged(request, u"SignPadModeCurrentSet");
}

// For sub-commands without arguments. The answer's content is not used, but a failed exchange
// still raises under name.
void TSignpadComponent::Plain(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view name) const
{
    TSspMessage request = ModeRequest(3, modeId, subCommand);
    ExchangeLogged(request, name);
}

void TSignpadComponent::ButtonsRefresh(std::uint8_t modeId, std::u16string_view name) const
{
    Plain(modeId, signpad::kButtonsRefresh, name);
}

TSignpadComponent::TSize TSignpadComponent::SizeGet(std::uint8_t modeId, std::u16string_view name) const
{
    TSspMessage request = ModeRequest(3, modeId, signpad::kSizeGet);
    const TSspMessage answer = ExchangeLogged(request, name);
    // Width is read from bytes 4 to 7 and height from 8 to 11, hence 12.
    NeedComponentPayload(answer, 12, ComponentPrefix(name));
    return {U32At(answer.Payload, 4), U32At(answer.Payload, 8)};
}

// Shared by both button event queries, which differ only in sub-command and name; the value sits
// in bytes 4 to 7.
std::uint32_t TSignpadComponent::EventGet(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view name) const
{
    TSspMessage request = ModeRequest(3, modeId, subCommand);
    const TSspMessage answer = ExchangeLogged(request, name);
    NeedComponentPayload(answer, 8, ComponentPrefix(name));
    return U32At(answer.Payload, 4);
}

std::uint32_t TSignpadComponent::ButtonLastEventGet(std::uint8_t modeId, std::u16string_view name) const
{
    return EventGet(modeId, signpad::kButtonLastEventGet, name);
}

std::uint32_t TSignpadComponent::ConfirmButtonLastEventGet(std::uint8_t modeId) const
{
    // Sub-command numbers repeat between mode families: 16 is sent here, for a buttons refresh and
    // for the boot progress. The mode id therefore has to belong to the right family.
    return EventGet(modeId, signpad::kConfirmButtonLastEventGet, u"SignPadModeSignatureConfirmButtonLastEventGet");
}

void TSignpadComponent::BootProgressSet(std::uint8_t modeId, std::uint32_t progress) const
{
    // Three leading bytes and four for progress; 300 goes out as 2C 01 00 00.
    TSspMessage request = ModeRequest(7, modeId, signpad::kBootProgressSet);
    PutU32(Payload(request), 3, progress);
    ExchangeLogged(request, u"SignPadModeBootProgressSet");
}

void TSignpadComponent::BootText(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view text,
                                 std::u16string_view name) const
{
    // The length is fixed whatever the text: "SN1" still makes 3 + 32 = 35 bytes, with zeros after
    // the text.
    TSspMessage request = ModeRequest(static_cast<std::int32_t>(3 + signpad::kBootTextLength), modeId, subCommand);
    PutNarrowText(Payload(request), 3, text, signpad::kBootTextLength);
    ExchangeLogged(request, name);
}

void TSignpadComponent::BootSerialSet(std::uint8_t modeId, std::u16string_view serial) const
{
    BootText(modeId, signpad::kBootSerialSet, serial, u"SignPadModeBootSerialSet");
}

void TSignpadComponent::BootSerialReset(std::uint8_t modeId) const
{
    Plain(modeId, signpad::kBootSerialReset, u"SignPadModeBootSerialReset");
}

void TSignpadComponent::BootVersionSet(std::uint8_t modeId, std::u16string_view version) const
{
    BootText(modeId, signpad::kBootVersionSet, version, u"SignPadModeBootVersionSet");
}

void TSignpadComponent::BootVersionReset(std::uint8_t modeId) const
{
    Plain(modeId, signpad::kBootVersionReset, u"SignPadModeBootVersionReset");
}

void TSignpadComponent::BootRefresh(std::uint8_t modeId) const
{
    Plain(modeId, signpad::kBootRefresh, u"SignPadModeBootRefresh");
}

} // namespace kestrun
