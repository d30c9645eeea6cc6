#pragma once
// The framing of the pad's protocol messages, which the engine
// (kestrun/padcom) and the pad simulator (platform/qelpadcom) both build on;
// each side compiles this header in (the libraries share no code at run
// time), so the layout is written once for both.
//
// A message is a short header followed by its payload; it carries no
// checksum and no terminator. Two forms exist (multi-byte values
// little-endian):
//
//   compatibility  byte 0    bit 7 = 1, bit 6 = 1 for bio data, bits 0-5 = length - 1
//                  byte 1..  payload, 1 to 64 bytes
//   SSP            byte 0    bit 7 = 0, bits 0-6 = component id (0 to 127)
//                  byte 1-2  payload length - 1, unsigned 16-bit
//                  byte 3..  payload, 1 to 65536 bytes
//
// The first byte alone tells the form. Over a serial line each message goes
// as one frame: the start marker (token $AA $55, then action 1 + 1 = $02),
// then the message with every data pair $AA $55 followed by the escape $00.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pad_protocol::ssp {

inline constexpr std::size_t kCompatibilityHeaderLength = 1;
inline constexpr std::size_t kSspHeaderLength = 3;
inline constexpr std::size_t kCompatibilityMaxPayload = 64;
inline constexpr std::size_t kSspMaxPayload = 65536;
inline constexpr std::uint8_t kMaxComponentId = 127;

inline constexpr std::uint8_t kCompatibilityBit = 0x80;
inline constexpr std::uint8_t kBioDataBit = 0x40;
inline constexpr std::uint8_t kCompatibilityLengthMask = 0x3F;
inline constexpr std::uint8_t kComponentIdMask = 0x7F;

// The byte-stuffing token of the serial line, its two bytes, the escape that
// follows a data pair, and the action of a frame's start marker.
inline constexpr std::uint16_t kToken = 0xAA55;
inline constexpr std::uint8_t kTokenA = 0xAA;
inline constexpr std::uint8_t kTokenB = 0x55;
inline constexpr std::uint8_t kEscape = 0x00;
inline constexpr std::uint8_t kStartOfFrameAction = 1;

// One header as read or to be written.
struct Header {
    bool compatibility = false;
    bool bioData = false;       // compatibility form only
    std::uint8_t component = 0; // SSP form only
    std::size_t payloadLength = 0;

    std::size_t HeaderLength() const { return compatibility ? kCompatibilityHeaderLength : kSspHeaderLength; }
    std::size_t MessageLength() const { return HeaderLength() + payloadLength; }
};

// True when the first byte of a message starts the compatibility form.
constexpr bool IsCompatibility(std::uint8_t first)
{
    return (first & kCompatibilityBit) != 0;
}

// The header at the start of `bytes`; nothing while they hold too few bytes
// for it (none at all, or an SSP header cut short).
inline std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t first = bytes[0];
    Header header;
    if (IsCompatibility(first)) {
        header.compatibility = true;
        header.bioData = (first & kBioDataBit) != 0;
        header.payloadLength = (first & kCompatibilityLengthMask) + 1u;
        return header;
    }
    if (bytes.size() < kSspHeaderLength) return std::nullopt;
    header.component = first & kComponentIdMask;
    header.payloadLength = (bytes[1] | bytes[2] << 8) + 1u;
    return header;
}

// True when the payload length fits the header's form (1 to 64 or 1 to 65536).
constexpr bool LengthFits(bool compatibility, std::size_t payloadLength)
{
    return payloadLength >= 1 && payloadLength <= (compatibility ? kCompatibilityMaxPayload : kSspMaxPayload);
}

// Writes the header's 1 or 3 bytes to `out` and returns their count. The
// payload length must fit the form (LengthFits); the component id keeps its
// low 7 bits.
inline std::size_t WriteHeader(const Header& header, std::uint8_t* out)
{
    const std::size_t lengthField = header.payloadLength - 1;
    if (header.compatibility) {
        out[0] = static_cast<std::uint8_t>(kCompatibilityBit | (header.bioData ? kBioDataBit : 0) |
                                           (lengthField & kCompatibilityLengthMask));
        return kCompatibilityHeaderLength;
    }
    out[0] = header.component & kComponentIdMask;
    out[1] = static_cast<std::uint8_t>(lengthField & 0xFF);
    out[2] = static_cast<std::uint8_t>((lengthField >> 8) & 0xFF);
    return kSspHeaderLength;
}

} // namespace pad_protocol::ssp
