#pragma once
// The request and answer of a pad component message: payload byte 0 the
// message id, parameters from byte 1 (little-endian); the answer repeats the
// id in byte 0, carries the component result (TCprResult) in byte 1 and its
// values from byte 2.
//
// Each component has a class of its own derived from TComponent (the
// signpad's TSignpadComponent, ...), with one method per message that builds
// the request, exchanges it and checks the answer; the pad commands call
// those methods and never touch a payload. Failures raise Exception with the
// prefix of the command's failure texts ("[RamRead] " for most,
// "TouchDriverCountGet: " for the touch messages) followed by
// "no result received", "some error occured: " and the result's text, or
// "not enough bytes received: N should be: M".

#include "base/Logger.h"
#include "padcom/PadCom.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrun {

inline constexpr std::uint32_t kComponentTimeout = 1000;

// The prefix of the component commands' failure texts: "[name] ".
std::u16string ComponentPrefix(std::u16string_view name);

// Raises the prefix's texts when the answer did not come, is too short to
// carry a result, or its result is not CPR_SUCCESS; the answer then carries
// at least two payload bytes.
void CheckComponentAnswer(const TSspMessage& answer, std::u16string_view prefix);

// Raises "not enough bytes received" when the answer's payload is shorter
// than `needed`.
void NeedComponentPayload(const TSspMessage& answer, std::size_t needed, std::u16string_view prefix);

// The same text when the answer's payload is not exactly `length` bytes: a
// longer one is refused as well as a shorter one.
void NeedExactComponentPayload(const TSspMessage& answer, std::size_t length, std::u16string_view prefix);

// ---- the fields of a payload (little-endian; the caller has checked the
// length) ----

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at);
std::int32_t S32At(std::span<const std::uint8_t> bytes, std::size_t at);
std::int16_t S16At(std::span<const std::uint8_t> bytes, std::size_t at);
void PutU16(std::uint8_t* payload, std::size_t at, std::uint32_t value);
void PutU32(std::uint8_t* payload, std::size_t at, std::uint32_t value);
// The text's characters, one byte each (the low byte of each UTF-16 unit),
// at most `length` of them, at `at`; the rest of the field stays zero.
void PutNarrowText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length);
// The same, but a character above 127 goes as "?".
void PutAsciiText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length);

// One component of a pad, addressed by its id. The messages that log go to
// `log` (header lines and a hex dump, SspTools' LogSspMessage); without a
// log they log nothing.
class TComponent {
public:
    TComponent(TPadCom& pad, std::int32_t componentId, TLoggerPtr log = {});
    // The same, holding the pad for as long as the component lives, so that
    // a pad closed meanwhile stays whole until the message is done.
    TComponent(TPadComPtr pad, std::int32_t componentId, TLoggerPtr log = {});

    TPadCom& Pad() const { return m_pad; }
    std::int32_t ComponentId() const { return m_componentId; }

protected:
    // A request of `length` zero payload bytes, byte 0 = messageId; the
    // caller fills the rest through Payload(request).
    TSspMessage Request(std::int32_t length, std::uint8_t messageId) const;
    static std::uint8_t* Payload(TSspMessage& request) { return request.Payload.data(); }

    // Sends the request and answers what came back, unjudged (an invalid
    // header when nothing came).
    TSspMessage Send(TSspMessage& request, std::uint32_t timeout = kComponentTimeout) const;
    // Sends the request, logs the answer when `logAnswer` is set, and judges
    // it as CheckComponentAnswer does under "[name] ".
    TSspMessage Exchange(TSspMessage& request, std::u16string_view name, bool logAnswer = false,
                         std::uint32_t timeout = kComponentTimeout) const;
    // The message to the log, when there is one.
    void LogMessage(const TSspMessage& message) const;
    // A line to the log, when there is one, under the caller's routine.
    void LogText(std::u16string_view line, const TSourceLocation& location = TSourceLocation::current()) const;

private:
    TPadComPtr m_hold;
    TPadCom& m_pad;
    std::int32_t m_componentId;
    TLoggerPtr m_log;
};

} // namespace kestrun
