#pragma once
// Logging of kiv_handler: one logger per handler; a log entry collects one
// message and hands it to the logger's functions as (level, wide text).
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "qel/tools/function_list.h"

namespace qel::tools::log {

enum level_t : int32_t { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };

class entry_t;

class logger_t {
 public:
  function_list_t<level_t, const std::wstring&> handlers;
  // Lines below it are dropped; unsigned, as a host gives it: every value
  // above ERROR drops every line.
  uint32_t minimum = DEBUG;

  bool enabled(level_t level) const { return minimum <= static_cast<uint32_t>(level); }
  entry_t entry(level_t level);
};

// One message under construction. Insertions into a disabled entry format
// nothing. The entry emits when it is destroyed, unless it is disabled, was
// moved from, or was emitted and got no text since.
class entry_t {
 public:
  entry_t(logger_t& logger, level_t level);
  entry_t(entry_t&& other) noexcept;
  entry_t(const entry_t&) = delete;
  entry_t& operator=(const entry_t&) = delete;
  entry_t& operator=(entry_t&&) = delete;
  // Emitting here swallows what a log function throws: a destructor runs
  // during unwinding too, and the failure being unwound matters more.
  ~entry_t();

  bool disabled() const { return disabled_; }
  level_t level() const { return level_; }

  // Hands the text collected so far to the logger's functions and starts a
  // fresh text. Exceptions of the functions pass on; the text is fresh anyway.
  void emit();

  template <class T>
  entry_t& operator<<(const T& value) {
    if (!disabled_) {
      text_ << value;
      dirty_ = true;
    }
    return *this;
  }
  entry_t& operator<<(const std::string& value);
  entry_t& operator<<(const char* value);
  entry_t& operator<<(unsigned char value);
  entry_t& operator<<(std::ios_base& (*manipulator)(std::ios_base&));
  // std::endl emits the entry; no line end is written.
  entry_t& operator<<(std::wostream& (*manipulator)(std::wostream&));

  std::wostream& stream() { return text_; }

 private:
  logger_t* logger_;
  std::wostringstream text_;
  level_t level_;
  bool disabled_;
  bool emitted_ = false;
  bool dirty_ = false;
};

inline entry_t logger_t::entry(level_t level) {
  return entry_t(*this, level);
}

// The qualified function name of __PRETTY_FUNCTION__, without return type and
// parameters: "qel::kiv::format::reader_t::read".
std::string function_name(const char* pretty_function);

// An entry that starts with the position prefix: the source path in 30
// columns, ": ", the function name in 50 columns, "[", the line in 4, "] ".
entry_t make_entry(logger_t& logger, level_t level, const char* file, const char* pretty_function, int line);

// Writes the bytes first..last into the entry, 16 a line: address, " : ", the
// hex bytes padded to 48 columns, ": ", the printable characters. Every line
// after the first is emitted as a message of its own.
void log_hex_dump(entry_t& entry, const void* first, const void* last);

template <class T>
void log_hex_dump(entry_t& entry, const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  log_hex_dump(entry, p, p + sizeof(T));
}

const char* level_name(level_t level);

}  // namespace qel::tools::log

// A log entry of `level` for `logger` (a logger_t&), prefixed with this
// statement's position: QEL_LOG(logger, DEBUG) << "enter";
#define QEL_LOG(logger, level) \
  ::qel::tools::log::make_entry((logger), ::qel::tools::log::level, __FILE__, __PRETTY_FUNCTION__, __LINE__)
