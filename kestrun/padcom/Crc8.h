#pragma once
// CRC-8 over a 256-entry table: no reflection, no final xor, initial value 0.
// With the default polynomial 0x07 this is CRC-8/SMBUS ("123456789" -> 0xF4).
// The table is built once in the constructor; the object is read-only after
// that, so one instance may be shared between threads.

#include "base/Logger.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrun {

class TCrc8 {
public:
    static constexpr std::uint8_t kDefaultPolynom = 0x07;

    TCrc8() : TCrc8(kDefaultPolynom) {}
    explicit TCrc8(std::uint8_t polynom);

    std::uint8_t GetCrc8(const void* data, std::uint32_t dataLength) const;
    // `length` bytes from `start`, clipped to the array.
    std::uint8_t GetCrc8(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t length) const;
    // From `start` to the end of the array.
    std::uint8_t GetCrc8(std::span<const std::uint8_t> bytes, std::size_t start) const;
    std::uint8_t GetCrc8(std::span<const std::uint8_t> bytes) const;

    // The 256 table bytes as a hex dump.
    void PrintTable(const TLoggerPtr& logger) const;
    std::uint8_t TableRead(std::uint8_t index) const { return m_crcTable[index]; }

private:
    std::array<std::uint8_t, 256> m_crcTable{};
};

} // namespace kestrun
