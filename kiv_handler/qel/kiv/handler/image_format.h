#pragma once
// image_format_t: the pixels of an image. The base owns the display image, a
// qel_cimg image that shows the picture as it looks when stored in the
// image's raw pixel type; image_format::raw_t keeps the pixels proper at full
// depth in a second qel_cimg image and rebuilds the display image from them
// whenever it is needed after a change.
//
// A call that reads the display image holds it (display()): a change that a
// log callback makes to the image meanwhile discards the format's display
// image and leaves the one the call holds as it was, freed when the call
// lets it go. A change discards the display image before it logs a line,
// and a rebuild reads the pixels and puts the new display image in place
// without a line between, so no call ever sees a display image older than
// the pixels.
#include <cstdint>
#include <memory>

#include "kiv_handler.h"
#include "qel/kiv/handler/geometry.h"
#include "qel_cimg.h"

namespace qel::tools::log {
class logger_t;
}

namespace qel::kiv::handler {

class handler_t;

class image_format_t {
 public:
  enum type_t : int32_t { raw = 0, rotated = 1 };
  // A qel_cimg image, deleted when its last holder lets it go.
  using display_t = std::shared_ptr<void>;

  image_format_t(type_t kind, handler_t* owner, qel_cimg_image_t display);
  image_format_t(const image_format_t&) = delete;
  image_format_t& operator=(const image_format_t&) = delete;
  virtual ~image_format_t();

  // Builds the display image from the pixels, puts it in place and answers
  // it; the base has none to build.
  virtual display_t refresh() { return nullptr; }
  virtual void check_error();
  virtual types::point_t<int> size();
  virtual bool empty() const { return display_ == nullptr; }
  virtual void delete_image();
  virtual void pixel(const types::point_t<int>& position, const kiv_colour_t& colour);
  virtual kiv_colour_t pixel(const types::point_t<int>& position);
  virtual std::unique_ptr<image_format_t> clone() = 0;
  virtual std::unique_ptr<image_format_t> create_of_same_type(const types::point_t<int>& size) = 0;
  virtual void reset(const types::point_t<int>& size);
  virtual void fill(kiv_colour_t colour);
  virtual void draw_rectangle_filled(const types::rectangle_t<int>& rectangle, kiv_colour_t colour);
  virtual void draw(image_format_t& source, const types::rectangle_t<int>& rectangle,
                    const types::point_t<int>& position);

  type_t kind() const { return kind_; }
  handler_t* owner() const { return owner_; }

  // The display image, rebuilt first when it was discarded, held for the
  // caller: unchanged by whatever the log callback does to the image.
  display_t display();
  // The display image, rebuilt first when it was discarded; valid until the
  // image changes (a caller that logs meanwhile holds display() instead).
  qel_cimg_image_t image_handle();
  // The display image's planes R, G, B, A; valid as image_handle().
  uint8_t* buffer();

  // Raises qel_cimg_error when the image's last call failed.
  static void check_qel_cimg_error(qel_cimg_image_t handle);

 protected:
  tools::log::logger_t& logger() const;
  // Puts a display image in place of the old one, which its holders keep.
  void set_display(display_t display);
  // A new qel_cimg image of that size logging into this format, checked;
  // never 0.
  display_t make_qel_cimg(const types::point_t<int>& size);

 private:
  static void qel_cimg_log_callback(void* user_data, int32_t level, const char16_t* text);
  void handle_log(int32_t level, const char16_t* text);

  type_t kind_;
  handler_t* owner_;
  display_t display_;
};

namespace image_format {

class raw_t : public image_format_t {
 public:
  raw_t(handler_t* owner, const types::point_t<int>& size, uint32_t image_type);
  ~raw_t() override;

  display_t refresh() override;
  void pixel(const types::point_t<int>& position, const kiv_colour_t& colour) override;
  kiv_colour_t pixel(const types::point_t<int>& position) override;
  std::unique_ptr<image_format_t> clone() override;
  std::unique_ptr<image_format_t> create_of_same_type(const types::point_t<int>& size) override;
  void reset(const types::point_t<int>& size) override;
  void fill(kiv_colour_t colour) override;
  void draw_rectangle_filled(const types::rectangle_t<int>& rectangle, kiv_colour_t colour) override;
  void draw(image_format_t& source, const types::rectangle_t<int>& rectangle,
            const types::point_t<int>& position) override;
  using image_format_t::pixel;

  uint32_t image_type() const { return image_type_; }
  // Stored as it is; the display image shows it after its next rebuild.
  void image_type(uint32_t value) { image_type_ = value; }

  qel_cimg_image_t raw_handle() const { return raw_.get(); }
  // The raw image, held for a caller that logs while it works on it.
  display_t raw_held() const { return raw_; }
  uint8_t* raw_buffer();
  types::point_t<int> raw_size();
  void check_raw_error();
  void delete_raw_image();
  // Writes width x height colours, row after row, into the raw image and
  // discards the display image.
  void set_content(const kiv_colour_t* colours);

 private:
  uint32_t image_type_;
  // Owned (and held by a draw into it while it logs); freed also when
  // construction fails half way.
  display_t raw_;
};

}  // namespace image_format
}  // namespace qel::kiv::handler
