/*
 * Lends the transformer two callbacks per call, one for input and one for output, and repeats
 * transform until the caller's buffer is used up or the coder has finished. In read the input
 * callback pulls from the source and the output callback fills the buffer; in write the input
 * callback drains the buffer and the output callback feeds the sink. Output the coder still holds
 * after the last write comes out in close, so an output chain has to be closed to be complete. A
 * progress flag in each loop stops it from spinning when no bytes move.
 */
#pragma once
// Runs a stream_transformer_t as a Boost.Iostreams filter, on input chains
// (decoding while reading) and on output chains (coding while writing).
#include <algorithm>
#include <cstring>
#include <ios>
#include <memory>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/operations.hpp>

#include "qel/tools/stream_transformer.h"

namespace qel::tools::stream {

class stream_transforming_filter_t {
 public:
  using char_type = char;
  struct category : boost::iostreams::dual_use,
                    boost::iostreams::filter_tag,
                    boost::iostreams::multichar_tag,
                    boost::iostreams::closable_tag {};

  // Takes ownership. A null transformer is allowed: read then reports the end at once and write
  // takes nothing.
  explicit stream_transforming_filter_t(std::unique_ptr<algorithm::stream_transformer_t> transformer)
      : transformer_(std::move(transformer)) {}

  // A chain copies the filter it is given; the copy runs a fresh clone, so
  // the transformer handed to the constructor is never run by a chain.
  stream_transforming_filter_t(const stream_transforming_filter_t& other)
      : transformer_(other.transformer_ ? other.transformer_->clone() : nullptr) {}
  stream_transforming_filter_t& operator=(const stream_transforming_filter_t& other) {
    if (this != &other) transformer_ = other.transformer_ ? other.transformer_->clone() : nullptr;
    return *this;
  }
  // A moved-from filter holds a null transformer and behaves like one built with null.
  stream_transforming_filter_t(stream_transforming_filter_t&&) = default;
  stream_transforming_filter_t& operator=(stream_transforming_filter_t&&) = default;

  const algorithm::stream_transformer_t* transformer() const { return transformer_.get(); }

  template <class Source>
  std::streamsize read(Source& source, char* buffer, std::streamsize n) {
    // -1 is the Boost.Iostreams sign for the end of the data, while 0 means nothing for now.
    if (!transformer_) return -1;
    char* cursor = buffer;
    char* const end = buffer + n;
    bool finished = false;
    while (!finished && cursor < end) {
      bool progress = false;
      finished = transformer_->transform(
          [&](char* into, int64_t count) -> int64_t {
            const std::streamsize got = boost::iostreams::read(source, into, count);
            // The end of the source (-1) counts as progress too, so the coder is called again to
            // hand out what it still holds.
            if (got != 0) progress = true;
            return got;
          },
          [&](const char* data, int64_t count) -> int64_t {
            // Takes 0 once the buffer is full; the coder keeps the rest for the next read.
            const int64_t take = std::min<int64_t>(count, end - cursor);
            std::memcpy(cursor, data, static_cast<std::size_t>(take));
            cursor += take;
            if (take > 0) progress = true;
            return take;
          });
      // A source that has nothing now (but has not ended) ends this read.
      if (!progress) break;
    }
    // If the last bytes arrive together with the end, they are returned first, and the following
    // read, which finds nothing more, returns -1.
    if (finished && cursor == buffer) return -1;
    return cursor - buffer;
  }

  template <class Sink>
  std::streamsize write(Sink& sink, const char* data, std::streamsize n) {
    if (!transformer_) return 0;
    const char* cursor = data;
    const char* const end = data + n;
    bool finished = false;
    while (!finished && cursor < end) {
      bool progress = false;
      finished = transformer_->transform(
          [&](char* into, int64_t count) -> int64_t {
            // Gives 0, not -1, when data is used up, because more may come with the next write.
            // For 5 bytes and a count of 4096 it gives 5, then 0.
            const int64_t take = std::min<int64_t>(count, end - cursor);
            std::memcpy(into, cursor, static_cast<std::size_t>(take));
            cursor += take;
            if (take > 0) progress = true;
            return take;
          },
          [&](const char* bytes, int64_t count) -> int64_t { return put(sink, bytes, count, progress); });
      if (!progress) refuse();
    }
    return n;
  }

  template <class Device>
  void close(Device& device, std::ios_base::openmode which) {
    if (!transformer_) return;
    if (which == std::ios_base::out) {
      bool finished = false;
      while (!finished) {
        bool progress = false;
        // Here the input reports its end on every call, which makes the coder finish its output.
        finished = transformer_->transform(
            [](char*, int64_t) -> int64_t { return -1; },
            [&](const char* bytes, int64_t count) -> int64_t { return put(device, bytes, count, progress); });
        if (!finished && !progress) refuse();
      }
    }
    transformer_->reset();
  }

 private:
  template <class Sink>
  static int64_t put(Sink& sink, const char* bytes, int64_t count, bool& progress) {
    const std::streamsize took = boost::iostreams::write(sink, bytes, count);
    if (took > 0) {
      progress = true;
      return took;
    }
    // A negative result becomes 0, so the coder sees a plain count of bytes taken.
    return 0;
  }

  // A sink that takes nothing would make the coder wait for ever.
  [[noreturn]] static void refuse() { throw std::ios_base::failure("the output takes no more bytes"); }

  std::unique_ptr<algorithm::stream_transformer_t> transformer_;
};

}  // namespace qel::tools::stream
