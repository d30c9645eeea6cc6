/*
 * Codes and decodes runs of equal values as state machines that can stop at any byte and go on in
 * the next call. transform loops over state_: it reads values through read_value, decides what
 * they mean, and writes items through write_item. It returns false when input or output gives too
 * little for now and true once the input has ended and the output is written. Progress inside a
 * value lies in filled_, progress inside an item in written_, so no byte is lost or repeated
 * between calls.
 */
#include "qel/tools/rle_coder.h"

#include <stdexcept>

namespace qel::tools::algorithm {

namespace {

// Width 2 gives 0xFFFF. Width 4 needs its own branch, as shifting a 32-bit value by 32 is
// undefined.
uint32_t mask(int64_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u;
}

}  // namespace

rle_coder_base_t::rle_coder_base_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes)
    : data_size_bytes_(data_size_bytes), rle_indicator_(rle_indicator), counter_size_bytes_(counter_size_bytes) {
  // The limit of 4 keeps reads inside input_ and values inside 32 bits.
  if (!valid_size(data_size_bytes) || !valid_size(counter_size_bytes)) {
    throw std::invalid_argument("run-length sizes must lie from 1 to 4 bytes");
  }
}

void rle_coder_base_t::reset() {
  state_ = 0;
  count_ = 0;
  filled_ = 0;
  written_ = 0;
}

rle_coder_base_t::read_t rle_coder_base_t::read_value(const input_t& input, int64_t width, uint32_t& value) {
  // Bytes left from an earlier incomplete read count towards this value, so a value may arrive one
  // byte at a time.
  const int64_t want = width - filled_;
  const int64_t got = input(reinterpret_cast<char*>(input_) + filled_, want);
  // filled_ is kept at the end: a number above 0 tells the caller that an incomplete value
  // remains.
  if (got < 0) return read_t::end;
  if (got == want) {
    filled_ = 0;
    // The bytes FE AF give 0xAFFE. All four bytes are joined, and the mask then removes those
    // beyond width, which may be left from an earlier read.
    value = static_cast<uint32_t>(input_[0]) | static_cast<uint32_t>(input_[1]) << 8 |
            static_cast<uint32_t>(input_[2]) << 16 | static_cast<uint32_t>(input_[3]) << 24;
    value &= mask(width);
    return read_t::whole;
  }
  filled_ += got;
  return read_t::incomplete;
}

bool rle_coder_base_t::write_item(const output_t& output, uint32_t value, int64_t width) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  while (written_ < width) {
    const int64_t took = output(reinterpret_cast<const char*>(bytes) + written_, width - written_);
    // written_ keeps its place, so the caller must come back with the same value and width. If one
    // byte of two was taken, the next call sends just the second.
    if (took <= 0) return false;
    written_ += took;
  }
  written_ = 0;
  return true;
}

bool rle_coder_base_t::write_remainder(const output_t& output) {
  while (written_ < filled_) {
    const int64_t took = output(reinterpret_cast<const char*>(input_) + written_, filled_ - written_);
    if (took <= 0) return false;
    written_ += took;
  }
  written_ = 0;
  // Clearing filled_ lets a further call at the end of the input finish without writing the
  // remainder again.
  filled_ = 0;
  return true;
}

// --- encoder ---

rle_encoder_t::rle_encoder_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes)
    : rle_coder_base_t(data_size_bytes, rle_indicator, counter_size_bytes) {
  reset();
}

std::unique_ptr<stream_transformer_t> rle_encoder_t::clone() const {
  // The copy gets the parameters but not the progress: it starts at the beginning of a stream.
  return std::make_unique<rle_encoder_t>(data_size_bytes_, rle_indicator_, counter_size_bytes_);
}

// Needed before a finished encoder gets new data, since end_seen_ is cleared nowhere else and
// guards the writing of the last run.
void rle_encoder_t::reset() {
  rle_coder_base_t::reset();
  end_seen_ = false;
  pending_ = false;
}

uint64_t rle_encoder_t::longest_run() const {
  // 255 for a one-byte counter. The 64-bit shift also holds for four bytes, where the result still
  // fits count_.
  return (uint64_t{1} << (8 * counter_size_bytes_)) - 1;
}

// A triple is written when the value must be escaped or when it is strictly
// shorter than the plain values.
//
// An indicator wider than the values can never be read back as one (the
// decoder compares whole values with it), so such a coder writes plain values
// only; a triple would decode as garbage.
void rle_encoder_t::decide_run() {
  // With 2-byte values and counts a triple takes 6 bytes: three values also take 6 and stay plain,
  // four take 8 and become a triple. The product is formed in 64 bits, as a long run of wide
  // values exceeds 32.
  const bool indicator_fits = (rle_indicator_ & ~mask(data_size_bytes_)) == 0;
  const bool triple =
      indicator_fits && (current_ == rle_indicator_ ||
                         uint64_t{count_} * data_size_bytes_ > uint64_t(2 * data_size_bytes_ + counter_size_bytes_));
  state_ = triple ? 3 : 1;
}

// The value that ended the last run has already been read from the input, so it opens the new run
// with count 1.
void rle_encoder_t::start_next_run() {
  state_ = 0;
  count_ = 0;
  if (pending_) {
    current_ = pending_value_;
    count_ = 1;
    pending_ = false;
  }
}

// State 0 collects a run and 1 writes it plainly; 3, 4 and 2 write indicator, count and value in
// that order; 5 writes the incomplete last value.
bool rle_encoder_t::transform(const input_t& input, const output_t& output) {
  for (;;) {
    switch (state_) {
      case 0: {
        uint32_t value = 0;
        const read_t r = read_value(input, data_size_bytes_, value);
        if (r == read_t::incomplete) return false;
        if (r == read_t::end) {
          // At the end the open run goes out first. State 0 then asks the input again, which must
          // report the end once more, and turns to the remainder.
          if (count_ > 0 && !end_seen_) {
            end_seen_ = true;
            decide_run();
          } else if (filled_ > 0) {
            state_ = 5;
          } else {
            return true;
          }
          break;
        }
        if (count_ == 0) {
          current_ = value;
          count_ = 1;
        } else if (value == current_) {
          ++count_;
          // A full counter closes the run early: 300 equal bytes with a one-byte counter give runs
          // of 255 and 45.
          if (count_ >= longest_run()) decide_run();
        } else {
          pending_value_ = value;
          pending_ = true;
          decide_run();
        }
        break;
      }
      case 1:
        while (count_ > 0) {
          if (!write_item(output, current_, data_size_bytes_)) return false;
          // Counted down after each whole value, so a refused write resumes with the right number
          // left.
          --count_;
        }
        start_next_run();
        break;
      case 2:
        if (!write_item(output, current_, data_size_bytes_)) return false;
        start_next_run();
        break;
      case 3:
        if (!write_item(output, rle_indicator_, data_size_bytes_)) return false;
        state_ = 4;
        break;
      case 4:
        if (!write_item(output, count_, counter_size_bytes_)) return false;
        state_ = 2;
        break;
      case 5:
        if (!write_remainder(output)) return false;
        state_ = 0;
        return true;
      default:
        throw std::runtime_error("invalid encoder state");
    }
  }
}

// --- decoder ---

rle_decoder_t::rle_decoder_t(int64_t data_size_bytes, uint32_t rle_indicator, int64_t counter_size_bytes)
    : rle_coder_base_t(data_size_bytes, rle_indicator, counter_size_bytes) {
  reset();
}

std::unique_ptr<stream_transformer_t> rle_decoder_t::clone() const {
  return std::make_unique<rle_decoder_t>(data_size_bytes_, rle_indicator_, counter_size_bytes_);
}

void rle_decoder_t::reset() {
  rle_coder_base_t::reset();
  after_count_ = false;
}

// For FE AF 03 00 01 02 with 2-byte sizes, state 0 sees the indicator, state 1 reads the count 3,
// state 0 reads the value, and state 2 writes 01 02 three times. State 3 passes on an incomplete
// last value.
bool rle_decoder_t::transform(const input_t& input, const output_t& output) {
  for (;;) {
    switch (state_) {
      case 0: {
        uint32_t value = 0;
        const read_t r = read_value(input, data_size_bytes_, value);
        if (r == read_t::incomplete) return false;
        if (r == read_t::end) {
          if (filled_ > 0) {
            state_ = 3;
            break;
          }
          return true;
        }
        // Tested before the indicator: the value after a count is data even if it equals the
        // indicator, which is how an escaped indicator comes back.
        if (after_count_) {
          after_count_ = false;
          current_ = value;
          state_ = 2;
        } else if (value == rle_indicator_) {
          state_ = 1;
        } else {
          current_ = value;
          count_ = 1;
          state_ = 2;
        }
        break;
      }
      case 1: {
        uint32_t count = 0;
        const read_t r = read_value(input, counter_size_bytes_, count);
        if (r == read_t::incomplete) return false;
        // An indicator at the very end, or one with an incomplete count,
        // stands for nothing.
        if (r == read_t::end) {
          filled_ = 0;
          return true;
        }
        count_ = count;
        after_count_ = true;
        state_ = 0;
        break;
      }
      case 2:
        // A count of 0 writes nothing, so such a run vanishes together with its value.
        while (count_ > 0) {
          if (!write_item(output, current_, data_size_bytes_)) return false;
          --count_;
        }
        state_ = 0;
        break;
      case 3:
        if (!write_remainder(output)) return false;
        state_ = 0;
        return true;
      default:
        throw std::runtime_error("invalid encoder state");
    }
  }
}

}  // namespace qel::tools::algorithm
