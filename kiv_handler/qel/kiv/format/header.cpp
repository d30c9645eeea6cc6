/*
 * Turns header records and their numeric codes into text for logs and error information. The name
 * functions map a raw number to a fixed string, the print templates build the form of a record
 * from those names and its numbers, and the stream operators call print for narrow and wide
 * streams. Records that contain another record print it first, nested in "(base: ...)". The record
 * operators take the stream's number base as they find it, and the one for data_rle_t changes it.
 */
#include "qel/kiv/format/header.h"

#include <iomanip>

namespace qel::kiv::format::header {

// Takes a plain integer instead of the enum, so a byte read from a buffer can be passed as it is;
// a number without an enumerator falls out of the switch to "unknown".
const char* header_type_name(uint32_t value) {
  switch (value) {
    case old:
      return "old";
    case image:
      return "image";
    case chained_image:
      return "chained_image";
    case image_link:
      return "image_link";
    case data:
      return "data";
  }
  return "unknown";
}

const char* image_type_name(uint32_t value) {
  switch (value) {
    case _1bpp:
      return "_1bpp";
    case _2bpp:
      return "_2bpp";
    case _3bpp:
      return "_3bpp";
    case _8bpp:
      return "_8bpp";
    case _8bpp_alpha:
      return "_8bpp_alpha";
    case _16bpp_bgr565:
      return "_16bpp_bgr565";
    case _24bpp:
      return "_24bpp";
    case _32bpp_rgba8888:
      return "_32bpp_rgba8888";
  }
  return "unknown";
}

const char* data_type_name(uint32_t value) {
  switch (value) {
    case plain:
      return "plain";
    case rle:
      return "rle";
  }
  return "unknown";
}

const char* old_mode_name(uint32_t value) {
  switch (value) {
    case invalid:
      return "invalid";
    case simple:
      return "simple";
    case with_transparent_color:
      return "with_transparent_color";
    case alpha:
      return "alpha";
  }
  return "unknown";
}

// The old_ prefix of the enumerators is dropped in the text, so 16 prints as "_16bpp" here while
// image_type_name(16) gives "_8bpp".
const char* old_bpp_name(uint32_t value) {
  switch (value) {
    case old_1bpp:
      return "_1bpp";
    case old_8bpp:
      return "_8bpp";
    case old_16bpp:
      return "_16bpp";
    case old_32bpp:
      return "_32bpp";
  }
  return "unknown";
}

namespace {

// One body serves both character types, since a wide stream widens the const char* names itself.
// This overload must stay above the ones that print a nested base: argument-dependent lookup does
// not search the unnamed namespace, so they find only what is declared before them.
template <class Ch>
void print(std::basic_ostream<Ch>& os, const base_t& h) {
  // unsigned{} makes the uint8_t version print as a number; streamed directly it would come out as
  // a character.
  os << "(type: " << header_type_name(h.type) << ", version: " << unsigned{h.version} << ", size: " << unsigned{h.size}
     << ", next: " << unsigned{h.next} << ")";
}

template <class Ch>
void print(std::basic_ostream<Ch>& os, const image_base_t& h) {
  os << "(base: ";
  print(os, h.base);
  os << ", type: " << image_type_name(h.type) << ", width: " << unsigned{h.width} << ", height: " << unsigned{h.height}
     << ", data: " << unsigned{h.data} << ")";
}

template <class Ch>
void print(std::basic_ostream<Ch>& os, const data_base_t& h) {
  os << "(base: ";
  print(os, h.base);
  os << ", data_type: " << data_type_name(h.data_type) << ", data_size: " << unsigned{h.data_size}
     << ", data: " << unsigned{h.data} << ")";
}

template <class Ch>
void print(std::basic_ostream<Ch>& os, const old_t& h) {
  os << "(mode: " << old_mode_name(h.mode) << ", width: " << unsigned{h.width} << ", height: " << unsigned{h.height}
     << ", bpp: " << old_bpp_name(h.bpp) << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const base_t& h) {
  print(os, h);
  return os;
}
std::wostream& operator<<(std::wostream& os, const base_t& h) {
  print(os, h);
  return os;
}
std::ostream& operator<<(std::ostream& os, const image_base_t& h) {
  print(os, h);
  return os;
}
std::wostream& operator<<(std::wostream& os, const image_base_t& h) {
  print(os, h);
  return os;
}
std::ostream& operator<<(std::ostream& os, const data_base_t& h) {
  print(os, h);
  return os;
}
std::wostream& operator<<(std::wostream& os, const data_base_t& h) {
  print(os, h);
  return os;
}
std::ostream& operator<<(std::ostream& os, const old_t& h) {
  print(os, h);
  return os;
}
std::wostream& operator<<(std::wostream& os, const old_t& h) {
  print(os, h);
  return os;
}

// The record adds no field to its base, yet it prints one more "(base: ...)" level, which tells it
// apart from a bare image_base_t.
std::ostream& operator<<(std::ostream& os, const image_16bpp_bgr565_t& h) {
  os << "(base: ";
  print(os, h.base);
  return os << ")";
}

std::wostream& operator<<(std::wostream& os, const image_16bpp_bgr565_t& h) {
  os << "(base: ";
  print(os, h.base);
  return os << ")";
}

std::wostream& operator<<(std::wostream& os, const data_rle_t& h) {
  os << "(base: ";
  print(os, h.base);
  // The counts are written before std::hex, so they still use the base the stream came with. setw
  // sets a minimum, not a limit: 16 bits give width 2, so 0xAFFE prints whole as "affe" and 5 is
  // padded to " 5".
  os << ", data_bit_count: " << unsigned{h.data_bit_count} << ", counter_bit_count: " << unsigned{h.counter_bit_count}
     << ", rle_indicator: " << std::hex << std::setw(h.data_bit_count / 8) << unsigned{h.rle_indicator} << ")";
  return os;
}

// Without this overload the unscoped enum would convert to an integer and print as a number.
std::ostream& operator<<(std::ostream& os, image_type_t t) {
  return os << image_type_name(t);
}
std::wostream& operator<<(std::wostream& os, image_type_t t) {
  return os << image_type_name(t);
}

}  // namespace qel::kiv::format::header
