#pragma once
// writer_t: writes an image of raw pixel type _16bpp_bgr565 in the pad image
// format: a 24-byte image header, a 26-byte run-length data header and the
// coded pixels (2-byte values and counts, indicator 0xAFFE). Every next field
// is 0; the image's chain is not written.
#include <cstdint>
#include <ostream>

namespace qel::tools::log {
class logger_t;
}
namespace qel::kiv::handler {
class image_t;
class image_format_t;
}  // namespace qel::kiv::handler

namespace qel::kiv::format {

class writer_t {
 public:
  explicit writer_t(tools::log::logger_t* logger) : logger_(logger) {}
  virtual ~writer_t() = default;

  // Refuses, before writing a byte, every image but a raw one of type 32.
  void write(std::ostream& stream, handler::image_t& image);

  void write_image_format_raw(std::ostream& stream, handler::image_format_t& format);
  void write_image_format_rotated(std::ostream& stream, handler::image_format_t& format);
  void write_image_format_raw_16bpp_bgr565(std::ostream& stream, handler::image_format_t& format);
  std::size_t write_data_rle(std::ostream& stream, uint8_t data_bit_count, uint8_t counter_bit_count,
                             uint32_t indicator, const char* bytes, std::size_t count);
  // Writes all bytes; file_read_error "could not write enough bytes" when the
  // stream takes no more.
  static std::size_t write(std::ostream& stream, const void* bytes, std::size_t count);

 private:
  tools::log::logger_t* logger_;
};

}  // namespace qel::kiv::format
