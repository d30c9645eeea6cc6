#pragma once
// Protocol messages exchanged with a pad ("SSP messages") and the small
// records of pad data. A message is a short header followed by its payload;
// it carries no checksum and no terminator. Two forms exist on the wire
// (multi-byte values little-endian):
//
//   compatibility  byte 0    bit 7 = 1, bit 6 = 1 for bio data, bits 0-5 = length - 1
//                  byte 1..  payload, 1 to 64 bytes
//   SSP            byte 0    bit 7 = 0, bits 0-6 = component id (0 to 127)
//                  byte 1-2  payload length - 1, unsigned 16-bit
//                  byte 3..  payload, 1 to 65536 bytes
//
// The first byte alone tells the form. These records are plain values: no
// locks, copied on assignment; a message handed to another thread goes as a
// copy. The value sets of pad numbers and their texts are in QelPadComTexts.h.

#include "SspFraming.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrun {

enum TSspMessageType : std::uint8_t { SMT_SSP = 0, SMT_COMPATIBILITY = 1 };
enum TSspMessageCompatibilityType : std::uint8_t { SMCT_DATA = 0, SMCT_BIO_DATA = 1 };

inline constexpr std::int32_t kSspMaxPayload = pad_protocol::ssp::kSspMaxPayload;
inline constexpr std::int32_t kCompatibilityMaxPayload = pad_protocol::ssp::kCompatibilityMaxPayload;
inline constexpr std::int32_t kSspMaxComponentId = pad_protocol::ssp::kMaxComponentId;

struct TSspHeaderCompatibility {
    std::int32_t Length = 0; // payload length in bytes
    TSspMessageCompatibilityType MessageCompatibilityType = SMCT_DATA;
};

struct TSspHeaderSsp {
    std::int32_t Length = 0; // payload length in bytes
    std::int32_t ComponentId = 0;
};

// One message header. MessageType says which sub-header is in use; the other
// stays all zero. IsValid is set only by Parse.
struct TSspHeader {
    bool IsValid = false;
    TSspMessageType MessageType = SMT_SSP;
    TSspHeaderCompatibility CompatibilityHeader;
    TSspHeaderSsp SspHeader;

    // 1 for the compatibility form, else 3.
    std::uint32_t GetHeaderLength() const;
    std::uint32_t GetPayloadLength() const;
    std::uint32_t GetMessageLength() const;

    // Clear the header and fill in one form; they check nothing (the checks
    // are TSspMessage's; Generate refuses a length the wire cannot carry).
    void InitialiseSspMessage(std::int32_t payloadLength, std::int32_t componentId);
    void InitialiseCompatibilityMessage(std::int32_t payloadLength, TSspMessageCompatibilityType compatibilityType);

    // Reads one header at `position`. Returns true on FAILURE: no byte at the
    // position, or an SSP header cut short (its component id stays filled in,
    // IsValid stays false). Never raises.
    [[nodiscard]] bool Parse(std::span<const std::uint8_t> data, std::size_t position);

    // The header's 1 or 3 bytes. Raises Exception when the payload length
    // cannot be expressed in the header (below 1, or above 64 / 65536).
    std::vector<std::uint8_t> Generate() const;
    // Writes the header bytes into `buffer` at `index`; raises "not enough
    // space in buffer" (index past the end) or "not enough space in buffer
    // needed: N" (too little room).
    void Generate(std::span<std::uint8_t> buffer, std::size_t index) const;
};

// A whole message. One read from bytes has exactly as many payload bytes as
// its header announces.
struct TSspMessage {
    TSspHeader Header;
    std::vector<std::uint8_t> Payload;

    // The payload becomes `payloadLength` zero bytes.
    void InitialisePayload(std::int32_t payloadLength);

    // Clear the message, check the limits, set header and zeroed payload, and
    // return the address of payload byte 0 for the caller to fill. Raise
    // Exception: "Maximum message size = 65536 requested: N", "Maximum
    // component id = 127 requested: N", "Minimum message size = 1 requested:
    // N" (a payload of 0 bytes cannot be expressed on the wire), "Minimum
    // component id = 0 requested: N". A message whose initialisation failed
    // is empty.
    std::uint8_t* InitialiseSspMessage(std::int32_t payloadLength, std::int32_t componentId);
    // The same for the compatibility form (1 to 64 bytes): "Maximum message
    // size = 64 requested: N" or "Minimum message size = 1 requested: N".
    std::uint8_t* InitialiseCompatibilityMessage(std::int32_t payloadLength,
                                                 TSspMessageCompatibilityType compatibilityType);

    // True when the header was parsed and the payload has its announced length.
    // Messages built with the initialisers are not "valid" in this sense.
    bool IsValid() const;

    // Reads one whole message at `position`. Returns true on FAILURE: no whole
    // message starts there. When only the payload is short, the header stays
    // filled in and valid and the payload empty, so a collector can tell how
    // many bytes it still needs. Bytes after the message are not touched; the
    // caller moves on by Header.GetMessageLength(). Never raises.
    [[nodiscard]] bool Parse(std::span<const std::uint8_t> data, std::size_t position);

    // Header and payload as bytes. A payload longer than the header announces
    // is cut, a shorter one leaves zero bytes. Raises as TSspHeader::Generate.
    std::vector<std::uint8_t> Generate() const;
    // Into a caller's buffer at `index`; raises as TSspHeader::Generate(buffer, index).
    void Generate(std::span<std::uint8_t> buffer, std::size_t index) const;
};

// Byte-array routines of the message code: reads past the end give 0,
// writes past the end are ignored, copies clip to both arrays.
std::uint8_t ReadByteAt(std::span<const std::uint8_t> bytes, std::size_t position);
std::uint16_t ReadWordAt(std::span<const std::uint8_t> bytes, std::size_t position);
void WriteByteAt(std::span<std::uint8_t> bytes, std::size_t position, std::uint8_t value);
void WriteWordAt(std::span<std::uint8_t> bytes, std::size_t position, std::uint16_t value);
// Copies min(count, source bytes from sourceIndex, room from destinationIndex)
// bytes; returns the number copied (never below 0).
std::size_t CopyByteRange(std::span<std::uint8_t> destination, std::size_t destinationIndex, std::size_t count,
                          std::span<const std::uint8_t> source, std::size_t sourceIndex);
std::size_t CopyByteTail(std::span<std::uint8_t> destination, std::size_t destinationIndex,
                         std::span<const std::uint8_t> source, std::size_t sourceIndex);

// ---------------------------------------------------------------------------
// Records of pad data.

// One pen sample.
struct TBioData {
    std::uint16_t LineNumber = 0;
    std::uint16_t X = 0;
    std::uint16_t Y = 0;
    std::uint16_t Z = 0;
    friend bool operator==(const TBioData&, const TBioData&) = default;
};

// The last dialog-script run on the pad, as texts.
struct TScriptExecutionResult {
    std::u16string LastErrorCode;
    std::u16string LastExecutedCommand;
    std::u16string LastErrorText;
};

// The pad state block (answer of feature command 39), see ParsePadState.
struct TPadState {
    bool Valid = false;
    std::uint32_t PadLocked = 0;
    std::uint32_t AdminKeySet = 0;
    std::uint32_t PreDocHashSet = 0;
    std::uint32_t FinalDocHashSet = 0;
    std::uint32_t AesContextSet = 0;
    std::uint8_t Mode = 0; // a pad mode
    std::uint32_t Rotated = 0;
    std::uint32_t RsaSignStatus = 0;
    std::uint32_t ButtonEvent = 0;
    std::uint32_t BatteryState = 0;
    std::uint32_t RotationButtonVisible = 0;
    std::uint32_t Brightness = 0;
    std::uint32_t OpenState = 0;
    std::uint32_t UserScriptExecutionState = 0;
    std::uint32_t ConfigurationState = 0;
    std::uint32_t ErrorFlags = 0; // an error-flag set
};

// The touch-driver identifier of the touch configuration.
struct TTouchDriverIdentifier {
    std::uint16_t u16Identifier = 0; // bits 0-15
    std::uint8_t u8Type = 0;         // bits 16-23
    std::uint8_t u8Generation = 0;   // bits 24-31
    friend bool operator==(const TTouchDriverIdentifier&, const TTouchDriverIdentifier&) = default;
};

// One HID stream event: 62 bytes, byte 0 the event id, numbers little-endian.
struct THidStreamSetEvent {
    std::array<std::uint8_t, 62> pu8Data{};
    std::uint8_t u8EventId() const { return pu8Data[0]; }
};

// The parts of an internal-clock open event's time.
struct TLpc178xClockTime {
    std::uint32_t Seconds = 0;   // bits 0-5
    std::uint32_t Minutes = 0;   // bits 6-11
    std::uint32_t Hours = 0;     // bits 12-16
    std::uint32_t DayOfYear = 0; // bits 17-26
    friend bool operator==(const TLpc178xClockTime&, const TLpc178xClockTime&) = default;
};

} // namespace kestrun
