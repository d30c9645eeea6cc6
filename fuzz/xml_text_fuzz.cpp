// Fuzzes the reading of configuration and dialog-description files: any
// bytes decode to text (byte-order marks, XML declarations, UTF-8 with the
// 8-bit code page for stray bytes) without fault, and bytes that are valid
// UTF-8 without a mark or declaration decode exactly as UTF-8.
#include "base/Stream.h"
#include "base/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::u16string text = kestrun::DecodeXmlTextBytes(bytes);
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    const std::u16string mixed = kestrun::Utf8OrAnsiToUtf16(view);
    // Every byte outside a valid sequence gives one unit: never more units
    // than bytes.
    if (mixed.size() > size) std::abort();
    const bool marked = size >= 2 && (data[0] == 0xEF || data[0] == 0xFF || data[0] == 0xFE || data[0] == 0 ||
                                      (data[0] == '<' && data[1] == 0) || view.starts_with("<?xml"));
    if (!marked && text != mixed) std::abort();
    return 0;
}
