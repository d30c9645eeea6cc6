/*
 * The common ground of the pad's component classes: it makes a request, exchanges it, judges the
 * answer and reads or writes the values in a payload. Exchange is the usual path, with Request
 * before it and the U32At family after it. The read and write helpers do not check their
 * positions, so a caller first makes sure of the length, with NeedComponentPayload or its exact
 * form for answers. Failures raise Exception with the message name in brackets in front.
 */
#include "padcom/ComponentRequest.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SspTools.h"

namespace kestrun {

std::u16string ComponentPrefix(std::u16string_view name)
{
    return u"[" + std::u16string(name) + u"] ";
}

namespace {

// Also raised for an answer that is too long, with the same wording: 15 bytes where 14 are due
// gives "not enough bytes received: 15 should be: 14".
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
    // Comes first, so that silence is reported as such and not as a short answer.
    if (!answer.Header.IsValid) throw Exception(std::u16string(prefix) + u"no result received");
    // An answer without its result byte cannot be judged: too short.
    NeedComponentPayload(answer, 2, prefix);
    // Byte 0 of an answer is the message id, byte 1 the result; values start at byte 2.
    const std::uint8_t result = answer.Payload[1];
    if (result != CPR_SUCCESS)
        throw Exception(std::u16string(prefix) + u"some error occured: " + CprResultToText(result, true));
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Lowest byte first: 04 03 02 01 gives 0x01020304. The casts come before the shifts, because a
    // byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::int32_t S32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int32_t>(U32At(bytes, at));
}

std::int16_t S16At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // The narrowing restores the sign: FE FF gives 0xFFFE, which is -2.
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

void PutU16(std::uint8_t* payload, std::size_t at, std::uint32_t value)
{
    // Only the low 16 bits of the value are stored; higher ones are dropped silently.
    payload[at] = static_cast<std::uint8_t>(value);
    payload[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* payload, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        payload[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Keeps the low byte of each UTF-16 unit without any code page, so U+20AC becomes 0xAC. A shorter
// text leaves the rest of the field as it was, and a text of full length gets no terminator.
void PutNarrowText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length)
{
    for (std::size_t i = 0; i < text.size() && i < length; ++i)
        payload[at + i] = static_cast<std::uint8_t>(text[i] & 0xFF);
}

void PutAsciiText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length)
{
    // Anything beyond ASCII becomes a question mark; a character stored as a surrogate pair gives
    // two.
    for (std::size_t i = 0; i < text.size() && i < length; ++i)
        payload[at + i] = text[i] < 0x80 ? static_cast<std::uint8_t>(text[i]) : static_cast<std::uint8_t>('?');
}

// Holds only a reference, so the pad must outlive the component.
TComponent::TComponent(TPadCom& pad, std::int32_t componentId, TLoggerPtr log)
    : m_pad(pad), m_componentId(componentId), m_log(std::move(log))
{
}

// Shares ownership of the pad through m_hold. The reference is taken from m_hold because the
// parameter has already been moved from.
TComponent::TComponent(TPadComPtr pad, std::int32_t componentId, TLoggerPtr log)
    : m_hold(std::move(pad)), m_pad(*m_hold), m_componentId(componentId), m_log(std::move(log))
{
}

TSspMessage TComponent::Request(std::int32_t length, std::uint8_t messageId) const
{
    // A component id outside 0 to 127 raises here.
    TSspMessage request;
    // InitialiseSspMessage returns the start of the payload, whose first byte takes the message
    // id.
    request.InitialiseSspMessage(length, m_componentId)[0] = messageId;
    return request;
}

TSspMessage TComponent::Send(TSspMessage& request, std::uint32_t timeout) const
{
    return m_pad.SendAndReceiveSspMessage(request, timeout);
}

TSspMessage TComponent::Exchange(TSspMessage& request, std::u16string_view name, bool logAnswer,
                                 std::uint32_t timeout) const
{
    TSspMessage answer = Send(request, timeout);
    // Logged before the check, so that a refused answer appears in the log too.
    if (logAnswer) LogMessage(answer);
    CheckComponentAnswer(answer, ComponentPrefix(name));
    return answer;
}

void TComponent::LogMessage(const TSspMessage& message) const
{
    if (m_log) LogSspMessage(m_log, message);
}

void TComponent::LogText(std::u16string_view line, const TSourceLocation& location) const
{
    if (m_log) m_log->PrintLn(line, location);
}

} // namespace kestrun
