/*
 * Checks the colour conversions against tables of worked values, then the round trip through
 * colour_quantise, the formats that throw and the printed names. The format column holds the
 * numeric codes of colour_format_t, so 2 is cf_2bpp and 6 is cf_3bpp. Many rows sit on either side
 * of a threshold, so a changed comparison or rounding fails a row at once.
 */
#include "qel/kiv/handler/colour.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace qel::kiv::handler {
namespace {

// Takes int so that the tables and the loops can pass plain numbers; the order is alpha, red,
// green, blue.
kiv_colour_t argb(int a, int r, int g, int b) {
  return make_colour(static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                     static_cast<uint8_t>(b));
}

// The alpha limits differ by format: 128 is still transparent for format 0, already set for format
// 1, and enough for format 32, while format 2 drops a colour only at alpha 0.
TEST(Colour, ToRaw) {
  // clang-format off
  struct { kiv_colour_t c; uint32_t format, want; } cases[] = {
      {argb(128, 0, 0, 0), 0, 0},         {argb(129, 127, 255, 255), 0, 1},
      {argb(255, 128, 128, 128), 0, 0},   {argb(255, 0, 0, 0), 0, 1},
      {argb(128, 0, 0, 0), 1, 1},         {argb(127, 0, 0, 0), 1, 0},
      {argb(255, 0, 0, 0), 2, 3},         {argb(255, 1, 0, 0), 2, 2},
      {argb(255, 85, 85, 85), 2, 2},      {argb(255, 86, 0, 0), 2, 1},
      {argb(255, 170, 0, 0), 2, 1},       {argb(255, 171, 0, 0), 2, 0},
      {argb(0, 0, 0, 0), 2, 0},           {argb(1, 0, 0, 0), 2, 3},
      {argb(255, 0, 0, 0), 6, 7},         {argb(255, 255, 255, 255), 6, 0},
      {argb(0, 0, 0, 0), 6, 0},           {argb(255, 10, 200, 30), 16, 200},
      {argb(255, 10, 200, 30), 18, 200},  {argb(77, 10, 200, 30), 17, 77},
      {argb(255, 255, 255, 255), 32, 65535}, {argb(127, 255, 255, 255), 32, 0},
      {argb(128, 248, 0, 0), 32, 31},     {argb(255, 240, 252, 168), 32, 0xAFFE},
      {argb(0x44, 0x11, 0x22, 0x33), 64, 0x11223344},
      {argb(255, 0, 0, 0), 0x100 + 2, 3},  // only the low 8 bits of the format count
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(colour_to_raw(c.c, c.format), c.want)
        << "format " << c.format << " a" << int{c.c.a} << " r" << int{c.c.r} << " g" << int{c.c.g};
  }
}

// The grey levels are rounded down: raw 1 in format 6 gives 6 * 255 / 7 = 218. The rows with 0x1C8
// show that the 8-bit formats use just the low byte, 0xC8.
TEST(Colour, FromRaw) {
  // clang-format off
  struct { uint32_t value, format; kiv_colour_t want; } cases[] = {
      {1, 0, argb(255, 0, 0, 0)},       {0, 0, argb(255, 255, 255, 255)},
      {1, 1, argb(255, 0, 0, 0)},       {0, 1, argb(0, 0, 0, 0)},
      {0, 2, argb(255, 255, 255, 255)}, {1, 2, argb(255, 170, 170, 170)},
      {2, 2, argb(255, 85, 85, 85)},    {3, 2, argb(255, 0, 0, 0)},
      {1, 6, argb(255, 218, 218, 218)}, {2, 6, argb(255, 182, 182, 182)},
      {3, 6, argb(255, 145, 145, 145)}, {4, 6, argb(255, 109, 109, 109)},
      {5, 6, argb(255, 72, 72, 72)},    {6, 6, argb(255, 36, 36, 36)},
      {7, 6, argb(255, 0, 0, 0)},       {0x1C8, 16, argb(255, 0xC8, 0xC8, 0xC8)},
      {0x1C8, 17, argb(0xC8, 0, 0, 0)}, {65535, 32, argb(255, 248, 252, 248)},
      {0x11223344, 64, argb(0x44, 0x11, 0x22, 0x33)},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(colour_from_raw(c.value, c.format), c.want) << c.value << " format " << c.format;
  }
}

TEST(Colour, Quantise) {
  // 100 becomes level 155 * 3 / 255 = 1, which reads back as 170.
  EXPECT_EQ(colour_quantise(argb(255, 100, 100, 100), 2), argb(255, 170, 170, 170));
  EXPECT_EQ(colour_quantise(argb(255, 0, 0, 0), 2), argb(255, 0, 0, 0));
  EXPECT_EQ(colour_quantise(argb(90, 200, 100, 50), 17), argb(90, 0, 0, 0));
  // Red 13 >> 3 = 1 returns as 8, green 130 >> 2 = 32 as 128 and blue 250 >> 3 = 31 as 248.
  EXPECT_EQ(colour_quantise(argb(255, 13, 130, 250), 32), argb(255, 8, 128, 248));
  // Alpha 100 is below 128, so the raw value is 0, and that reads back as opaque black:
  // transparency is lost in this format.
  EXPECT_EQ(colour_quantise(argb(100, 13, 130, 250), 32), argb(255, 0, 0, 0));
  // Format 64 keeps 8 bits for each of the four channels, so both directions must be lossless.
  for (uint32_t v : {0u, 1u, 0x80FF7F01u, 0xFFFFFFFFu, 0x12345678u}) {
    EXPECT_EQ(colour_to_raw(colour_from_raw(v, 64), 64), v);
  }
  for (int a : {0, 77, 255})
    for (int r : {0, 1, 254}) EXPECT_EQ(colour_quantise(argb(a, r, 3, 200), 64), argb(a, r, 3, 200));
}

TEST(Colour, FormatsWithoutRule) {
  try {
    // 48 has a name, cf_24bpp, but no conversion rule.
    colour_to_raw(argb(255, 0, 0, 0), 48);
    // Reached only when the call did not throw, so a missing exception cannot pass unnoticed.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid destination_format: 48");
  }
  try {
    colour_from_raw(0, 5);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid source_format: 5");
  }
  // 255 is what colour_format_of returns for an unknown type, so passing that result on ends in an
  // exception.
  EXPECT_THROW(colour_to_raw(argb(255, 0, 0, 0), 255), std::runtime_error);
}

TEST(Colour, FormatOfRawTypeAndNames) {
  // clang-format off
  struct { uint32_t type; int format; const wchar_t* printed; } cases[] = {
      {0, 0, L"_1bpp[0]"},     {4, 2, L"_2bpp[2]"},          {8, 6, L"_3bpp[6]"},
      {16, 16, L"_8bpp[16]"},  {17, 17, L"_8bpp_alpha[17]"}, {32, 32, L"_16bpp_bgr565[32]"},
      {48, 48, L"_24bpp[48]"}, {64, 64, L"_32bpp_rgba888[64]"}, {1, 255, L"UNKNOWN[255]"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The row with type 1 expects 255: 1 is a colour format code, cf_1bpp_alpha, but not a raw
    // pixel type.
    EXPECT_EQ(colour_format_of(c.type), c.format);
    std::wostringstream os;
    os << colour_format_of(c.type);
    EXPECT_EQ(os.str(), c.printed);
  }
}

}  // namespace
}  // namespace qel::kiv::handler
