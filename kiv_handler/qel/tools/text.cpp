#include "qel/tools/text.h"

#include <vector>

namespace qel::tools {

namespace {

// Decodes one character at text[i]; returns its length in bytes (at least 1)
// and stores the code point, U+FFFD for an invalid sequence.
std::size_t decode_one(const std::string& text, std::size_t i, char32_t& cp) {
  const auto byte = static_cast<unsigned char>(text[i]);
  cp = 0xFFFD;
  if (byte < 0x80) {
    cp = byte;
    return 1;
  }
  std::size_t need = 0;
  if (byte >= 0xC2 && byte < 0xE0) need = 2;
  else if (byte >= 0xE0 && byte < 0xF0) need = 3;
  else if (byte >= 0xF0 && byte < 0xF5) need = 4;
  if (need == 0 || i + need > text.size()) return 1;
  char32_t v = byte & (0x7F >> need);
  for (std::size_t k = 1; k < need; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 1;
    v = (v << 6) | (c & 0x3F);
  }
  const char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 1;
  cp = v;
  return need;
}

}  // namespace

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    i += decode_one(text, i, cp);
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t w : text) {
    auto cp = static_cast<char32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::wstring utf16_to_wide(const char16_t* text) {
  std::wstring out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t cp = *p;
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::u16string wide_to_utf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t w : text) {
    auto cp = static_cast<char32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string abbreviate_left(const std::string& text, std::size_t n) {
  if (n == 0) return {};
  // Start offsets of every character, so that cuts fall between characters.
  std::vector<std::size_t> starts;
  starts.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    char32_t cp;
    i += decode_one(text, i, cp);
  }
  if (starts.size() <= n) return text;
  if (n <= 3) return std::string(n, '.');
  return "..." + text.substr(starts[starts.size() - (n - 3)]);
}

}  // namespace qel::tools
