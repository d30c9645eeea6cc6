#pragma once
// The stream run-length coder of the pad image format's RLE data: units and
// run counters of 8, 16, 24 or 32 bits, little-endian. A run is stored as the
// triple indicator, count, value when it is longer than three units or when
// its value equals the indicator (so the indicator is always escaped);
// otherwise its units are stored as they are.
//
// Both coders keep their state between calls, so data may arrive in pieces
// split anywhere, even inside a unit or a triple.

#include "base/SmartPointer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrun {
class TStream;
}

namespace kestrun::RleCoder {

class TRleEncoder {
public:
    // Widths other than 8, 16, 24 and 32 bits raise.
    TRleEncoder(TSmartPointer<TStream> destination, std::uint32_t dataSizeBits, std::uint32_t counterSizeBits,
                std::uint32_t rleIndicator);
    // Writes the pending run; errors are swallowed here, call Flush to see them.
    ~TRleEncoder();
    TRleEncoder(const TRleEncoder&) = delete;
    TRleEncoder& operator=(const TRleEncoder&) = delete;

    // Codes the units of a memory block. Bytes of a unit that is not complete
    // yet wait for the next call.
    void Write(const void* source, std::size_t size);
    // Reads `count` bytes from the source's position, whole units only: the
    // bytes of a last, incomplete unit are neither read nor coded.
    void CopyFrom(TStream& source, std::int64_t count);
    // Writes the pending run. Raises when bytes of an incomplete unit are
    // left over from Write; they are dropped.
    void Flush();

private:
    void AddUnit(std::uint32_t value);
    template <std::uint32_t N>
    void AddUnits(const std::uint8_t* p, std::size_t units);
    void FlushRun();
    void PutItem(std::uint32_t value, std::uint32_t bytes);
    void Drain();

    TSmartPointer<TStream> m_destination;
    std::uint32_t m_dataBytes;
    std::uint32_t m_counterBytes;
    std::uint32_t m_rleIndicator;
    std::uint64_t m_occurence = 0;
    std::uint32_t m_currentValue = 0;
    std::uint64_t m_maxOccurence;
    std::uint8_t m_partial[4] = {};
    std::uint32_t m_partialCount = 0;
    // Coded bytes not yet written: m_used of them; sized so that one run
    // always fits behind a portion that is not full.
    std::vector<std::uint8_t> m_out;
    std::size_t m_used = 0;
    // Input bytes of the running Write, for the destination's room.
    std::size_t m_reserveFor = 0;
};

class TRleDecoder {
public:
    // Widths other than 8, 16, 24 and 32 bits raise.
    TRleDecoder(TSmartPointer<TStream> destination, std::uint32_t dataSizeBits, std::uint32_t counterSizeBits,
                std::uint32_t rleIndicator);
    TRleDecoder(const TRleDecoder&) = delete;
    TRleDecoder& operator=(const TRleDecoder&) = delete;

    // Decodes coded bytes into the destination. A triple with count 0 writes
    // nothing.
    void Write(const void* source, std::size_t size);
    // Decodes `count` bytes read from the source's position.
    void CopyFrom(TStream& source, std::int64_t count);
    // True when the coded bytes so far end inside a unit or a triple.
    bool Incomplete() const { return m_state != TState::Unit || m_filled != 0; }
    // Raises when the coded data ended inside a unit or a triple.
    void Finish() const;

    // A few coded bytes can stand for gigabytes: decoded data that would pass
    // `bytes` raises EReadError before it is made.
    void LimitOutput(std::uint64_t bytes) { m_limit = bytes; }
    // Asked after every 64 KiB of decoded data; once it says true, decoding
    // ends where it stands, Write and CopyFrom return at once and Stopped()
    // tells so.
    void StopWhen(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    bool Stopped() const { return m_stopped; }

private:
    enum class TState { Unit, Count, Value };
    void Emit(std::uint32_t value, std::uint64_t count);
    void Drain();
    // Raises when `more` decoded bytes would take the output past the limit.
    void CheckRoom(std::uint64_t more) const;

    TSmartPointer<TStream> m_destination;
    std::uint32_t m_dataBytes;
    std::uint32_t m_counterBytes;
    std::uint32_t m_rleIndicator;
    TState m_state = TState::Unit;
    std::uint32_t m_item = 0;
    std::uint32_t m_filled = 0;
    std::uint64_t m_count = 0;
    std::vector<std::uint8_t> m_out;
    std::uint64_t m_drained = 0;
    std::uint64_t m_limit = UINT64_MAX;
    std::function<bool()> m_stopRequested;
    bool m_stopped = false;
};

} // namespace kestrun::RleCoder
