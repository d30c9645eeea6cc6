#pragma once
// The small records of the pad's user interface, as plain bytes: a colour
// (4 bytes a, b, g, r, the layout of an image colour), the 8-byte button
// state and the open-event cache that the pad keeps of its open and close
// events. Nothing here knows the script engine.

#include "padcom/QelPadComTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrun {

// A colour in its byte order a, b, g, r. Read as a little-endian 32-bit
// value it is r * 2^24 + g * 2^16 + b * 2^8 + a.
struct TPadColor {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint8_t g = 0;
    std::uint8_t r = 0;

    static TPadColor FromCardinal(std::uint32_t value);
    std::uint32_t Cardinal() const;
    std::array<std::uint8_t, 4> Bytes() const { return {a, b, g, r}; }
    friend bool operator==(const TPadColor&, const TPadColor&) = default;
};

// The button state: u32 flags (bit 0 visible, bit 1 enabled), then the
// colour's 4 bytes.
struct TButtonState {
    bool visible = false;
    bool enabled = false;
    TPadColor color;
    friend bool operator==(const TButtonState&, const TButtonState&) = default;
};

inline constexpr std::size_t kButtonStateSize = 8;

std::array<std::uint8_t, kButtonStateSize> BuildButtonState(const TButtonState& state);
// Reads the first 8 bytes; fewer raise Exception
// "ButtonStateParse: Not enough bytes to read from stream.". Flag bits other
// than 0 and 1 are ignored.
TButtonState ParseButtonState(std::span<const std::uint8_t> bytes);

// One event of the open-event cache: what happened, when (the pad's clock)
// and which detector saw it; events of the internal clock (detector 0) carry
// additional data: a kind and, for kind 1, the clock's packed time.
struct TOpenEvent {
    std::uint8_t type = 0;
    std::uint8_t second = 0;
    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t dayOfWeek = 0;
    std::uint8_t day = 0;
    std::uint8_t month = 0;
    std::uint32_t year = 2000; // byte 7 + 2000
    std::uint8_t detector = 0;

    struct TAdditionalData {
        std::uint8_t kind = 0;
        std::optional<TLpc178xClockTime> time; // kind 1 only
        friend bool operator==(const TAdditionalData&, const TAdditionalData&) = default;
    };
    std::optional<TAdditionalData> additionalData; // detector 0 only

    friend bool operator==(const TOpenEvent&, const TOpenEvent&) = default;
};

inline constexpr std::uint32_t kOpenEventCacheHeader = 1;
inline constexpr std::uint8_t kInternalClockDetector = 0;
inline constexpr std::uint8_t kClockDataTime = 1;

// Reads the cache: u32 header 1, then u16 sizes, each above 8 followed by a
// 9-byte event and (detector 0) its additional data; a size of 8 or less
// ends the cache, and so does the end of the bytes after an event. Raises
// Exception with the "[OpenEventCacheParse] ..." texts when the bytes end
// early or the header is unknown; nothing of a partly read cache is kept.
std::vector<TOpenEvent> ParseOpenEventCache(std::span<const std::uint8_t> bytes);

// "hours.minutes.seconds doy: day", decimal without leading zeros.
std::u16string Lpc178xClockTimeText(const TLpc178xClockTime& time);

} // namespace kestrun
