/*
 * Builds each touch request as a short byte payload and reads the answer back at fixed offsets. A
 * public method fills in its request, states the echoes it expects in a TCheck and hands both to
 * TouchExchange, which returns a judged answer or throws. Only then does the method read its
 * value, so the length it passes must reach the last byte it reads. Requests nest up to three
 * levels (touch, driver, filter), and each level adds echo bytes that push the value further back
 * in the answer.
 */
#include "padcom/TouchComponent.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <optional>

namespace kestrun {

// What one answer is judged against. `tag` must not be null, because it is turned into a string
// before the first check.
struct TTouchComponent::TCheck {
    const char16_t* tag;
    // The no-answer text's tag where it differs (the filter type's).
    const char16_t* noAnswerTag = nullptr;
    // "unknown message id" instead of "unknown touch message id".
    bool plainIdText = false;
    // Optional instead of using 0 for "none", since 0 is a real id here (the driver identifier
    // query sends 0). Left empty for plain messages, whose values start at byte 2 and would
    // otherwise be compared as an id.
    std::optional<std::uint8_t> driverMessage = std::nullopt;
    std::optional<std::uint8_t> filterMessage = std::nullopt;
};

// `needed` counts from the start of the payload, echoes included: a 32-bit value at offset 2 needs
// 6, not 4.
TSspMessage TTouchComponent::TouchExchange(TSspMessage& request, const TCheck& check, std::size_t needed) const
{
    // Taken from the request, so the echo check follows whatever id the caller put there.
    const std::uint8_t sent = Payload(request)[0];
    const TSspMessage message = Send(request);
    const std::u16string tag = check.tag;
    if (!message.Header.IsValid)
        throw Exception(std::u16string(check.noAnswerTag ? check.noAnswerTag : check.tag) + u": no result received");
    const auto& answer = message.Payload;
    // Each step asks only for the bytes it is about to read. A two-byte answer 17, 3 to a filter
    // count therefore reports its error code, not that it is too short.
    const auto need = [&](std::size_t count) { NeedComponentPayload(message, count, tag + u": "); };
    need(1);
    if (answer[0] != sent)
        throw Exception(
            tag + (check.plainIdText ? u": unknown message id received: " : u": unknown touch message id received: ") +
            UIntToStr(answer[0]));
    need(2);
    if (answer[1] != CPR_SUCCESS) throw Exception(tag + u": error: " + CprResultToText(answer[1], true));
    if (check.driverMessage) {
        need(4);
        if (answer[3] != *check.driverMessage)
            throw Exception(tag + u": unknown driver message id received: " + UIntToStr(answer[3]));
    }
    if (check.filterMessage) {
        need(6);
        if (answer[5] != *check.filterMessage)
            throw Exception(tag + u": unknown filter message id received: " + UIntToStr(answer[5]));
    }
    // Comes last so that wrong ids and error codes are reported ahead of a missing value.
    need(needed);
    return message;
}

std::uint32_t TTouchComponent::DriverCountGet() const
{
    TSspMessage request = Request(1, touch::kDriverCountGet);
    return U32At(TouchExchange(request, {u"TouchDriverCountGet", nullptr, true}, 6).Payload, 2);
}

void TTouchComponent::DriverSelect(std::uint8_t driverId) const
{
    TSspMessage request = Request(2, touch::kDriverSelect);
    Payload(request)[1] = driverId;
    // The pad repeats the id it received, 18, as for every other message.
    TouchExchange(request, {u"TouchDriverSelect", nullptr, true}, 2);
}

std::uint32_t TTouchComponent::AvailableDriverCountGet() const
{
    TSspMessage request = Request(1, touch::kAvailableDriverCountGet);
    return U32At(TouchExchange(request, {u"TouchDriverCountGet", nullptr, true}, 6).Payload, 2);
}

std::uint32_t TTouchComponent::AvailableDriverIdentifierGet(std::uint8_t availableId) const
{
    TSspMessage request = Request(2, touch::kAvailableDriverIdentifierGet);
    Payload(request)[1] = availableId;
    return U32At(TouchExchange(request, {u"TouchDriverAvailableIdentifierGet", nullptr, true}, 6).Payload, 2);
}

// The answer puts the result at byte 1, so the driver message id moves from byte 2 of the request
// to byte 3, and the value fills bytes 4 to 7: hence 8.
std::uint32_t TTouchComponent::DriverIdentifierGet(std::uint8_t driverId) const
{
    TSspMessage request = Request(3, touch::kDriverMessage);
    Payload(request)[1] = driverId;
    Payload(request)[2] = touch::kDriverIdentifierGet;
    const TCheck check{u"TouchDriverIdentifierGet", nullptr, false, touch::kDriverIdentifierGet};
    return U32At(TouchExchange(request, check, 8).Payload, 4);
}

std::uint8_t TTouchComponent::DriverFilterCountGet(std::uint8_t driverId) const
{
    TSspMessage request = Request(3, touch::kDriverMessage);
    Payload(request)[1] = driverId;
    Payload(request)[2] = touch::kDriverFilterCountGet;
    const TCheck check{u"TouchDriverFilterCountGet", nullptr, false, touch::kDriverFilterCountGet};
    return TouchExchange(request, check, 5).Payload[4];
}

// One level deeper: the filter message id is at byte 4 of the request but byte 5 of the answer,
// which leaves the type at byte 6.
std::uint8_t TTouchComponent::DriverFilterTypeGet(std::uint8_t driverId, std::uint8_t filterId) const
{
    TSspMessage request = Request(5, touch::kDriverMessage);
    std::uint8_t* payload = Payload(request);
    payload[1] = driverId;
    payload[2] = touch::kDriverFilterMessage;
    payload[3] = filterId;
    payload[4] = touch::kFilterTypeGet;
    const TCheck check{u"TouchDriverFilterTypeGet", u"TouchDriverIdentifierGet", false, touch::kDriverFilterMessage,
                       touch::kFilterTypeGet};
    return TouchExchange(request, check, 7).Payload[6];
}

void TTouchComponent::SimulatorCommandSend(std::uint8_t driverId, std::uint8_t filterId,
                                           const TTouchSimulatorCommand& command) const
{
    TSspMessage request = Request(26, touch::kDriverMessage);
    std::uint8_t* payload = Payload(request);
    payload[1] = driverId;
    payload[2] = touch::kDriverFilterMessage;
    payload[3] = filterId;
    payload[4] = touch::kFilterSimulatorCommand;
    payload[5] = touch::kSimulatorTouch;
    // Bytes 6 to 18: the data's length, then type, X, Y, Z and duration.
    PutU32(payload, 6, touch::kSimulatorDataLength);
    // Type takes one byte and the four numbers two each: 9 bytes, 10 to 18, matching the length
    // written at 6.
    payload[10] = command.type;
    // The casts keep the value modulo 65536: -1 goes out as 0xFFFF, and a duration of 70000 as
    // 4464.
    PutU16(payload, 11, static_cast<std::uint16_t>(command.x));
    PutU16(payload, 13, static_cast<std::uint16_t>(command.y));
    PutU16(payload, 15, static_cast<std::uint16_t>(command.z));
    PutU16(payload, 17, static_cast<std::uint16_t>(command.duration));
    const TCheck check{u"TouchDriverFilterSimulatorCommandSend", nullptr, false, touch::kDriverFilterMessage,
                       touch::kFilterSimulatorCommand};
    TouchExchange(request, check, 6);
}

void TTouchComponent::EnabledSet(bool enabled) const
{
    TSspMessage request = Request(2, touch::kEnabledSet);
    Payload(request)[1] = enabled ? 1 : 0;
    TouchExchange(request, {u"TouchEnabledSet"}, 2);
}

} // namespace kestrun
