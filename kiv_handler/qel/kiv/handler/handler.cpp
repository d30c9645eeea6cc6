#include "qel/kiv/handler/handler.h"

namespace qel::kiv::handler {

handler_t::handler_t(log_function_t log_function, tools::log::level_t minimum) {
  logger_.handlers.push_back(std::move(log_function));
  logger_.minimum = minimum;
}

handler_t::~handler_t() {
  try {
    QEL_LOG(logger_, DEBUG) << "enter";
    QEL_LOG(logger_, DEBUG) << "leave";
  } catch (...) {
  }
  // No host callback may run once the handler is going.
  logger_.handlers.clear();
}

void handler_t::last_error(kiv_handler_error_code_t code, const std::wstring& text) {
  last_error_code_ = code;
  last_error_text_ = text;
  QEL_LOG(logger_, WARNING) << "recording error [" << code << "] " << text;
}

void handler_t::handle_current_exception() {
  const kiv_handler_error_code_t code = current_exception_code();
  last_error(code, current_exception_text());
}

}  // namespace qel::kiv::handler
