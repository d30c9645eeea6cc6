#pragma once
// What the signpad, tiled-graphics and display commands share: their
// requests are exchanged like every component message, but the answer goes
// to the context's log (header lines and a hex dump) before it is judged, and
// their values are little-endian fields of the answer. Internal to the pad
// command set.

#include "pad_commands/PadContract.h"
#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrun::pad {

// Exchanges the request with the default pad, logs the answer unless
// `logAnswer` is false, and raises "[name] no result received", "[name] some
// error occured: ..." or "[name] not enough bytes received: ..." as every
// component command does; the answer then carries at least two bytes.
TSspMessage ExchangeUiRequest(TCommandContext& context, TSspMessage& request, std::u16string_view name,
                              bool logAnswer = true);

// Raises "[name] not enough bytes received: n should be: needed" when the
// answer's payload is shorter than `needed`.
void NeedAnswerBytes(const TSspMessage& answer, std::size_t needed, std::u16string_view name);

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at);
std::int32_t S32At(std::span<const std::uint8_t> bytes, std::size_t at);
std::int16_t S16At(std::span<const std::uint8_t> bytes, std::size_t at);
void PutU16(std::uint8_t* payload, std::size_t at, std::uint32_t value);
void PutU32(std::uint8_t* payload, std::size_t at, std::uint32_t value);
// The text's characters, one byte each (the low byte of each UTF-16 unit),
// at most `length` of them, at `at`; the rest of the field stays zero.
void PutNarrowText(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t length);

} // namespace kestrun::pad
