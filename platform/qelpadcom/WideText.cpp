/*
 * Converts texts through utf_text and copies UTF-16 results into caller buffers.
 */
#include "WideText.h"

#include "UtfText.h"

#include <algorithm>

namespace qelsim {

std::u16string ToUtf16(const std::string& utf8)
{
    return utf_text::Utf8ToUtf16(utf8);
}

std::string ToUtf8(const std::u16string& utf16)
{
    return utf_text::Utf16ToUtf8(utf16);
}

void WriteText(const std::u16string& text, char16_t* buffer, uint32_t size, uint32_t* length)
{
    // With size 0, size - 1 would wrap to a huge limit; buffer stays untouched then.
    if (size > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
    }
    *length = static_cast<uint32_t>(text.size());
}

} // namespace qelsim
