/*
 * Loops over the utf_text coders, which work on one character at a time. The wide side holds a
 * whole code point in each wchar_t, so it needs a 32-bit wchar_t: U+1F600 would not fit in 16
 * bits.
 */
#include "qel/tools/text.h"

#include "UtfText.h"

#include <string_view>
#include <vector>

namespace qel::tools {

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf_text::TDecoded d = utf_text::DecodeUtf8(text, i);
    out.push_back(static_cast<wchar_t>(d.cp));
    // The decoder says how many bytes it used, also for a bad sequence, so "a\xFFz" is read at
    // offsets 0, 1 and 2.
    i += d.length;
  }
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t w : text) utf_text::AppendUtf8(out, static_cast<char32_t>(w));
  return out;
}

std::wstring utf16_to_wide(const char16_t* text) {
  std::wstring out;
  if (text == nullptr) return out;
  const std::u16string_view units(text);
  for (std::size_t i = 0; i < units.size();) {
    const utf_text::TDecoded d = utf_text::DecodeUtf16(units, i);
    out.push_back(static_cast<wchar_t>(d.cp));
    i += d.length;
  }
  return out;
}

std::u16string wide_to_utf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t w : text) utf_text::AppendUtf16(out, static_cast<char32_t>(w));
  return out;
}

std::string abbreviate_left(const std::string& text, std::size_t n) {
  if (n == 0) return {};
  // Start offsets of every character, so that cuts fall between characters.
  std::vector<std::size_t> starts;
  starts.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i += utf_text::DecodeUtf8(text, i).length) starts.push_back(i);
  if (starts.size() <= n) return text;
  // No room for text beside the dots; for n below 3 the unsigned n - 3 below would wrap.
  if (n <= 3) return std::string(n, '.');
  return "..." + text.substr(starts[starts.size() - (n - 3)]);
}

}  // namespace qel::tools
