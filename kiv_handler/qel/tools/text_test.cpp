/*
 * Checks the text conversions and the shortening against fixed tables and round trips, with the
 * stress on malformed input and on cuts near multi-byte characters.
 */
#include "qel/tools/text.h"

#include <gtest/gtest.h>

namespace qel::tools {
namespace {

// The number of U+FFFD matters as much as their presence: a cut-off lead byte gives one, while an
// over-long pair gives one per byte. In the last case the x after the broken lead byte must
// survive.
TEST(Text, Utf8ToWideReplacesInvalidSequences) {
  // clang-format off
  struct { std::string in; std::wstring want; } cases[] = {
      {"abc", L"abc"},
      {"\xC3\xA4", L"\u00E4"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"a\xFFz", L"a\uFFFDz"},             // never valid
      {"\xC3", L"\uFFFD"},                 // cut off
      {"\xC0\xAF", L"\uFFFD\uFFFD"},       // over-long
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE4x", L"\uFFFDx"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.in), c.want) << c.in;
}

TEST(Text, WideRoundTrips) {
  // One character for each UTF-8 length from one to four bytes; the last also needs a surrogate
  // pair in UTF-16.
  const std::wstring text = L"a\u00E4\u20AC\U0001F600";
  EXPECT_EQ(utf8_to_wide(wide_to_utf8(text)), text);
  EXPECT_EQ(utf16_to_wide(wide_to_utf16(text).c_str()), text);
  EXPECT_EQ(wide_to_utf16(text), u"a\u00E4\u20AC\U0001F600");
  EXPECT_EQ(wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_wide(nullptr), L"");
  // A low surrogate without its high half must use up one unit only, so that x is kept.
  const char16_t lone[] = {0xDC00, u'x', 0};
  EXPECT_EQ(utf16_to_wide(lone), L"\uFFFDx");
}

// With 40 characters and n = 30, 27 are kept, so the text starts at 40 - 27 = 13. A text of
// exactly n characters stays whole.
TEST(Text, AbbreviateLeft) {
  const std::string forty = "0123456789012345678901234567890123456789";
  // clang-format off
  struct { std::string in; std::size_t n; std::string want; } cases[] = {
      {forty, 30, "..." + forty.substr(13)},
      {forty, 2, ".."},
      {forty, 1, "."},
      {forty, 0, ""},
      {forty.substr(0, 30), 30, forty.substr(0, 30)},
      {"abcd", 3, "..."},
      // whole characters: the cut never splits the two bytes of "ä"
      {"x\xC3\xA4\xC3\xA4\xC3\xA4", 3, "..."},
      {"xyz\xC3\xA4\xC3\xA4", 4, "...\xC3\xA4"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4", 3, "\xC3\xA4\xC3\xA4\xC3\xA4"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(abbreviate_left(c.in, c.n), c.want) << c.in << " " << c.n;
}

}  // namespace
}  // namespace qel::tools
