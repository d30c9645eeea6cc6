#pragma once
// The frames and the arithmetic of the UHT transport test. A frame is its
// CRC-8, its length (data + 3), the test type and at most 57 data bytes; the
// CRC-8 (polynomial 7) runs over the whole frame while byte 0 holds $A5.

#include "base/ByteTools.h"

#include <cstdint>

namespace kestrun::pad {

inline constexpr std::size_t kUhtMaxData = 57;

// Test types.
inline constexpr std::uint8_t kUhtReinit = 1;
inline constexpr std::uint8_t kUhtMessageCount = 2;
inline constexpr std::uint8_t kUhtStatistics = 3;

TBytes UhtTestFrameBuild(std::uint8_t testType, const TBytes& data);

// The summary of sending n numbered messages, all unsigned 32-bit with
// integer division as the pad's tools report it: 58 data and 9 overhead
// bytes a message; a time of 0 ms counts as 1.
struct TUhtSendSummary {
    std::uint32_t data = 0;
    std::uint32_t overhead = 0;
    std::uint32_t total = 0;
    std::uint32_t addingTime = 0;
    std::uint32_t addingDataRate = 0;
    std::uint32_t addingTotalRate = 0;
    std::uint32_t transmittingTime = 0;
    std::uint32_t transmittingDataRate = 0;
    std::uint32_t transmittingTotalRate = 0;
    bool operator==(const TUhtSendSummary&) const = default;
};

TUhtSendSummary UhtSendSummary(std::uint32_t messages, std::uint32_t t0, std::uint32_t t1, std::uint32_t t2);

} // namespace kestrun::pad
