#pragma once
// The lines of a firmware text file: a line starting with "." ends a sector
// and carries its 32-byte hash, any other non-empty line carries 48 bytes of
// data; the first character of a line is not part of its data. Each byte is
// two hexadecimal digits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::pad {

enum class TFirmwareLineKind { End, Data, SectorEnd };

// Where the parser stands, for the lines that explain a failure.
struct TFirmwareParse {
    std::size_t position = 0;     // the index of the byte being parsed
    std::u16string convertSource; // "$" and the two characters last converted
};

inline constexpr std::size_t kFirmwareDataBytes = 48;
inline constexpr std::size_t kFirmwareHashBytes = 32;

// The kind of the line; for Data and SectorEnd `bytes` receives its bytes.
// A pair that is no hexadecimal number, or a line too short for its bytes,
// raises EConvertError.
TFirmwareLineKind ParseFirmwareLine(std::u16string_view line, std::vector<std::uint8_t>& bytes, TFirmwareParse& state);

} // namespace kestrun::pad
