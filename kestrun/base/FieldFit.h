#pragma once
// Texts for fields of fixed size in the 8-bit code page.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrun {

// A text for a field of `width` bytes that holds it in the 8-bit code page
// (one byte a character, Utf16ToAnsi) and ends at a NUL: whether it fits,
// and the text that says why not, as FieldUnfitText (base/Text.h) says it:
// "<what> "<text>" is longer than <width> bytes", "... holds \u0000, which
// would end it in its field", "... holds "中", a character outside the code
// page Windows-1252" (which would be sent as "?"). FitsField refuses a NUL
// the same way.
bool FitsCodePageField(std::u16string_view text, std::size_t width);
std::u16string CodePageFieldUnfitText(std::u16string_view what, std::u16string_view text, std::size_t width);

} // namespace kestrun
