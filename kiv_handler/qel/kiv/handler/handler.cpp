/*
 * Makes, loads and deletes the images a handler owns, and records its last error. Each way of
 * making an image builds it in a local unique_ptr, fills or loads it there if needed, and passes
 * it to register_image as the last step, so an exception on the way destroys the image and it
 * never enters the list. Bytes in memory are first written to a temp file, which then takes the
 * same path as any other file.
 */
#include "qel/kiv/handler/handler.h"

#include <limits>

#include "qel/kiv/format/header.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/kiv/handler/temp_file.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

handler_t::handler_t() = default;

handler_t::handler_t(log_function_t log_function, uint32_t minimum) {
  logger_.handlers.push_back(std::move(log_function));
  logger_.minimum = minimum;
}

// The images go before the logger loses its callbacks, because each image's destructor logs
// through this handler. The loop resets them from the front, so they go in the order they were
// made.
handler_t::~handler_t() {
  try {
    QEL_LOG(logger_, DEBUG) << "enter";
    if (!images_.empty()) {
      QEL_LOG(logger_, INFO) << "deleting remaining images";
      for (auto& image : images_) image.reset();
      images_.clear();
    }
    QEL_LOG(logger_, DEBUG) << "leave";
  } catch (...) {
  }
  // Matters when a throw above cut the loop short: the images left are freed here, while the
  // logger they use still has its handlers.
  images_.clear();
  // No host callback may run once the handler is going.
  logger_.handlers.clear();
}

// The log line comes last, so a callback that asks for the error while it runs finds this one,
// with both forms of the text.
void handler_t::last_error(kiv_handler_error_code_t code, const std::wstring& text) {
  last_error_code_ = code;
  last_error_text_ = text;
  last_error_text_utf16_ = tools::wide_to_utf16(text);
  QEL_LOG(logger_, WARNING) << "recording error [" << code << "] " << text;
}

void handler_t::handle_current_exception() noexcept {
  // Holds until the exception is classified; a later throw, from the text, its conversion or the
  // log line, then still leaves the code found.
  kiv_handler_error_code_t code = UNKNOWN;
  try {
    code = current_exception_code();
    last_error(code, current_exception_text());
  } catch (...) {
    // Clearing a string allocates nothing, so this fallback cannot throw out of the noexcept
    // method.
    last_error_code_ = code;
    last_error_text_.clear();
    last_error_text_utf16_.clear();
  }
}

namespace {

using types::point_t;

// Sizes of the exports are unsigned; anything past int32 would turn negative
// on the way to qel_cimg, which refuses it as too large anyway.
point_t<int> checked_size(uint32_t width, uint32_t height) {
  // A width of 3000000000 becomes 2147483647 here; a bare cast would make it -1294967296.
  constexpr uint32_t max = std::numeric_limits<int32_t>::max();
  return {static_cast<int>(std::min(width, max)), static_cast<int>(std::min(height, max))};
}

std::unique_ptr<image_format_t> default_format(handler_t* owner, const point_t<int>& size) {
  return std::make_unique<image_format::raw_t>(owner, size, format::header::_32bpp_rgba8888);
}

}  // namespace

// The plain pointer returned stays good while the list grows or shrinks around it, since the
// vector moves the unique_ptrs and not the images.
image_t* handler_t::register_image(std::unique_ptr<image_t> image) {
  images_.push_back(std::move(image));
  return images_.back().get();
}

image_t* handler_t::image_create(std::unique_ptr<image_format_t> format) {
  if (!format) {
    QEL_LOG(logger_, INFO) << "creating default image_format";
    format = default_format(this, {0, 0});
  }
  QEL_LOG(logger_, INFO) << "creating image (0, 0)";
  return register_image(std::make_unique<image_t>(this, std::move(format)));
}

image_t* handler_t::image_create(uint32_t width, uint32_t height, const kiv_colour_t* initial_content) {
  QEL_LOG(logger_, INFO) << "creating image (" << width << ", " << height
                         << ") initial_content: " << static_cast<const void*>(initial_content);
  QEL_LOG(logger_, DEBUG) << "creating image";
  auto image = std::make_unique<image_t>(this, default_format(this, checked_size(width, height)));
  QEL_LOG(logger_, DEBUG) << "filling the content";
  image->set_content(initial_content);
  return register_image(std::move(image));
}

image_t* handler_t::image_create_empty(uint32_t width, uint32_t height, kiv_colour_t initial_colour) {
  // The channels are listed as alpha, blue, green, red.
  QEL_LOG(logger_, INFO) << "creating image (" << width << ", " << height << ") initial_color: (" << initial_colour.a
                         << ", " << initial_colour.b << ", " << initial_colour.g << ", " << initial_colour.r << ")";
  auto image = std::make_unique<image_t>(this, default_format(this, checked_size(width, height)));
  QEL_LOG(logger_, DEBUG) << "filling the content";
  image->fill(initial_colour);
  return register_image(std::move(image));
}

image_t* handler_t::image_load_from_file(const std::wstring& file_name) {
  QEL_LOG(logger_, DEBUG) << "creating image";
  auto image = std::make_unique<image_t>(this, default_format(this, {0, 0}));
  image->load(file_name);
  return register_image(std::move(image));
}

image_t* handler_t::image_load_from_buffer(const std::wstring& content_type, const uint8_t* content,
                                           uint64_t content_size) {
  QEL_LOG(logger_, DEBUG) << "content_type: " << content_type;
  // The type may be a file name or a bare type: where no extension is found, the whole string
  // serves as one. If that is empty too, load is left to guess.
  std::wstring extension = extension_of(content_type);
  if (extension.empty()) extension = content_type;
  if (extension.empty()) {
    QEL_LOG(logger_, WARNING) << "No content_type specified!";
    QEL_LOG(logger_, WARNING) << "  Trying to guess it.";
  }
  // Must outlive the load in the return statement, which reads the file by its path.
  temp_file_t temp(logger_, extension);
  const std::string path = temp.path().string();
  QEL_LOG(logger_, INFO) << "using temp file: " << path;
  QEL_LOG(logger_, DEBUG) << "creating: " << path;
  QEL_LOG(logger_, DEBUG) << "writing: " << path;
  temp.write(content, static_cast<std::size_t>(content_size));
  return image_load_from_file(tools::utf8_to_wide(path));
}

void handler_t::image_delete(image_t* image) {
  QEL_LOG(logger_, DEBUG) << "deleting image: " << static_cast<const void*>(image);
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->get() == image) {
      // Taken out of the list first and destroyed on return, so the destructor's log line runs
      // when the list no longer holds the image. A pointer not in the list is only compared, and
      // nothing is deleted.
      std::unique_ptr<image_t> doomed = std::move(*it);
      images_.erase(it);
      return;
    }
  }
}

void handler_t::image_show(image_t* image) {
  image->show();
}

}  // namespace qel::kiv::handler
