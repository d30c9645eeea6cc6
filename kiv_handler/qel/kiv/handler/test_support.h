#pragma once
// Test helper: a handler whose log lines are kept for inspection.
#include <string>
#include <utility>
#include <vector>

#include "qel/kiv/handler/handler.h"

namespace qel::kiv::handler::testing {

struct log_capture_t {
  std::vector<std::pair<tools::log::level_t, std::wstring>> lines;

  handler_t::log_function_t function() {
    return [this](tools::log::level_t level, const std::wstring& text) { lines.emplace_back(level, text); };
  }
  // The message part of a prefixed line (after "] ").
  static std::wstring message(const std::wstring& line) {
    const std::size_t at = line.find(L"] ");
    return at == std::wstring::npos ? line : line.substr(at + 2);
  }
  std::vector<std::wstring> messages() const {
    std::vector<std::wstring> out;
    for (const auto& l : lines) out.push_back(message(l.second));
    return out;
  }
  bool has(const std::wstring& message_text) const {
    for (const auto& l : lines)
      if (message(l.second) == message_text) return true;
    return false;
  }
};

}  // namespace qel::kiv::handler::testing
