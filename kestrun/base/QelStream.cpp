/*
 * Builds wider numbers from narrower ones, low half first, so the byte order in the stream does
 * not depend on the machine; all traffic ends in WriteU8 or Read.
 */
#include "base/QelStream.h"

#include "base/Exceptions.h"

namespace kestrun {

void TQelStreamWriter::WriteU8(std::uint8_t value)
{
    m_dst->WriteBuffer(&value, 1);
}

void TQelStreamWriter::WriteU16(std::uint16_t value)
{
    WriteU8(static_cast<std::uint8_t>(value & 0xFF));
    WriteU8(static_cast<std::uint8_t>(value >> 8));
}

void TQelStreamWriter::WriteU32(std::uint32_t value)
{
    WriteU16(static_cast<std::uint16_t>(value & 0xFFFF));
    WriteU16(static_cast<std::uint16_t>(value >> 16));
}

void TQelStreamWriter::WriteString(const std::u16string&)
{
    throw Exception(u"not implemented");
}

void TQelStreamReader::Read(void* buffer, std::uint32_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < size) {
        // A stream may deliver less than requested, so the rest is asked for again until the
        // buffer is full; zero or a negative count ends the attempt.
        const std::int64_t n = m_src->Read(out + done, size - done);
        if (n <= 0) throw Exception(u"End of stream!");
        done += static_cast<std::uint32_t>(n);
    }
}

std::uint8_t TQelStreamReader::ReadU8()
{
    std::uint8_t value = 0;
    Read(&value, 1);
    return value;
}

std::uint16_t TQelStreamReader::ReadU16()
{
    const std::uint16_t low = ReadU8();
    const std::uint16_t high = ReadU8();
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint32_t TQelStreamReader::ReadU32()
{
    // Held in 32 bits because a 16-bit value would be promoted to signed int, which a high half
    // from 0x8000 up would overflow when shifted.
    const std::uint32_t low = ReadU16();
    const std::uint32_t high = ReadU16();
    return low | (high << 16);
}

std::u16string TQelStreamReader::ReadString()
{
    throw Exception(u"not implemented");
}

} // namespace kestrun
