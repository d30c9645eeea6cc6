#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace qel::tools::algorithm {

// A resumable coder that takes input and gives output in pieces of any size.
class stream_transformer_t {
 public:
  // Puts up to count bytes into buffer and returns how many (0 is allowed);
  // -1 at the end of the input.
  using input_t = std::function<int64_t(char* buffer, int64_t count)>;
  // Takes up to count bytes and returns how many it took.
  using output_t = std::function<int64_t(const char* data, int64_t count)>;

  virtual ~stream_transformer_t() = default;
  // A transformer of the same kind and parameters in its initial state.
  virtual std::unique_ptr<stream_transformer_t> clone() const = 0;
  virtual void reset() = 0;
  // One step of coding. True when the input has ended and everything has
  // been handed to the output; false when it has to be called again. Any
  // division of input and output into pieces gives the same bytes.
  virtual bool transform(const input_t& input, const output_t& output) = 0;
};

}  // namespace qel::tools::algorithm
