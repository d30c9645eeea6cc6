#pragma once
// Little-endian numbers and one-byte-per-character texts inside a report.
// Positions past the end read as 0 and are not written.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qelsim {

inline uint32_t GetLe(std::span<const uint8_t> bytes, std::size_t position, std::size_t size)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (position + i < bytes.size()) value |= static_cast<uint32_t>(bytes[position + i]) << (8 * i);
    return value;
}

inline uint16_t Get16(std::span<const uint8_t> bytes, std::size_t position)
{
    return static_cast<uint16_t>(GetLe(bytes, position, 2));
}

inline uint32_t Get32(std::span<const uint8_t> bytes, std::size_t position)
{
    return GetLe(bytes, position, 4);
}

inline void PutLe(std::span<uint8_t> bytes, std::size_t position, uint32_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (position + i < bytes.size()) bytes[position + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void Put16(std::span<uint8_t> bytes, std::size_t position, uint32_t value)
{
    PutLe(bytes, position, value, 2);
}

inline void Put32(std::span<uint8_t> bytes, std::size_t position, uint32_t value)
{
    PutLe(bytes, position, value, 4);
}

// The text at position: up to maxLength characters, ending at the first zero.
inline std::string GetText(std::span<const uint8_t> bytes, std::size_t position, std::size_t maxLength)
{
    std::string text;
    for (std::size_t i = 0; i < maxLength && position + i < bytes.size(); ++i) {
        if (bytes[position + i] == 0) break;
        text.push_back(static_cast<char>(bytes[position + i]));
    }
    return text;
}

inline void PutText(std::span<uint8_t> bytes, std::size_t position, const std::string& text, std::size_t maxLength)
{
    for (std::size_t i = 0; i < text.size() && i < maxLength && position + i < bytes.size(); ++i)
        bytes[position + i] = static_cast<uint8_t>(text[i]);
}

// Two decimal digits in one byte, the tens in the high four bits.
inline uint8_t ToBcd(uint32_t value)
{
    return static_cast<uint8_t>(((value / 10 % 10) << 4) | (value % 10));
}

// -1 when a nibble is no decimal digit.
inline int FromBcd(uint8_t value)
{
    int high = value >> 4;
    int low = value & 0x0F;
    if (high > 9 || low > 9) return -1;
    return high * 10 + low;
}

} // namespace qelsim
