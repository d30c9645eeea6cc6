#pragma once
// handler_t: the object behind a handler handle. It owns the images made
// through it, the logger of everything done for it, and its last error.
#include <string>

#include "qel/kiv/handler/exceptions.h"
#include "qel/tools/log.h"

namespace qel::kiv::handler {

class handler_t {
 public:
  using log_function_t = tools::function_list_t<tools::log::level_t, const std::wstring&>::function_t;

  handler_t() = default;
  handler_t(log_function_t log_function, tools::log::level_t minimum);
  handler_t(const handler_t&) = delete;
  handler_t& operator=(const handler_t&) = delete;
  virtual ~handler_t();

  tools::log::logger_t& logger() { return logger_; }

  kiv_handler_error_code_t last_error_code() const { return last_error_code_; }
  const std::wstring& last_error_text() const { return last_error_text_; }

  // Stores code and text as the last error and logs them at WARNING.
  void last_error(kiv_handler_error_code_t code, const std::wstring& text);

  // Records the exception being handled; call only inside a catch block.
  void handle_current_exception();

 private:
  tools::log::logger_t logger_;
  kiv_handler_error_code_t last_error_code_ = NO_ERROR;
  std::wstring last_error_text_;
};

}  // namespace qel::kiv::handler
