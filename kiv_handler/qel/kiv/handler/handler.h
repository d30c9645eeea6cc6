#pragma once
// handler_t: the object behind a handler handle. It owns the images made
// through it, the logger of everything done for it, and its last error.
#include <memory>
#include <string>
#include <vector>

#include "kiv_handler.h"

#include "qel/kiv/handler/exceptions.h"
#include "qel/tools/log.h"

namespace qel::kiv::handler {

class image_t;
class image_format_t;

class handler_t {
 public:
  using log_function_t = tools::function_list_t<tools::log::level_t, const std::wstring&>::function_t;

  handler_t();
  handler_t(log_function_t log_function, uint32_t minimum);
  handler_t(const handler_t&) = delete;
  handler_t& operator=(const handler_t&) = delete;
  virtual ~handler_t();

  tools::log::logger_t& logger() { return logger_; }

  kiv_handler_error_code_t last_error_code() const { return last_error_code_; }
  const std::wstring& last_error_text() const { return last_error_text_; }
  const std::u16string& last_error_text_utf16() const { return last_error_text_utf16_; }
  // Keeps the text kiv_handler_last_error_text_get hands out apart from the
  // last error, so that an error recorded meanwhile leaves it alone; valid
  // until the next text is handed out or the handler is deleted.
  const char16_t* hand_out(std::u16string text) {
    handed_out_text_ = std::move(text);
    return handed_out_text_.c_str();
  }

  // Stores code and text as the last error and logs them at WARNING, a reset
  // to NO_ERROR too ("recording error [NO_ERROR[0]] ").
  void last_error(kiv_handler_error_code_t code, const std::wstring& text);

  // Records the exception being handled; call only inside a catch block.
  // Never throws: it runs in the exports' catch-alls, next to the C host. When
  // even the text cannot be stored, the code is kept with an empty text.
  void handle_current_exception() noexcept;

  // Image operations: each returns the new image, already registered; an
  // image whose making fails is destroyed and never registered.
  image_t* image_create(std::unique_ptr<image_format_t> format);
  image_t* image_create(uint32_t width, uint32_t height, const kiv_colour_t* initial_content);
  image_t* image_create_empty(uint32_t width, uint32_t height, kiv_colour_t initial_colour);
  image_t* image_load_from_file(const std::wstring& file_name);
  image_t* image_load_from_buffer(const std::wstring& content_type, const uint8_t* content, uint64_t content_size);
  void image_delete(image_t* image);
  void image_show(image_t* image);
  std::size_t image_count() const { return images_.size(); }

 private:
  image_t* register_image(std::unique_ptr<image_t> image);

  tools::log::logger_t logger_;
  std::vector<std::unique_ptr<image_t>> images_;
  kiv_handler_error_code_t last_error_code_ = NO_ERROR;
  std::wstring last_error_text_;
  std::u16string last_error_text_utf16_;
  std::u16string handed_out_text_;
};

}  // namespace qel::kiv::handler
