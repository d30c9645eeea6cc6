#include "qel/kiv/handler/image_format.h"

#include <algorithm>
#include <cstring>

#include "qel/kiv/format/header.h"
#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handler.h"
#include "qel/tools/log.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

using types::point_t;
using types::rectangle_t;

namespace {

[[noreturn]] void not_supported(const char* message) {
  BOOST_THROW_EXCEPTION(not_supported_error() << tag_message(message));
}

}  // namespace

image_format_t::image_format_t(type_t kind, handler_t* owner, qel_cimg_image_t display) : kind_(kind), owner_(owner) {
  if (display != nullptr) display_.reset(display, &qel_cimg_delete);
}

image_format_t::~image_format_t() {
  try {
    delete_image();
  } catch (...) {
  }
}

tools::log::logger_t& image_format_t::logger() const {
  return owner_->logger();
}

void image_format_t::check_error() {
  if (display_ != nullptr) check_qel_cimg_error(display_.get());
}

point_t<int> image_format_t::size() {
  const display_t held = display();
  const qel_cimg_size_t s = qel_cimg_size(held.get());
  if (held != nullptr) check_qel_cimg_error(held.get());
  return {s.width, s.height};
}

void image_format_t::delete_image() {
  // Out of place before the first line is logged: a call that the log
  // callback makes now rebuilds from the pixels as they are.
  display_t gone = std::move(display_);
  display_ = nullptr;
  QEL_LOG(logger(), DEBUG) << "delete_image enter";
  if (gone != nullptr) {
    QEL_LOG(logger(), DEBUG) << "deleting qel_cimg image";
    // Freed here unless a call under way holds it.
    gone.reset();
    QEL_LOG(logger(), DEBUG) << "deleting done";
  }
  QEL_LOG(logger(), DEBUG) << "delete_image leave";
}

void image_format_t::pixel(const point_t<int>&, const kiv_colour_t&) {
  not_supported("image_format_t::pixel set is not supported.");
}

kiv_colour_t image_format_t::pixel(const point_t<int>&) {
  not_supported("image_format_t::pixel get is not supported.");
}

void image_format_t::reset(const point_t<int>&) {
  not_supported("image_format_t::reset is not supported.");
}

void image_format_t::fill(kiv_colour_t) {
  not_supported("image_format_t::fill is not supported.");
}

void image_format_t::draw_rectangle_filled(const rectangle_t<int>&, kiv_colour_t) {
  not_supported("image_format_t::draw_rectangle_filled is not supported.");
}

void image_format_t::draw(image_format_t&, const rectangle_t<int>&, const point_t<int>&) {
  not_supported("image_format_t::draw is not supported.");
}

image_format_t::display_t image_format_t::display() {
  if (display_ != nullptr) return display_;
  // The rebuilt image itself: the log callback may discard the format's
  // display image again as soon as the rebuild has put it in place.
  return refresh();
}

qel_cimg_image_t image_format_t::image_handle() {
  if (empty()) refresh();
  return display_.get();
}

uint8_t* image_format_t::buffer() {
  const display_t held = display();
  uint8_t* planes = qel_cimg_buffer(held.get());
  if (held != nullptr) check_qel_cimg_error(held.get());
  return planes;
}

image_format_t::display_t image_format_t::make_qel_cimg(const point_t<int>& size) {
  qel_cimg_image_t handle = qel_cimg_create(size.x, size.y, &image_format_t::qel_cimg_log_callback, this, 0);
  // Without an image every later use would try to rebuild it again: refuse
  // here, once.
  if (handle == nullptr) {
    BOOST_THROW_EXCEPTION(memory_error() << tag_message("could not create an image."));
  }
  display_t made(handle, &qel_cimg_delete);
  check_qel_cimg_error(handle);
  return made;
}

void image_format_t::set_display(display_t display) {
  display_ = std::move(display);
}

void image_format_t::check_qel_cimg_error(qel_cimg_image_t handle) {
  const int32_t code = qel_cimg_last_error_code_get(handle);
  if (code == 0) return;
  const std::string text = tools::wide_to_utf8(tools::utf16_to_wide(qel_cimg_last_error_text_get(handle)));
  BOOST_THROW_EXCEPTION(qel_cimg_error() << tag_message(text)
                                         << tag_qel_cimg_error_code(static_cast<qel_cimg_error_code_>(code)));
}

void image_format_t::qel_cimg_log_callback(void* user_data, int32_t level, const char16_t* text) {
  // qel_cimg is C: nothing may be thrown back into it.
  try {
    static_cast<image_format_t*>(user_data)->handle_log(level, text);
  } catch (...) {
  }
}

void image_format_t::handle_log(int32_t level, const char16_t* text) {
  const char* name = level == 0   ? "  DEBUG"
                     : level == 1 ? "   INFO"
                     : level == 2 ? "WARNING"
                     : level == 3 ? "  ERROR"
                                  : "UNKNOWN";
  // The decoders' warnings (a damaged chunk, stray bytes) are warnings of
  // the handler's log too; the rest keeps the information level.
  if (level == 2) {
    QEL_LOG(logger(), WARNING) << "qel_cimg[" << name << "] " << tools::utf16_to_wide(text);
  } else {
    QEL_LOG(logger(), INFO) << "qel_cimg[" << name << "] " << tools::utf16_to_wide(text);
  }
}

namespace image_format {

raw_t::raw_t(handler_t* owner, const point_t<int>& size, uint32_t image_type)
    : image_format_t(raw, owner, nullptr), image_type_(image_type) {
  reset(size);
}

raw_t::~raw_t() {
  delete_raw_image();
}

uint8_t* raw_t::raw_buffer() {
  uint8_t* planes = qel_cimg_buffer(raw_.get());
  check_raw_error();
  return planes;
}

point_t<int> raw_t::raw_size() {
  const qel_cimg_size_t s = qel_cimg_size(raw_.get());
  check_raw_error();
  return {s.width, s.height};
}

void raw_t::check_raw_error() {
  if (raw_ != nullptr) check_qel_cimg_error(raw_.get());
}

void raw_t::delete_raw_image() {
  raw_.reset();
}

image_format_t::display_t raw_t::refresh() {
  if (raw_ == nullptr) return nullptr;
  // The type is read once: a log callback that sets another one meanwhile
  // changes the next rebuild, not this one.
  const uint32_t type = image_type_;
  QEL_LOG(logger(), DEBUG) << "enter";
  QEL_LOG(logger(), DEBUG) << "_image_type: " << format::header::image_type_name(type);
  const colour_format_t f = colour_format_of(type);
  QEL_LOG(logger(), DEBUG) << "_target_colour_format: " << f;
  QEL_LOG(logger(), DEBUG) << "creating qel_cimg with size = " << raw_size();
  const point_t<int> s = raw_size();
  // From here until the display image is in place nothing is logged
  // (qel_cimg logs only a failure, which ends the rebuild): no log callback
  // changes the pixels while they are read. A display image that fails half
  // way is never put in place.
  const display_t pixels = raw_;
  const display_t built = make_qel_cimg(s);
  const uint8_t* p = qel_cimg_buffer(pixels.get());
  uint8_t* q = qel_cimg_buffer(built.get());
  check_qel_cimg_error(built.get());
  const std::size_t n = static_cast<std::size_t>(s.x) * static_cast<std::size_t>(s.y);
  if (n > 0 && f == cf_32bpp_rgba888) {
    std::memcpy(q, p, 4 * n);  // the default type holds every colour as it is
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const kiv_colour_t c = colour_quantise(make_colour(p[3 * n + i], p[i], p[n + i], p[2 * n + i]), f);
      q[i] = c.r;
      q[n + i] = c.g;
      q[2 * n + i] = c.b;
      q[3 * n + i] = c.a;
    }
  }
  set_display(built);
  QEL_LOG(logger(), DEBUG) << "creating qel_cimg with size = " << s << " done";
  QEL_LOG(logger(), DEBUG) << "leave";
  return built;
}

void raw_t::pixel(const point_t<int>& position, const kiv_colour_t& colour) {
  QEL_LOG(logger(), INFO) << position;
  const point_t<int> s = raw_size();
  if (!rectangle_t<int>(s).contains(position)) return;
  uint8_t* p = raw_buffer();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  const std::size_t i = static_cast<std::size_t>(position.y) * s.x + position.x;
  p[i] = colour.r;
  p[n + i] = colour.g;
  p[2 * n + i] = colour.b;
  p[3 * n + i] = colour.a;
  delete_image();
}

kiv_colour_t raw_t::pixel(const point_t<int>& position) {
  QEL_LOG(logger(), INFO) << position;
  const point_t<int> s = raw_size();
  if (!rectangle_t<int>(s).contains(position)) return make_colour(0, 0, 0, 0);
  const uint8_t* p = raw_buffer();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  const std::size_t i = static_cast<std::size_t>(position.y) * s.x + position.x;
  return make_colour(p[3 * n + i], p[i], p[n + i], p[2 * n + i]);
}

std::unique_ptr<image_format_t> raw_t::clone() {
  const point_t<int> s = size();
  auto copy = std::make_unique<raw_t>(owner(), s, image_type_);
  copy->draw(*this, rectangle_t<int>(s), point_t<int>(0, 0));
  return copy;
}

std::unique_ptr<image_format_t> raw_t::create_of_same_type(const point_t<int>& size) {
  return std::make_unique<raw_t>(owner(), size, image_type_);
}

void raw_t::reset(const point_t<int>& size) {
  QEL_LOG(logger(), DEBUG) << "creating qel_cimg with size = " << size;
  display_t made = make_qel_cimg(size);
  // The new pixels and the display image's discarding without a line
  // between; a call under way keeps the pixels it holds.
  raw_ = std::move(made);
  delete_image();
  QEL_LOG(logger(), DEBUG) << "creating qel_cimg with size = " << size << " done";
}

void raw_t::fill(kiv_colour_t colour) {
  uint8_t* p = raw_buffer();
  const point_t<int> s = raw_size();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  if (n > 0) {
    std::memset(p, colour.r, n);
    std::memset(p + n, colour.g, n);
    std::memset(p + 2 * n, colour.b, n);
    std::memset(p + 3 * n, colour.a, n);
  }
  delete_image();
}

void raw_t::draw_rectangle_filled(const rectangle_t<int>& rectangle, kiv_colour_t colour) {
  uint8_t* p = raw_buffer();
  const point_t<int> s = raw_size();
  const rectangle_t<int> c = rectangle.intersection(rectangle_t<int>(s));
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  const uint8_t channels[4] = {colour.r, colour.g, colour.b, colour.a};
  if (!c.empty()) {
    for (int y = c.position().y; y < c.end().y; ++y) {
      const std::size_t start = static_cast<std::size_t>(y) * s.x + c.position().x;
      for (int plane = 0; plane < 4; ++plane) {
        std::memset(p + plane * n + start, channels[plane], static_cast<std::size_t>(c.width()));
      }
    }
  }
  delete_image();
}

void raw_t::draw(image_format_t& source, const rectangle_t<int>& rectangle, const point_t<int>& position) {
  QEL_LOG(logger(), INFO) << "position: " << position << " source: " << rectangle;
  const point_t<int> s = source.size();
  const rectangle_t<int> c = rectangle.intersection(rectangle_t<int>(s));
  // 64-bit: the offset inside the rectangle added to a host's position must
  // not overflow; anything past +-2^30 lands outside every image.
  constexpr int64_t limit = int64_t{1} << 30;
  auto shifted = [&](int64_t p, int64_t from, int64_t to) {
    return static_cast<int>(std::clamp(p + (to - from), -limit, limit));
  };
  const point_t<int> d(shifted(position.x, rectangle.position().x, c.position().x),
                       shifted(position.y, rectangle.position().y, c.position().y));
  QEL_LOG(logger(), INFO) << "position: " << d << " source: " << c;
  if (c.empty()) {
    QEL_LOG(logger(), INFO) << "nothing to do!";
    return;
  }
  // The source as it is now, held, and drawn without a line logged between
  // (qel_cimg logs only a failure): a change that the log callback makes to
  // either image lands wholly before the draw or wholly after it.
  const display_t from = source.display();
  const display_t into = raw_;
  qel_cimg_draw(into.get(), from.get(), c.position().x, c.position().y, c.width(), c.height(), d.x, d.y);
  check_qel_cimg_error(into.get());
  delete_image();
}

void raw_t::set_content(const kiv_colour_t* colours) {
  uint8_t* p = raw_buffer();
  const point_t<int> s = raw_size();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y;
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = colours[i].r;
    p[n + i] = colours[i].g;
    p[2 * n + i] = colours[i].b;
    p[3 * n + i] = colours[i].a;
  }
  delete_image();
}

}  // namespace image_format
}  // namespace qel::kiv::handler
