/*
 * Defines the records as byte-exact structs, the codes stored in them, and the functions that
 * print both. Records with a common part hold it as their first member, so base_t lies at offset 0
 * of the image and data records and its type can be read before the full record is known; old_t
 * has no such part. Code fields are plain integers instead of enums, so a value without an
 * enumerator is kept and prints as "unknown".
 */
#pragma once
// Header records of the pad image format as kiv_handler reads and writes
// them: packed, little-endian, read in place from byte buffers.
#include <cstdint>
#include <ostream>

namespace qel::kiv::format::header {

enum header_type_t : uint8_t { old = 0, image = 1, chained_image = 2, image_link = 3, data = 4 };

// These numbers are not bits per pixel: 4 stands for _2bpp and 32 for _16bpp_bgr565. The
// underlying type has the width of image_base_t::type.
enum image_type_t : uint32_t {
  _1bpp = 0,
  _2bpp = 4,
  _3bpp = 8,
  _8bpp = 16,
  _8bpp_alpha = 17,
  _16bpp_bgr565 = 32,
  _24bpp = 48,
  _32bpp_rgba8888 = 64,
};

enum data_type_t : uint32_t { plain = 0, rle = 1 };

enum old_mode_t : uint16_t { invalid = 0, simple = 1, with_transparent_color = 2, alpha = 3 };

// Unscoped enumerators share the namespace, so without the old_ prefix old_1bpp would collide with
// _1bpp of image_type_t.
enum old_bpp_t : uint16_t { old_1bpp = 1, old_8bpp = 8, old_16bpp = 16, old_32bpp = 32 };

#pragma pack(push, 1)
struct old_t {
  uint16_t mode;
  uint16_t width;
  uint16_t height;
  uint16_t bpp;
};

struct base_t {
  uint8_t type;
  uint8_t version;
  uint16_t size;
  uint32_t next;
};

struct image_base_t {
  base_t base;
  uint32_t type;
  uint32_t width;
  uint32_t height;
  uint32_t data;
};

// Same bytes as image_base_t but a type of its own, which gives it separate stream operators.
struct image_16bpp_bgr565_t {
  image_base_t base;
};

struct data_base_t {
  base_t base;
  uint32_t data_type;
  uint32_t data_size;
  uint32_t data;
};

struct data_rle_t {
  data_base_t base;
  uint8_t data_bit_count;
  uint8_t counter_bit_count;
  // Sits at offset 20 + 1 + 1 = 22. Without the packing it would be aligned to 24 and the record
  // would grow from 26 to 28 bytes.
  uint32_t rle_indicator;
};
#pragma pack(pop)

// A changed field or lost packing stops the build here instead of shifting what is read from a
// buffer.
static_assert(sizeof(old_t) == 8);
static_assert(sizeof(base_t) == 8);
static_assert(sizeof(image_base_t) == 24);
static_assert(sizeof(image_16bpp_bgr565_t) == 24);
static_assert(sizeof(data_base_t) == 20);
static_assert(sizeof(data_rle_t) == 26);

// Printed names; "unknown" for a value without one.
const char* header_type_name(uint32_t value);
const char* image_type_name(uint32_t value);
const char* data_type_name(uint32_t value);
const char* old_mode_name(uint32_t value);
const char* old_bpp_name(uint32_t value);

// Printed forms, into log entries (wide) and error information (narrow).
std::ostream& operator<<(std::ostream& os, const base_t& h);
std::wostream& operator<<(std::wostream& os, const base_t& h);
std::ostream& operator<<(std::ostream& os, const image_base_t& h);
std::wostream& operator<<(std::wostream& os, const image_base_t& h);
std::ostream& operator<<(std::ostream& os, const image_16bpp_bgr565_t& h);
std::wostream& operator<<(std::wostream& os, const image_16bpp_bgr565_t& h);
std::ostream& operator<<(std::ostream& os, const data_base_t& h);
std::wostream& operator<<(std::wostream& os, const data_base_t& h);
// Leaves the stream's base at hexadecimal.
std::wostream& operator<<(std::wostream& os, const data_rle_t& h);
std::ostream& operator<<(std::ostream& os, const old_t& h);
std::wostream& operator<<(std::wostream& os, const old_t& h);
std::ostream& operator<<(std::ostream& os, image_type_t t);
std::wostream& operator<<(std::wostream& os, image_type_t t);

}  // namespace qel::kiv::format::header
