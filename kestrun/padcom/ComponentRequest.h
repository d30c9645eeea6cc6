#pragma once
// The request and answer of a pad component message, as every component
// command makes them: payload byte 0 the message id, parameters from byte 1
// (little-endian); the answer repeats the id in byte 0, carries the component
// result (TCprResult) in byte 1 and its values from byte 2.
//
// Failures raise Exception with the command's prefix ("[RamRead] " for most,
// "TouchDriverCountGet: " for the touch commands) followed by
// "no result received", "some error occured: " and the result's text, or
// "not enough bytes received: N should be: M".

#include "padcom/PadCom.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

inline constexpr std::uint32_t kComponentTimeout = 1000;

// The prefix of the component commands' failure texts: "[name] ".
std::u16string ComponentPrefix(std::u16string_view name);

// Makes `message` a request of `payloadLength` zero bytes to the component
// with payload byte 0 = messageId; answers the payload for filling. A
// component id outside 0 to 127 raises.
std::uint8_t* NewComponentRequest(TSspMessage& message, std::int32_t payloadLength, std::int32_t componentId,
                                  std::uint8_t messageId);

// Sends the request on the default endpoint and waits for the answer, which
// replaces the request. Raises the prefix's texts when nothing came, when the
// answer is too short to carry a result, or when the result is not
// CPR_SUCCESS; the answer then carries at least two payload bytes.
void ExchangeComponentMessage(TPadCom& pad, TSspMessage& message, std::u16string_view prefix,
                              std::uint32_t timeout = kComponentTimeout);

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

} // namespace kestrun
