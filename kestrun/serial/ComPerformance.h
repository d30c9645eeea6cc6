#pragma once
// The arithmetic of the serial throughput test, shared by the test set and
// the pad's COM-port commands.

#include <cstdint>
#include <string>

namespace kestrun {

// The sizes of a serial throughput test, all 64-bit so no step overflows.
struct TComPerformancePlan {
    std::int64_t bytesToSend = 0;
    std::int64_t chunkSize = 0;
    std::int64_t maximumPayloadLength = 0;
    std::int64_t maximumPacketSize = 0;
    std::int64_t sspPayloadSize = 0;
    std::int64_t messagesPerChunk = 0;
    std::int64_t chunksToSend = 0;
    std::int64_t messagesToSend = 0;
    bool operator==(const TComPerformancePlan&) const = default;
};

// The most bytes a test is asked to send (2^53): the count grows to whole
// chunks and the rates multiply it by 1000, all within 64 bits.
inline constexpr std::int64_t kComPerformanceMaxBytes = std::int64_t{1} << 53;

// Chunks are whole messages of the pad's largest payload (or one message
// when the chunk is at most one packet); the byte count grows to whole
// chunks. Byte counts or chunk sizes below 4 leave no payload and raise
// EArgumentException, and so does a byte count past kComPerformanceMaxBytes.
TComPerformancePlan PlanComPerformance(std::int64_t byteCount, std::int64_t chunkSize, std::int64_t payloadLength);

// One progress line of the test.
std::u16string ComProgressLine(std::int64_t elapsedMs, std::int64_t chunks, std::int64_t sent, std::int64_t total);

} // namespace kestrun
