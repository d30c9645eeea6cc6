/*
 * Carries a component command to a pad and checks the answer. NewComponentRequest prepares the
 * message, the caller fills in the bytes after the id, and ExchangeComponentMessage sends it and
 * puts the answer in its place.
 */
#include "commands/ComponentRequest.h"

#include "padcom/QelPadComTexts.h"
#include "tools/Exceptions.h"
#include "tools/Text.h"

namespace kestrun {

namespace {

constexpr std::uint8_t kCprSuccess = 1;

} // namespace

std::u16string ComponentPrefix(std::u16string_view name)
{
    return u"[" + std::u16string(name) + u"] ";
}

std::uint8_t* NewComponentRequest(TSspMessage& message, std::int32_t payloadLength,
                                  std::int32_t componentId, std::uint8_t messageId)
{
    std::uint8_t* payload = message.InitialiseSspMessage(payloadLength, componentId);
    // The first payload byte is written unconditionally, so payloadLength must be at least 1.
    payload[0] = messageId;
    return payload;
}

void NeedComponentPayload(const TSspMessage& answer, std::size_t needed, std::u16string_view prefix)
{
    if (answer.Payload.size() < needed)
        throw Exception(std::u16string(prefix) + u"not enough bytes received: " +
                        UIntToStr(answer.Payload.size()) + u" should be: " + UIntToStr(needed));
}

void ExchangeComponentMessage(TPadCom& pad, TSspMessage& message, std::u16string_view prefix,
                              std::uint32_t timeout)
{
    // The answer overwrites the request, so the payload pointer from NewComponentRequest must not
    // be used after this.
    message = pad.SendAndReceiveSspMessage(message, timeout);
    if (!message.Header.IsValid)
        throw Exception(std::u16string(prefix) + u"no result received");
    // An answer without its result byte cannot be judged: too short.
    NeedComponentPayload(message, 2, prefix);
    // Index 1 exists only because of the size check before it.
    const std::uint8_t result = message.Payload[1];
    if (result != kCprSuccess)
        throw Exception(std::u16string(prefix) + u"some error occured: " + CprResultToText(result, true));
}

} // namespace kestrun
