/*
 * Converts between ARGB colours and the raw pixel values of each colour format. colour_format_of
 * translates the type code of an image header into a colour_format_t, which the two conversion
 * functions use, through its low 8 bits, to pick a rule. colour_quantise chains them, to raw and
 * back, to show what a format keeps of a colour. A format without a rule, cf_24bpp among them,
 * ends in std::runtime_error.
 */
#include "qel/kiv/handler/colour.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qel::kiv::handler {

// The two numberings differ for 4, which becomes cf_2bpp (2), and 8, which becomes cf_3bpp (6), so
// a cast cannot replace the switch.
colour_format_t colour_format_of(uint32_t image_type) {
  using namespace format::header;
  switch (image_type) {
    case _1bpp:
      return cf_1bpp;
    case _2bpp:
      return cf_2bpp;
    case _3bpp:
      return cf_3bpp;
    case _8bpp:
      return cf_8bpp;
    case _8bpp_alpha:
      return cf_8bpp_alpha;
    case _16bpp_bgr565:
      return cf_16bpp_bgr565;
    case _24bpp:
      return cf_24bpp;
    case _32bpp_rgba8888:
      return cf_32bpp_rgba888;
  }
  return cf_unknown;
}

const char* colour_format_name(uint8_t format) {
  switch (format) {
    case cf_1bpp:
      return "_1bpp";
    case cf_1bpp_alpha:
      return "_1bpp_alpha";
    case cf_2bpp:
      return "_2bpp";
    case cf_3bpp:
      return "_3bpp";
    case cf_8bpp:
      return "_8bpp";
    case cf_8bpp_alpha:
      return "_8bpp_alpha";
    case cf_8bpp_multi_color:
      return "_8bpp_multi_color";
    case cf_16bpp_bgr565:
      return "_16bpp_bgr565";
    case cf_24bpp:
      return "_24bpp";
    case cf_32bpp_rgba888:
      return "_32bpp_rgba888";
  }
  return "UNKNOWN";
}

std::wostream& operator<<(std::wostream& os, colour_format_t format) {
  // std::dec is needed because a data_rle_t printed earlier leaves the stream in hexadecimal.
  return os << colour_format_name(format) << "[" << std::dec << unsigned{format} << "]";
}

uint32_t colour_to_raw(const kiv_colour_t& c, uint32_t format) {
  const uint32_t m = std::max({c.r, c.g, c.b});
  switch (format & 0xFF) {
    case cf_1bpp:
      if (c.a <= 128) return 0;
      return c.r < 128 || c.g < 128 || c.b < 128 ? 1 : 0;
    case cf_1bpp_alpha:
      return c.a >= 128 ? 1 : 0;
    case cf_2bpp:
      // The scale is inverted: 0 is white and 3 is black. The brightest channel decides and the
      // division rounds down, so a maximum of 85 gives 170 * 3 / 255 = 2 and 86 gives 507 / 255 =
      // 1. Only alpha 0 counts as transparent, and it yields the same raw 0 as white.
      return c.a == 0 ? 0 : (255 - m) * 3 / 255;
    case cf_3bpp:
      return c.a == 0 ? 0 : (255 - m) * 7 / 255;
    case cf_8bpp:
    case cf_8bpp_multi_color:
      return m;
    case cf_8bpp_alpha:
      return c.a;
    case cf_16bpp_bgr565:
      if (c.a < 128) return 0;
      // Blue takes the top 5 bits, green the middle 6 and red the low 5: r 240, g 252, b 168
      // become 30, 63 and 21, which pack to 0xAFFE.
      return (uint32_t{c.b} >> 3) << 11 | (uint32_t{c.g} >> 2) << 5 | (uint32_t{c.r} >> 3);
    case cf_32bpp_rgba888:
      return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
  }
  throw std::runtime_error("invalid destination_format: " + std::to_string(format & 0xFF));
}

kiv_colour_t colour_from_raw(uint32_t value, uint32_t format) {
  auto grey = [](uint32_t level) { return make_colour(255, level, level, level); };
  switch (format & 0xFF) {
    case cf_1bpp:
      return value != 0 ? make_colour(255, 0, 0, 0) : make_colour(255, 255, 255, 255);
    case cf_1bpp_alpha:
      return value != 0 ? make_colour(255, 0, 0, 0) : make_colour(0, 0, 0, 0);
    // Unsigned arithmetic with the quotient cut to 8 bits, as the format
    // defines it: a level above 3 (or 7) wraps instead of failing.
    case cf_2bpp:
      // Level 1 gives 2 * 255 / 3 = 170. Level 4 wraps to 0x55555500 after the division, whose low
      // byte is 0.
      return grey(static_cast<uint8_t>((3u - value) * 255u / 3u));
    case cf_3bpp:
      return grey(static_cast<uint8_t>((7u - value) * 255u / 7u));
    case cf_8bpp:
    case cf_8bpp_multi_color:
      return grey(value & 0xFF);
    case cf_8bpp_alpha:
      return make_colour(static_cast<uint8_t>(value), 0, 0, 0);
    case cf_16bpp_bgr565:
      // The dropped low bits come back as zeros, so a full channel returns as 248 or 252, not 255.
      return make_colour(255, static_cast<uint8_t>((value & 31) << 3), static_cast<uint8_t>(((value >> 5) & 63) << 2),
                         static_cast<uint8_t>(((value >> 11) & 31) << 3));
    case cf_32bpp_rgba888:
      return make_colour(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 24),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8));
  }
  throw std::runtime_error("invalid source_format: " + std::to_string(format & 0xFF));
}

kiv_colour_t colour_quantise(const kiv_colour_t& colour, uint32_t format) {
  // The inner call runs first, so an unsupported format is reported as an invalid
  // destination_format.
  return colour_from_raw(colour_to_raw(colour, format), format);
}

}  // namespace qel::kiv::handler
