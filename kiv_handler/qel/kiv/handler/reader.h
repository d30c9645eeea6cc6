#pragma once
// reader_t: reads the first image of a pad image file (header chain with a
// 16-bit BGR565 image, plain or run-length data) or of a legacy pad image
// (16 bits per pixel, simple or with a transparent colour) into an image.
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "qel/kiv/format/header.h"

namespace qel::kiv::handler {
class handler_t;
class image_t;
}  // namespace qel::kiv::handler

namespace qel::kiv::format {

// Largest header the reader accepts.
constexpr uint16_t max_header_size = 128;

bool is_old_header(const header::old_t& header);

class reader_t {
 public:
  explicit reader_t(handler::handler_t* handler) : handler_(handler) {}
  virtual ~reader_t() = default;

  // Reads one image from the stream, which must start at position 0 (header
  // pointers are absolute). A failure leaves the image as it was, except that
  // a legacy image may already have its new size.
  void read(std::istream& stream, handler::image_t& image);

 private:
  using buffer_t = std::vector<unsigned char>;

  template <class T>
  T record(const buffer_t& buffer) const;
  void read_first_bytes(std::istream& stream, buffer_t& buffer, std::size_t& bytes_read);
  void read_bytes(std::istream& stream, buffer_t& buffer, std::size_t size, std::size_t& bytes_read);
  void read_bytes(std::istream& stream, char* target, std::size_t count);
  header::base_t read_header(std::istream& stream, buffer_t& buffer, std::size_t& bytes_read);
  void read_old_kiv_format(std::istream& stream, const header::old_t& header, handler::image_t& image);
  void read_old_16bpp(std::istream& stream, const header::old_t& header, handler::image_t& image, bool transparent);
  void read_kiv_image(std::istream& stream, const header::image_base_t& header, handler::image_t& image);
  void read_kiv_image_16bpp_bgr565(std::istream& stream, const header::image_16bpp_bgr565_t& header,
                                   handler::image_t& image);
  std::unique_ptr<std::istream> create_kiv_data_reader(std::istream& stream, const buffer_t& header_bytes,
                                                       uint64_t pixel_bytes);

  handler::handler_t* handler_;
};

}  // namespace qel::kiv::format
