#include "padcom/ComponentRequest.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

namespace kestrun {

std::u16string ComponentPrefix(std::u16string_view name)
{
    return u"[" + std::u16string(name) + u"] ";
}

std::uint8_t* NewComponentRequest(TSspMessage& message, std::int32_t payloadLength, std::int32_t componentId,
                                  std::uint8_t messageId)
{
    std::uint8_t* payload = message.InitialiseSspMessage(payloadLength, componentId);
    payload[0] = messageId;
    return payload;
}

namespace {

[[noreturn]] void TooFewBytes(const TSspMessage& answer, std::size_t needed, std::u16string_view prefix)
{
    throw Exception(std::u16string(prefix) + u"not enough bytes received: " + UIntToStr(answer.Payload.size()) +
                    u" should be: " + UIntToStr(needed));
}

} // namespace

void NeedComponentPayload(const TSspMessage& answer, std::size_t needed, std::u16string_view prefix)
{
    if (answer.Payload.size() < needed) TooFewBytes(answer, needed, prefix);
}

void NeedExactComponentPayload(const TSspMessage& answer, std::size_t length, std::u16string_view prefix)
{
    if (answer.Payload.size() != length) TooFewBytes(answer, length, prefix);
}

void CheckComponentAnswer(const TSspMessage& answer, std::u16string_view prefix)
{
    if (!answer.Header.IsValid) throw Exception(std::u16string(prefix) + u"no result received");
    // An answer without its result byte cannot be judged: too short.
    NeedComponentPayload(answer, 2, prefix);
    const std::uint8_t result = answer.Payload[1];
    if (result != CPR_SUCCESS)
        throw Exception(std::u16string(prefix) + u"some error occured: " + CprResultToText(result, true));
}

void ExchangeComponentMessage(TPadCom& pad, TSspMessage& message, std::u16string_view prefix, std::uint32_t timeout)
{
    message = pad.SendAndReceiveSspMessage(message, timeout);
    CheckComponentAnswer(message, prefix);
}

} // namespace kestrun
