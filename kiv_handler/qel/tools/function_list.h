#pragma once
#include <functional>
#include <vector>

namespace qel::tools {

// An ordered list of callables that are all called with the same arguments.
template <class... Args>
class function_list_t {
 public:
  using function_t = std::function<void(Args...)>;

  virtual ~function_list_t() = default;

  void clear() { functions_.clear(); }
  void push_back(function_t f) { functions_.push_back(std::move(f)); }
  bool empty() const { return functions_.empty(); }
  std::size_t size() const { return functions_.size(); }

  // Calls every callable in list order. Each call works on a copy, so a
  // callable that changes the list does not pull the current one from under
  // itself. An exception of a callable ends the round at once.
  void operator()(Args... args) const {
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      function_t f = functions_[i];
      f(args...);
    }
  }

 private:
  std::vector<function_t> functions_;
};

}  // namespace qel::tools
