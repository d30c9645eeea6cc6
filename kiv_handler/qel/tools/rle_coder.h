#pragma once
// Run-length coders of the pad image format. The data is a sequence of
// little-endian values of data_size bytes; a run is coded as the indicator,
// the count (counter_size bytes) and the value. A value equal to the
// indicator is always coded as a run. An incomplete last value is passed
// through unchanged.
#include <cstdint>

#include "qel/tools/stream_transformer.h"

namespace qel::tools::algorithm {

// State shared by both coders: reading one value and writing one item, each
// resumable at any byte.
class rle_coder_base_t : public stream_transformer_t {
 public:
  // Both sizes must lie from 1 to 4 bytes; callers check them with
  // valid_size() before they construct (std::invalid_argument otherwise).
  rle_coder_base_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes);

  static bool valid_size(int64_t bytes) { return 0 < bytes && bytes < 5; }

  void reset() override;

 protected:
  enum class read_t { whole, incomplete, end };

  // Reads `width` bytes into the input value; on `whole` the value is in
  // `value`, masked to its width.
  read_t read_value(const input_t& input, int64_t width, uint32_t& value);
  // Hands the low `width` bytes of value to the output; true when all of the
  // item has been taken.
  bool write_item(const output_t& output, uint32_t value, int64_t width);
  // The incomplete last value, as it came.
  bool write_remainder(const output_t& output);

  int64_t data_size_bytes_;
  uint32_t rle_indicator_;
  int64_t counter_size_bytes_;
  int state_ = 0;
  uint32_t current_ = 0;
  uint32_t count_ = 0;
  unsigned char input_[4] = {};
  int64_t filled_ = 0;
  int64_t written_ = 0;
};

class rle_encoder_t : public rle_coder_base_t {
 public:
  rle_encoder_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes);
  std::unique_ptr<stream_transformer_t> clone() const override;
  void reset() override;
  bool transform(const input_t& input, const output_t& output) override;

 private:
  void decide_run();
  void start_next_run();
  uint64_t longest_run() const;

  bool end_seen_ = false;
  bool pending_ = false;  // a value that ended the last run waits
  uint32_t pending_value_ = 0;
};

class rle_decoder_t : public rle_coder_base_t {
 public:
  rle_decoder_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes);
  std::unique_ptr<stream_transformer_t> clone() const override;
  void reset() override;
  bool transform(const input_t& input, const output_t& output) override;

 private:
  bool after_count_ = false;  // the next whole value is a run's value
};

}  // namespace qel::tools::algorithm
