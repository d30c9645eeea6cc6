#pragma once
// image_t: the object behind an image handle. It ties an image format to the
// handler that made it and to an optional next image, and loads and saves
// files: ".kiv" through the pad image reader and writer, every other kind
// through qel_cimg.
#include <cstdint>
#include <memory>
#include <string>

#include "kiv_handler.h"
#include "qel/kiv/handler/geometry.h"
#include "qel/kiv/handler/image_format.h"

namespace qel::kiv::handler {

class handler_t;

class image_t {
 public:
  image_t(handler_t* owner, std::unique_ptr<image_format_t> format);
  image_t(const image_t&) = delete;
  image_t& operator=(const image_t&) = delete;
  virtual ~image_t();

  handler_t* owner() const { return owner_; }
  image_format_t& image_format() { return *format_; }
  // The raw format, or 0 when the format is of another kind.
  image_format::raw_t* raw_format();
  image_t* next() const { return next_; }
  void set_next(image_t* image) { next_ = image; }
  void set_format(std::unique_ptr<image_format_t> format);

  types::point_t<int> size() { return format_->size(); }
  void fill(kiv_colour_t colour) { format_->fill(colour); }
  image_t& reset(const types::point_t<int>& size);
  uint8_t* buffer() { return format_->buffer(); }

  void load(const std::wstring& file_name);
  void save(const std::wstring& file_name);
  // Encodes the image; copies the bytes into buffer only when they fit in
  // buffer_size; returns their number in any case.
  uint32_t save(const std::wstring& content_type, uint8_t* buffer, uint32_t buffer_size);
  // A copy registered with the owner, with copies of the chain of next images.
  image_t* clone();
  image_t* create_of_same_type(const types::point_t<int>& size);
  void draw(image_t& source, const types::rectangle_t<int>& area, const types::point_t<int>& destination);
  // width x height colours, row after row, become the image's pixels.
  void set_content(const kiv_colour_t* colours);
  void show();

 private:
  // The pad image format in memory.
  std::string encode_kiv();
  tools::log::logger_t& logger() const;

  handler_t* owner_;
  std::unique_ptr<image_format_t> format_;
  image_t* next_ = nullptr;
};

}  // namespace qel::kiv::handler
