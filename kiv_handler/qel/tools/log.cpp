/*
 * Builds log messages and hands them to a logger's functions. An entry decides once, at
 * construction, whether it is enabled; insertions then collect wide text until std::endl, emit()
 * or the destructor passes it on. The flags emitted_ and dirty_ together keep one message from
 * going out twice. make_entry puts the source position in front of the text, and log_hex_dump
 * spreads a byte range over several messages of the same entry.
 */
#include "qel/tools/log.h"

#include "qel/tools/text.h"

namespace qel::tools::log {

// A later change of the logger's minimum does not affect this entry. The logger is kept by pointer
// and must outlive it.
entry_t::entry_t(logger_t& logger, level_t level)
    : logger_(&logger), level_(level), disabled_(!logger.enabled(level)) {}

entry_t::entry_t(entry_t&& other) noexcept
    : logger_(other.logger_),
      text_(std::move(other.text_)),
      level_(other.level_),
      disabled_(other.disabled_),
      emitted_(other.emitted_),
      dirty_(other.dirty_) {
  // Keeps the destructor of the moved-from entry silent; the text and the flags now belong to the
  // new one.
  other.disabled_ = true;
}

entry_t::~entry_t() {
  // An entry that never got text still emits once, as an empty message, because emitted_ is false.
  if (disabled_ || (emitted_ && !dirty_)) return;
  try {
    emit();
  } catch (...) {
  }
}

void entry_t::emit() {
  if (disabled_) return;
  // Both flags change before the functions run, so when one of them throws, the destructor does
  // not send the same message again.
  emitted_ = true;
  dirty_ = false;
  std::wstring text = text_.str();
  // The stream is replaced, not cleared: formatting state goes back to the
  // defaults (decimal, no width, right alignment) for the next message.
  struct renew_t {
    std::wostringstream& stream;
    ~renew_t() { std::wostringstream().swap(stream); }
  } renew{text_};
  logger_->handlers(level_, text);
}

entry_t& entry_t::operator<<(const std::string& value) {
  if (!disabled_) {
    text_ << utf8_to_wide(value);
    dirty_ = true;
  }
  return *this;
}

entry_t& entry_t::operator<<(const char* value) {
  if (!disabled_) {
    // Every narrow literal of the library is ASCII; other bytes are taken as
    // UTF-8 like std::string.
    text_ << utf8_to_wide(value == nullptr ? std::string("(null)") : std::string(value));
    dirty_ = true;
  }
  return *this;
}

entry_t& entry_t::operator<<(unsigned char value) {
  if (!disabled_) {
    // Without the cast the stream would print a character: 65 must give "65", not "A".
    text_ << static_cast<unsigned>(value);
    dirty_ = true;
  }
  return *this;
}

entry_t& entry_t::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  // dirty_ stays as it is: std::hex after an emission adds no text and must not cause another
  // message.
  if (!disabled_) manipulator(text_);
  return *this;
}

entry_t& entry_t::operator<<(std::wostream& (*manipulator)(std::wostream&)) {
  if (disabled_) return *this;
  if (manipulator == static_cast<std::wostream& (*)(std::wostream&)>(std::endl)) {
    emit();
  } else {
    manipulator(text_);
  }
  return *this;
}

std::string function_name(const char* pretty_function) {
  const std::string text = pretty_function;
  // The parameter list starts at the first "(" outside template brackets that
  // is not part of "operator()" or "(anonymous namespace)"-style names.
  int depth = 0;
  // Stays npos when no parameter list is found; substr then keeps the whole text.
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      if (text.compare(i, 21, "(anonymous namespace)") == 0) {
        i += 20;
        continue;
      }
      if (i >= 8 && text.compare(i - 8, 8, "operator") == 0 && text.compare(i, 2, "()") == 0) {
        i += 1;
        continue;
      }
      open = i;
      break;
    }
  }
  const std::string head = text.substr(0, open);
  // The return type ends at the last blank outside template brackets.
  depth = 0;
  // In "std::vector<int, std::allocator<int> > a::b" the blanks inside the brackets do not count,
  // so the name starts at "a::b". Without a return type, as for a destructor, start stays 0.
  std::size_t start = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == ' ' && depth == 0 && head.compare(i + 1, 10, "namespace)") != 0) start = i + 1;
  }
  return head.substr(start);
}

entry_t make_entry(logger_t& logger, level_t level, const char* file, const char* pretty_function, int line) {
  entry_t entry(logger, level);
  if (!entry.disabled()) {
    entry << std::setw(30) << abbreviate_left(file, 30) << ": " << std::setw(50)
          << abbreviate_left(function_name(pretty_function), 50) << "[" << std::setw(4) << std::dec << line << "] ";
  }
  return entry;
}

void log_hex_dump(entry_t& entry, const void* first, const void* last) {
  if (entry.disabled()) return;
  const auto* begin = static_cast<const unsigned char*>(first);
  const auto* end = static_cast<const unsigned char*>(last);
  std::ostringstream hex, chars;
  std::size_t offset = 0, count = 0;
  auto write_line = [&] {
    if (count > 0) {
      // Sends the previous line. The last line stays in the entry, open for more text, until the
      // entry emits again.
      if (offset > 0) entry << std::endl;
      // The emission has reset the stream, so hex and left alignment are set anew for each line.
      // Both still hold for text the caller adds after the dump.
      entry << std::hex << static_cast<const void*>(begin + offset) << " : " << std::left << std::setw(48) << hex.str()
            << ": " << chars.str();
      offset += 16;
      count = 0;
    }
    hex.str("");
    chars.str("");
  };
  for (const unsigned char* p = begin; p < end; ++p) {
    hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(*p) << std::setfill(' ') << ' ';
    chars << (*p >= 0x20 && *p <= 0x7E ? static_cast<char>(*p) : '.');
    if (++count == 16) write_line();
  }
  // Writes a shorter last line; after a multiple of 16 bytes count is 0 and nothing is added.
  write_line();
}

const char* level_name(level_t level) {
  switch (level) {
    case DEBUG:
      return "DEBUG";
    case INFO:
      return "INFO";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
  }
  return "UNKNOWN";
}

}  // namespace qel::tools::log
