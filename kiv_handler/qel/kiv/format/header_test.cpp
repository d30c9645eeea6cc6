/*
 * Pins the exact text of the printed headers, the code names and the effect of a data_rle_t on the
 * stream that receives it. The helpers wide and narrow print one value into a fresh stream, so no
 * formatting carries over between checks. The last test goes through the logger instead, because
 * there the record and what follows it share one stream.
 */
#include "qel/kiv/format/header.h"

#include <gtest/gtest.h>

#include <sstream>

#include "qel/tools/log.h"

namespace qel::kiv::format::header {
namespace {

template <class T>
std::wstring wide(const T& value) {
  std::wostringstream os;
  os << value;
  return os.str();
}

template <class T>
std::string narrow(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(Header, PrintedForms) {
  const base_t image_base{1, 0, 24, 0};
  const image_base_t image{image_base, 32, 320, 240, 24};
  // Type 4 is data and data_type 1 is rle, which the expected text below shows by name.
  const data_base_t data_header{{4, 0, 26, 0}, 1, 100, 50};
  const old_t legacy{2, 10, 20, 16};
  const std::wstring image_form =
      L"(base: (type: image, version: 0, size: 24, next: 0), type: _16bpp_bgr565, width: 320, height: 240, data: 24)";
  EXPECT_EQ(wide(image), image_form);
  // Copying wide characters one by one into a narrow string works because the expected text is
  // pure ASCII.
  EXPECT_EQ(narrow(image), std::string(image_form.begin(), image_form.end()));
  EXPECT_EQ(wide(image_16bpp_bgr565_t{image}), L"(base: " + image_form + L")");
  EXPECT_EQ(wide(legacy), L"(mode: with_transparent_color, width: 10, height: 20, bpp: _16bpp)");
  EXPECT_EQ(narrow(legacy), "(mode: with_transparent_color, width: 10, height: 20, bpp: _16bpp)");
  EXPECT_EQ(narrow(data_header),
            "(base: (type: data, version: 0, size: 26, next: 0), data_type: rle, data_size: 100, data: 50)");
  EXPECT_EQ(wide(base_t{9, 1, 8, 77}), L"(type: unknown, version: 1, size: 8, next: 77)");
  // 24 is no bit depth of the old header, so it prints as "unknown" while the other fields keep
  // their form.
  EXPECT_EQ(wide(old_t{0, 1, 1, 24}), L"(mode: invalid, width: 1, height: 1, bpp: unknown)");
  EXPECT_EQ(narrow(image_type_t{17}), "_8bpp_alpha");
  // The enum has a fixed underlying type, so holding 5 is well defined even though no enumerator
  // has that value.
  EXPECT_EQ(narrow(static_cast<image_type_t>(5)), "unknown");
}

// The table includes numbers between or past the enumerators, such as 5 for a header type and 2
// for a data type, to reach the "unknown" branch.
TEST(Header, Names) {
  // clang-format off
  struct { const char* (*f)(uint32_t); uint32_t value; const char* want; } cases[] = {
      {header_type_name, 0, "old"}, {header_type_name, 1, "image"}, {header_type_name, 2, "chained_image"},
      {header_type_name, 3, "image_link"}, {header_type_name, 4, "data"}, {header_type_name, 5, "unknown"},
      {image_type_name, 0, "_1bpp"}, {image_type_name, 4, "_2bpp"}, {image_type_name, 8, "_3bpp"},
      {image_type_name, 16, "_8bpp"}, {image_type_name, 48, "_24bpp"}, {image_type_name, 64, "_32bpp_rgba8888"},
      {data_type_name, 0, "plain"}, {data_type_name, 2, "unknown"},
      {old_mode_name, 1, "simple"}, {old_mode_name, 3, "alpha"}, {old_mode_name, 4, "unknown"},
      {old_bpp_name, 1, "_1bpp"}, {old_bpp_name, 8, "_8bpp"}, {old_bpp_name, 32, "_32bpp"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_STREQ(c.f(c.value), c.want) << c.value;
}

TEST(Header, RleFormInLogEntryLeavesHex) {
  tools::log::logger_t logger;
  std::wstring line;
  // Each call overwrites line, so it holds the text of the latest entry only.
  logger.handlers.push_back([&](tools::log::level_t, const std::wstring& t) { line = t; });
  data_rle_t rle{{{4, 0, 26, 0}, 1, 6, 50}, 16, 16, 0xAFFE};
  // 255 is streamed after the record to show the base left behind: it appears as "ff" at the end
  // of the expected text.
  logger.entry(tools::log::DEBUG) << rle << " " << 255;
  EXPECT_EQ(line,
            L"(base: (base: (type: data, version: 0, size: 26, next: 0), data_type: rle, data_size: 6, data: 50), "
            L"data_bit_count: 16, counter_bit_count: 16, rle_indicator: affe) ff");
  rle.rle_indicator = 5;
  logger.entry(tools::log::DEBUG) << rle;
  // The width is 16 / 8 = 2, so 5 gets one padding space; with the space after the colon that
  // makes two.
  EXPECT_NE(line.find(L"rle_indicator:  5)"), std::wstring::npos) << line;
  // a disabled entry writes nothing at all
  logger.minimum = tools::log::ERROR;
  // The marker replaces the text of the previous entry, so a handler call with even an empty text
  // would show.
  line = L"untouched";
  logger.entry(tools::log::DEBUG) << rle;
  EXPECT_EQ(line, L"untouched");
}

}  // namespace
}  // namespace qel::kiv::format::header
