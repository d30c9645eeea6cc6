#pragma once
// The exception family of kiv_handler, its error-information tags and the
// error codes that the exported functions record.
#include <cstdint>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>

#include <boost/exception/all.hpp>
#include <boost/throw_exception.hpp>

#include "qel/kiv/format/header.h"

namespace qel::tools::log {
class entry_t;
}

namespace qel::kiv::handler {

class handler_t;

enum kiv_handler_error_code_t : int32_t {
  NO_ERROR = 0,
  KIV_HANDLER_NULL = 1,
  KIV_HANDLER_IMAGE_NULL = 2,
  KIV_HANDLER_IMAGE_FORMAT_NULL = 3,
  NOT_IMPLEMENTED = 16,
  INVALID_VALUE = 17,
  QEL_CIMG_ERROR = 0x10000000,
  UNKNOWN = -1,
};

// NAME[number]; codes from 0x10000000 print as QEL_CIMG_ERROR[code - 0x10000000].
std::wostream& operator<<(std::wostream& os, kiv_handler_error_code_t code);
std::ostream& operator<<(std::ostream& os, kiv_handler_error_code_t code);

// An error code of qel_cimg, printed as NO_ERROR[0], IMAGE_NULL[1],
// INVALID_VALUE[16] or UNKNOWN[n].
enum qel_cimg_error_code_ : int32_t {};
std::ostream& operator<<(std::ostream& os, qel_cimg_error_code_ code);

// The root of the family. Every base is virtual, so a class reached over two
// paths holds one std::exception and one boost::exception. what() is Boost's
// verbose diagnostic text: throw location, dynamic type and every value.
// GCC 12 takes the copies of virtual bases that BOOST_THROW_EXCEPTION makes for
// out-of-bounds accesses (-Warray-bounds at -O2); they are not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
struct exception_base : virtual std::exception, virtual boost::exception {
  ~exception_base() override = default;
  const char* what() const noexcept override;
};

struct io_error : virtual exception_base {};
struct file_error : virtual io_error {};
struct read_error : virtual io_error {};
struct file_read_error : virtual file_error, virtual read_error {};
struct memory_error : virtual exception_base {};
struct invalid_value_error : virtual exception_base {};
struct not_supported_error : virtual exception_base {};
struct qel_cimg_error : virtual exception_base {};
#pragma GCC diagnostic pop

using tag_message = boost::error_info<struct tag_message_, std::string>;
using tag_maximum = boost::error_info<struct tag_maximum_, uint32_t>;
using tag_bytes_read = boost::error_info<struct tag_bytes_read_, uint32_t>;
using tag_image_format_type = boost::error_info<struct tag_image_format_type_, int32_t>;
using tag_qel_cimg_error_code = boost::error_info<struct tag_qel_cimg_error_code_, qel_cimg_error_code_>;
using tag_kiv_handler_error_code = boost::error_info<struct tag_kiv_handler_error_code_, kiv_handler_error_code_t>;

// The text of the exception being handled (call only inside a handler): its
// cause in one line, as wide text. For one of the family that is its message
// and, in parentheses, the values attached to it (header records, sizes);
// for a standard exception its what(). Never throws.
std::wstring current_exception_text();

// The code to record for the exception being handled: 0x10000000 + n for one
// that carries a qel_cimg code n, else the kiv_handler code it carries, else -1.
kiv_handler_error_code_t current_exception_code();

// Collects a text and records it with `code` as the handler's last error when
// it goes out of scope. Without a handler it collects and records nothing.
class error_recorder {
 public:
  error_recorder(handler_t* handler, kiv_handler_error_code_t code) : handler_(handler), code_(code) {}
  error_recorder(const error_recorder&) = delete;
  error_recorder& operator=(const error_recorder&) = delete;
  ~error_recorder();

  error_recorder& operator<<(const char* text);
  error_recorder& operator<<(const wchar_t* text);
  error_recorder& operator<<(const std::wstring& text);

 private:
  handler_t* handler_;
  kiv_handler_error_code_t code_;
  std::wstring text_;
};

}  // namespace qel::kiv::handler

namespace qel::kiv::format {

struct reader_error : virtual handler::exception_base {};
struct header_parse_error : virtual reader_error {};

}  // namespace qel::kiv::format

namespace qel::kiv::format::header {

using tag_old = boost::error_info<struct tag_old_, old_t>;
using tag_base = boost::error_info<struct tag_base_, base_t>;
using tag_data_base = boost::error_info<struct tag_data_base_, data_base_t>;
using tag_image_base = boost::error_info<struct tag_image_base_, image_base_t>;
using tag_image_16bpp_bgr565 = boost::error_info<struct tag_image_16bpp_bgr565_, image_16bpp_bgr565_t>;
using tag_image_type = boost::error_info<struct tag_image_type_, image_type_t>;

}  // namespace qel::kiv::format::header
