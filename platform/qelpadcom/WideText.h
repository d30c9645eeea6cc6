#pragma once
// UTF-8 inside the simulator, UTF-16 at the library's exports.

#include <cstdint>
#include <string>

namespace qelsim {

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);

// Writes text into a caller's buffer of size characters (terminating zero
// included), cut to size - 1 characters; *length gets the whole length.
void WriteText(const std::u16string& text, char16_t* buffer, uint32_t size, uint32_t* length);

} // namespace qelsim
