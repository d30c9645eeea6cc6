/*
 * Computes CRC-8 checksums one byte at a time through a 256-entry table that the constructor fills
 * from the polynomial. The shorter span overloads end in the three-argument one, which clips the
 * range; the pointer overload runs the same loop with no bound but the caller's length.
 */
#include "padcom/Crc8.h"

#include "base/ByteTools.h"

#include <algorithm>

namespace kestrun {

TCrc8::TCrc8(std::uint8_t polynom)
{
    for (unsigned i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint8_t>(i);
        // One step per bit; the polynomial is xored in whenever a 1 leaves the top. With 0x07,
        // index 1 reaches 0x80 after seven shifts, and the eighth gives 0x00 ^ 0x07 = 0x07.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80) ? static_cast<std::uint8_t>((c << 1) ^ polynom) : static_cast<std::uint8_t>(c << 1);
        m_crcTable[i] = c;
    }
}

std::uint8_t TCrc8::GetCrc8(const void* data, std::uint32_t dataLength) const
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint8_t crc = 0;
    for (std::uint32_t i = 0; i < dataLength; ++i)
        crc = m_crcTable[crc ^ p[i]];
    return crc;
}

std::uint8_t TCrc8::GetCrc8(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t length) const
{
    // Must come before the subtraction, which would wrap for a start beyond the end.
    if (start >= bytes.size()) return 0;
    const std::size_t n = std::min(length, bytes.size() - start);
    std::uint8_t crc = 0;
    for (std::size_t i = start; i < start + n; ++i)
        crc = m_crcTable[crc ^ bytes[i]];
    return crc;
}

std::uint8_t TCrc8::GetCrc8(std::span<const std::uint8_t> bytes, std::size_t start) const
{
    return GetCrc8(bytes, start, bytes.size());
}

std::uint8_t TCrc8::GetCrc8(std::span<const std::uint8_t> bytes) const
{
    return GetCrc8(bytes, 0, bytes.size());
}

void TCrc8::PrintTable(const TLoggerPtr& logger) const
{
    LogHexDump(logger, TByteView(m_crcTable));
}

} // namespace kestrun
