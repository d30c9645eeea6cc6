/*
 * Exchanges one request with the default pad and checks the answer, and reads and writes the
 * little-endian fields of such messages. A command fills its request with the Put helpers, sends
 * it, makes sure the answer is long enough and then picks out its values. The field helpers check
 * no bounds themselves, so the length check has to come before any read.
 */
#include "pad_commands/PadUiRequest.h"

#include "padcom/SspTools.h"

namespace kestrun::pad {

TSspMessage ExchangeUiRequest(TCommandContext& context, TSspMessage& request, std::u16string_view name, bool logAnswer)
{
    const TPadComPtr pad = DefaultPad(context);
    TSspMessage answer = pad->SendAndReceiveSspMessage(request, kComponentTimeout);
    if (logAnswer) LogSspMessage(context.Logger(), answer);
    CheckComponentAnswer(answer, ComponentPrefix(name));
    return answer;
}

void NeedAnswerBytes(const TSspMessage& answer, std::size_t needed, std::u16string_view name)
{
    NeedComponentPayload(answer, needed, ComponentPrefix(name));
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // The bytes 78 56 34 12 give 0x12345678. Each is widened before its shift, so the top byte
    // cannot run into a sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::int32_t S32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int32_t>(U32At(bytes, at));
}

std::int16_t S16At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // The cast brings back the sign: FF FF reads as -1.
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

void PutU16(std::uint8_t* payload, std::size_t at, std::uint32_t value)
{
    payload[at] = static_cast<std::uint8_t>(value);
    payload[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* payload, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        payload[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutNarrowText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length)
{
    for (std::size_t i = 0; i < text.size() && i < length; ++i)
        payload[at + i] = static_cast<std::uint8_t>(text[i] & 0xFF);
}

} // namespace kestrun::pad
