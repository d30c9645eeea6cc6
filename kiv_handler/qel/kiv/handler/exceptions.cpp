/*
 * Turns a caught exception into the text and the code that are recorded as a handler's last error.
 * current_exception_text and current_exception_code rethrow the exception in flight to sort it by
 * type, so both must be called inside a catch block; a bare throw elsewhere ends the program. They
 * read the values attached through boost::error_info. error_recorder collects text through its <<
 * operators and passes it with the code to last_error when it is destroyed.
 */
#include "qel/kiv/handler/exceptions.h"

#include "qel/kiv/handler/handler.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

namespace {

const char* code_name(int32_t code) {
  switch (code) {
    case NO_ERROR:
      return "NO_ERROR";
    case KIV_HANDLER_NULL:
      return "KIV_HANDLER_NULL";
    case KIV_HANDLER_IMAGE_NULL:
      return "KIV_HANDLER_IMAGE_NULL";
    case KIV_HANDLER_IMAGE_FORMAT_NULL:
      return "KIV_HANDLER_IMAGE_FORMAT_NULL";
    case NOT_IMPLEMENTED:
      return "NOT_IMPLEMENTED";
    case INVALID_VALUE:
      return "INVALID_VALUE";
  }
  return "UNKNOWN";
}

template <class Ch>
void print_code(std::basic_ostream<Ch>& os, kiv_handler_error_code_t code) {
  const int32_t c = code;
  // The comparison is signed, so -1 goes to the other branch and prints as UNKNOWN[-1], while
  // 0x10000001 prints as QEL_CIMG_ERROR[1].
  if (c >= QEL_CIMG_ERROR) {
    os << "QEL_CIMG_ERROR[" << std::dec << (c - QEL_CIMG_ERROR) << "]";
  } else {
    os << code_name(c) << "[" << std::dec << c << "]";
  }
}

}  // namespace

std::wostream& operator<<(std::wostream& os, kiv_handler_error_code_t code) {
  print_code(os, code);
  return os;
}

std::ostream& operator<<(std::ostream& os, kiv_handler_error_code_t code) {
  print_code(os, code);
  return os;
}

std::ostream& operator<<(std::ostream& os, qel_cimg_error_code_ code) {
  const int32_t c = code;
  const char* name = c == 0 ? "NO_ERROR" : c == 1 ? "IMAGE_NULL" : c == 16 ? "INVALID_VALUE" : "UNKNOWN";
  return os << name << "[" << std::dec << c << "]";
}

const char* exception_base::what() const noexcept {
  // This Boost function is the one meant for use inside what(); boost::diagnostic_information
  // calls what() itself and would recurse.
  return boost::diagnostic_information_what(*this, true);
}

namespace {

// ", name: value" for an attached value, printed in its own form.
template <class Tag>
void append_value(std::ostringstream& out, const boost::exception& e, const char* name) {
  // tellp() is still 0 until the first value is written, so the separator appears only between
  // values. A tag that is not attached adds nothing.
  if (const auto* value = boost::get_error_info<Tag>(e)) out << (out.tellp() > 0 ? ", " : "") << name << ": " << *value;
}

// The message of a family exception and, in parentheses, the values that
// tell its cause; the throw location and the type stay out.
std::string cause_of(const boost::exception& e, const char* fallback) {
  const auto* message = boost::get_error_info<tag_message>(e);
  std::ostringstream values;
  append_value<tag_maximum>(values, e, "maximum");
  append_value<tag_bytes_read>(values, e, "bytes read");
  append_value<tag_image_format_type>(values, e, "image format type");
  append_value<format::header::tag_old>(values, e, "header");
  append_value<format::header::tag_base>(values, e, "header");
  append_value<format::header::tag_data_base>(values, e, "header");
  append_value<format::header::tag_image_base>(values, e, "header");
  append_value<format::header::tag_image_16bpp_bgr565>(values, e, "header");
  append_value<format::header::tag_image_type>(values, e, "image type");
  std::string text = message != nullptr ? *message : fallback;
  const std::string attached = values.str();
  if (attached.empty()) return text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing spaces were cut above, so the message "too large " with a maximum of 5 becomes "too
  // large (maximum: 5)", and an empty message leaves just the parentheses.
  text += (text.empty() ? "(" : " (") + attached + ")";
  return text;
}

// The cause of the exception being handled, as one line.
std::string current_cause() {
  std::string text;
  try {
    throw;
  } catch (const boost::exception& e) {
    // boost::exception and std::exception are unrelated types, so this cast looks across the full
    // object; it gives null if the thrown type has no std::exception base. Catching
    // boost::exception first matters, because the family derives from both and the second handler
    // would take its verbose what().
    const auto* standard = dynamic_cast<const std::exception*>(&e);
    const bool family = dynamic_cast<const exception_base*>(&e) != nullptr;
    // what() of the family is the verbose diagnostic text.
    text = cause_of(e, standard != nullptr && !family ? standard->what() : "");
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown exception";
  }
  // Line breaks become spaces, which keeps the promise of a single line even when what() spans
  // several.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::wstring current_exception_text() {
  // Building or converting the text can throw too, for example when memory runs out; the fixed
  // text then stands in.
  try {
    return tools::utf8_to_wide(current_cause());
  } catch (...) {
    return L"(no diagnostic information)";
  }
}

kiv_handler_error_code_t current_exception_code() {
  int32_t code = UNKNOWN;
  try {
    throw;
  } catch (const boost::exception& e) {
    if (const auto* value = boost::get_error_info<tag_kiv_handler_error_code>(e)) code = *value;
    // Checked second so that a qel_cimg code wins over a kiv_handler code on the same exception:
    // code 16 is recorded as 0x10000010.
    if (const auto* value = boost::get_error_info<tag_qel_cimg_error_code>(e)) {
      // Unsigned sum: a foreign code must not overflow a signed value.
      code = static_cast<int32_t>(static_cast<uint32_t>(QEL_CIMG_ERROR) + static_cast<uint32_t>(*value));
    }
  } catch (...) {
  }
  return static_cast<kiv_handler_error_code_t>(code);
}

error_recorder::~error_recorder() {
  if (handler_ == nullptr) return;
  // A destructor is noexcept by default, so an exception leaving last_error would end the program;
  // it is dropped here and the error goes unrecorded.
  try {
    handler_->last_error(code_, text_);
  } catch (...) {
  }
}

error_recorder& error_recorder::operator<<(const char* text) {
  if (handler_ != nullptr && text != nullptr) {
    // Each byte becomes one wide character, without UTF-8 decoding. The cast keeps a byte such as
    // 0xE9 at 0xE9 where a signed char would turn negative.
    for (const char* p = text; *p != 0; ++p) text_.push_back(static_cast<unsigned char>(*p));
  }
  return *this;
}

error_recorder& error_recorder::operator<<(const wchar_t* text) {
  if (handler_ != nullptr && text != nullptr) text_ += text;
  return *this;
}

error_recorder& error_recorder::operator<<(const std::wstring& text) {
  if (handler_ != nullptr) text_ += text;
  return *this;
}

}  // namespace qel::kiv::handler
