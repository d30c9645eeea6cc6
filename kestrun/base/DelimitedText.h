#pragma once
// Splitting a text into pieces the way a delimited string list reads it: the
// delimiter separates pieces, and so do blanks and control characters; a
// piece in double quotes keeps its blanks and delimiters ("" inside stands
// for one quote); a delimiter at the very end adds an empty piece.

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

std::vector<std::u16string> SplitDelimitedText(std::u16string_view text, char16_t delimiter, char16_t quote = u'"');

} // namespace kestrun
