#pragma once
// Text conversions of kiv_handler. None of them throws on bad input: they run
// inside catch-alls and log lines, where an exception of their own would hide
// the failure being reported.
#include <cstddef>
#include <string>

namespace qel::tools {

// UTF-8 to wide text; every invalid sequence becomes U+FFFD.
std::wstring utf8_to_wide(const std::string& text);

// Wide text to UTF-8; surrogates and values above 0x10FFFF become U+FFFD.
std::string wide_to_utf8(const std::wstring& text);

// UTF-16 (the texts of the exported functions) to wide text and back;
// unpaired surrogates become U+FFFD. A null pointer gives the empty text.
std::wstring utf16_to_wide(const char16_t* text);
std::u16string wide_to_utf16(const std::wstring& text);

// Shortens text to at most n characters by dropping its beginning: "..."
// followed by the last n - 3 characters. Counts and cuts whole UTF-8
// characters, never inside one.
std::string abbreviate_left(const std::string& text, std::size_t n);

}  // namespace qel::tools
