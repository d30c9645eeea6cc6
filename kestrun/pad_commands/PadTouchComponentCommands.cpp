// The touch component: its drivers and their filters queried, a driver
// selected, a synthetic touch sent to the simulator filter and the component
// switched on or off, each by one message; and the touch performance monitor
// of the default pad started and stopped.
//
// Every answer is judged in one order: it came; byte 0 repeats the touch
// message id; byte 1 is CPR_SUCCESS; a driver message's byte 3 repeats the
// driver message id; a filter message's byte 5 repeats the filter message id.
// The first check that fails raises "<tag>: ..." (Exception).

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/ComponentRequest.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <initializer_list>
#include <optional>

namespace kestrun::pad {

namespace {

struct TTouchCheck {
    const char16_t* tag;
    // The no-answer text's tag where it differs (the filter type's).
    const char16_t* noAnswerTag = nullptr;
    // "unknown message id" instead of "unknown touch message id".
    bool plainIdText = false;
    std::optional<std::uint8_t> driverMessage = std::nullopt;
    std::optional<std::uint8_t> filterMessage = std::nullopt;
};

// Sends the request bytes to the component and judges the answer; the
// answer then has at least `needed` payload bytes.
TSspMessage TouchExchange(TCommandContext& context, std::int32_t componentId,
                          std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes, std::size_t length,
                          const TTouchCheck& check, std::size_t needed, std::uint8_t* extra = nullptr,
                          std::size_t extraAt = 0, std::size_t extraLength = 0)
{
    TSspMessage message;
    std::uint8_t* payload = NewComponentRequest(message, static_cast<std::int32_t>(length), componentId, 0);
    for (auto [at, value] : bytes)
        payload[at] = value;
    if (extra != nullptr) std::copy_n(extra, extraLength, payload + extraAt);
    const std::uint8_t sent = payload[0];

    message = DefaultPad(context)->SendAndReceiveSspMessage(message, kComponentTimeout);
    const std::u16string tag = check.tag;
    if (!message.Header.IsValid)
        throw Exception(std::u16string(check.noAnswerTag ? check.noAnswerTag : check.tag) + u": no result received");
    const auto& answer = message.Payload;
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
    need(needed);
    return message;
}

std::uint32_t U32At(const TSspMessage& answer, std::size_t at)
{
    return GetBufferU32(answer.Payload, static_cast<int>(at));
}

std::uint8_t LowByte(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value);
}

} // namespace

TCommandResult TouchPerformanceMonitorStart(TCommandContext& context, THandlerInput)
{
    DefaultPad(context)->TouchPerformanceMonitorStart();
    return CRSuccess;
}

TCommandResult TouchPerformanceMonitorStop(TCommandContext& context, THandlerInput)
{
    DefaultPad(context)->TouchPerformanceMonitorStop();
    return CRSuccess;
}

TCommandResult TouchDriverCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const TSspMessage answer = TouchExchange(context, componentId, {{0, touch::kDriverCountGet}}, 1,
                                             {u"TouchDriverCountGet", nullptr, true}, 6);
    return IntResult(context, U32At(answer, 2));
}

TCommandResult TouchDriverSelect(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    // The pad repeats the id it received, 18, as for every other message.
    TouchExchange(context, componentId, {{0, touch::kDriverSelect}, {1, driverId}}, 2,
                  {u"TouchDriverSelect", nullptr, true}, 2);
    return CRSuccess;
}

TCommandResult TouchDriverAvailableCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const TSspMessage answer = TouchExchange(context, componentId, {{0, touch::kAvailableDriverCountGet}}, 1,
                                             {u"TouchDriverCountGet", nullptr, true}, 6);
    return IntResult(context, U32At(answer, 2));
}

TCommandResult TouchDriverAvailableIdentifierGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t availableId = LowByte(CardinalParam(context, 1));
    const TSspMessage answer =
        TouchExchange(context, componentId, {{0, touch::kAvailableDriverIdentifierGet}, {1, availableId}}, 2,
                      {u"TouchDriverAvailableIdentifierGet", nullptr, true}, 6);
    return IntResult(context, U32At(answer, 2));
}

TCommandResult TouchDriverIdentifierGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    const TSspMessage answer = TouchExchange(
        context, componentId, {{0, touch::kDriverMessage}, {1, driverId}, {2, touch::kDriverIdentifierGet}}, 3,
        {u"TouchDriverIdentifierGet", nullptr, false, touch::kDriverIdentifierGet}, 8);
    return IntResult(context, U32At(answer, 4));
}

TCommandResult TouchDriverFilterCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    const TSspMessage answer = TouchExchange(
        context, componentId, {{0, touch::kDriverMessage}, {1, driverId}, {2, touch::kDriverFilterCountGet}}, 3,
        {u"TouchDriverFilterCountGet", nullptr, false, touch::kDriverFilterCountGet}, 5);
    return IntResult(context, answer.Payload[4]);
}

TCommandResult TouchDriverFilterTypeGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    const std::uint8_t filterId = LowByte(CardinalParam(context, 2));
    const TSspMessage answer = TouchExchange(context, componentId,
                                             {{0, touch::kDriverMessage},
                                              {1, driverId},
                                              {2, touch::kDriverFilterMessage},
                                              {3, filterId},
                                              {4, touch::kFilterTypeGet}},
                                             5,
                                             {u"TouchDriverFilterTypeGet", u"TouchDriverIdentifierGet", false,
                                              touch::kDriverFilterMessage, touch::kFilterTypeGet},
                                             7);
    return IntResult(context, answer.Payload[6]);
}

TCommandResult TouchSimulatorCommandSend(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    const std::uint8_t filterId = LowByte(CardinalParam(context, 2));
    const std::uint32_t duration = CardinalParam(context, 3);
    const std::uint8_t type = LowByte(CardinalParam(context, 4));
    const std::int32_t posX = IntParam(context, 5);
    const std::int32_t posY = IntParam(context, 6);
    const std::int32_t posZ = IntParam(context, 7);
    // Bytes 6 to 18: the data's length, then type, X, Y, Z and duration.
    std::uint8_t data[13] = {};
    SetBufferU32(TByteSpan(data, sizeof data), 0, touch::kSimulatorDataLength);
    data[4] = type;
    SetBufferU16(TByteSpan(data, sizeof data), 5, static_cast<std::uint16_t>(posX));
    SetBufferU16(TByteSpan(data, sizeof data), 7, static_cast<std::uint16_t>(posY));
    SetBufferU16(TByteSpan(data, sizeof data), 9, static_cast<std::uint16_t>(posZ));
    SetBufferU16(TByteSpan(data, sizeof data), 11, static_cast<std::uint16_t>(duration));
    TouchExchange(context, componentId,
                  {{0, touch::kDriverMessage},
                   {1, driverId},
                   {2, touch::kDriverFilterMessage},
                   {3, filterId},
                   {4, touch::kFilterSimulatorCommand},
                   {5, 0}},
                  26,
                  {u"TouchDriverFilterSimulatorCommandSend", nullptr, false, touch::kDriverFilterMessage,
                   touch::kFilterSimulatorCommand},
                  6, data, 6, sizeof data);
    return CRSuccess;
}

TCommandResult TouchEnabledSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    TouchExchange(context, componentId, {{0, touch::kEnabledSet}, {1, enabled ? std::uint8_t{1} : std::uint8_t{0}}}, 2,
                  {u"TouchEnabledSet"}, 2);
    return CRSuccess;
}

} // namespace kestrun::pad
