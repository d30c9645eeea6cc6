#pragma once
// Raw pixel types, colour formats and the conversions between colours and raw
// pixel values.
#include <cstdint>
#include <ostream>

#include "kiv_handler.h"
#include "qel/kiv/format/header.h"

inline bool operator==(const kiv_colour_t& l, const kiv_colour_t& r) {
  return l.a == r.a && l.b == r.b && l.g == r.g && l.r == r.r;
}
inline bool operator!=(const kiv_colour_t& l, const kiv_colour_t& r) {
  return !(l == r);
}

namespace qel::kiv::handler {

enum colour_format_t : uint8_t {
  cf_1bpp = 0,
  cf_1bpp_alpha = 1,
  cf_2bpp = 2,
  cf_3bpp = 6,
  cf_8bpp = 16,
  cf_8bpp_alpha = 17,
  cf_8bpp_multi_color = 18,
  cf_16bpp_bgr565 = 32,
  cf_24bpp = 48,
  cf_32bpp_rgba888 = 64,
  cf_unknown = 255,
};

// The colour format in which pixels of a raw pixel type are held; 255 for a
// value that is no raw type.
colour_format_t colour_format_of(uint32_t image_type);

// Name and number: "_16bpp_bgr565[32]".
std::wostream& operator<<(std::wostream& os, colour_format_t format);
const char* colour_format_name(uint8_t format);

// Raw value of a colour in a format. Only the low 8 bits of the format count.
// std::runtime_error "invalid destination_format: N" for a format without a
// rule (48 and every code not listed).
uint32_t colour_to_raw(const kiv_colour_t& colour, uint32_t format);

// Colour of a raw value; std::runtime_error "invalid source_format: N".
kiv_colour_t colour_from_raw(uint32_t value, uint32_t format);

// The colour reduced to what the format can hold.
kiv_colour_t colour_quantise(const kiv_colour_t& colour, uint32_t format);

inline kiv_colour_t make_colour(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  kiv_colour_t c;
  c.a = a;
  c.b = b;
  c.g = g;
  c.r = r;
  return c;
}

}  // namespace qel::kiv::handler
