/*
 * Tests the run-length coders first on their own and then inside Boost.Iostreams filter chains.
 * The helper run drives a transformer with input and output cut into small pieces, so that each
 * stop and resume inside a value or item is exercised. One table of plain and coded bytes serves
 * both directions: the encoder must produce the coded side and the decoder must give back the
 * plain side. The filter tests then check that splitting writes changes nothing, how reading
 * behaves after the end, and which transformer object a chain runs.
 */
#include "qel/tools/rle_coder.h"

#include <gtest/gtest.h>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "qel/tools/stream_transforming_filter.h"

namespace qel::tools {
namespace {

using algorithm::rle_decoder_t;
using algorithm::rle_encoder_t;
using algorithm::stream_transformer_t;
using bytes_t = std::vector<unsigned char>;

// Runs a transformer over `in`, the input given in pieces of `in_piece` bytes
// and the output taken in pieces of `out_piece` bytes.
bytes_t run(stream_transformer_t& t, const bytes_t& in, int64_t in_piece, int64_t out_piece) {
  bytes_t out;
  std::size_t pos = 0;
  bool done = false;
  // Bounds the loop, so a transformer that never finishes fails the test instead of hanging it.
  int guard = 0;
  while (!done) {
    done = t.transform(
        [&](char* buf, int64_t count) -> int64_t {
          // -1 reports the end, and does so again on each later call, which the coders rely on
          // when they read once more after the last run.
          if (pos >= in.size()) return -1;
          const int64_t k = std::min<int64_t>({count, in_piece, static_cast<int64_t>(in.size() - pos)});
          std::copy_n(in.begin() + pos, k, buf);
          pos += k;
          return k;
        },
        [&](const char* data, int64_t count) -> int64_t {
          // Takes at least one byte whenever some are offered, so the output never refuses; small
          // pieces make the coder continue in the middle of an item.
          const int64_t k = std::min(count, out_piece);
          out.insert(out.end(), data, data + k);
          return k;
        });
    if (++guard > 1000000) ADD_FAILURE() << "no end";
    if (guard > 1000000) break;
  }
  return out;
}

bytes_t zeros(std::size_t n) {
  return bytes_t(n, 0);
}

// data and counter are sizes in bytes, while indicator is the value itself, stored in coded with
// its low byte first.
struct rle_case {
  const char* name;
  int64_t data, counter;
  uint32_t indicator;
  bytes_t plain, coded;
};

// In the names, "1/2" means 1-byte values with 2-byte counts, and "needs 5" is the shortest run
// that becomes a triple: a triple takes 1 + 2 + 1 = 4 bytes, so four values stay plain and five do
// not. The pairs on both sides of that limit pin the strict comparison.
std::vector<rle_case> encoder_cases() {
  // More than a one-byte count can hold, so the run splits into 255 and 45.
  bytes_t same300(300, 7);
  return {
      {"six zero u16", 2, 2, 0xAFFE, zeros(12), {0xFE, 0xAF, 6, 0, 0, 0}},
      {"three zero u16", 2, 2, 0xAFFE, zeros(6), zeros(6)},
      {"four zero u16", 2, 2, 0xAFFE, zeros(8), {0xFE, 0xAF, 4, 0, 0, 0}},
      {"indicator value", 2, 2, 0xCAFE, {0xFE, 0xCA}, {0xFE, 0xCA, 1, 0, 0xFE, 0xCA}},
      {"1/1 needs 4: 3 plain", 1, 1, 0xFF, zeros(3), zeros(3)},
      {"1/1 needs 4: 4 run", 1, 1, 0xFF, zeros(4), {0xFF, 4, 0}},
      {"1/2 needs 5: 4 plain", 1, 2, 0xFF, zeros(4), zeros(4)},
      {"1/2 needs 5: 5 run", 1, 2, 0xFF, zeros(5), {0xFF, 5, 0, 0}},
      {"2/1 needs 3: 2 plain", 2, 1, 0xFFFF, zeros(4), zeros(4)},
      {"2/1 needs 3: 3 run", 2, 1, 0xFFFF, zeros(6), {0xFF, 0xFF, 3, 0, 0}},
      {"4/4 needs 4: 3 plain", 4, 4, 0xFFFFFFFF, zeros(12), zeros(12)},
      {"4/4 needs 4: 4 run", 4, 4, 0xFFFFFFFF, zeros(16), {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 0, 0, 0, 0}},
      {"300 equal bytes", 1, 1, 0xFF, same300, {0xFF, 255, 7, 0xFF, 45, 7}},
      {"remainder", 2, 2, 0xAFFE, {1, 2, 3}, {1, 2, 3}},
      {"empty", 2, 2, 0xAFFE, {}, {}},
      {"mixed", 2, 2, 0xAFFE, {1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 3, 0, 9}, {1, 0, 0xFE, 0xAF, 4, 0, 2, 0, 3, 0, 9}},
      // an indicator wider than the data never matches a value
      {"wide indicator", 1, 1, 0x1FF, {0xFF}, {0xFF}},
      // ... so such a coder writes no triples: they could not be decoded
      {"wide indicator, long run", 1, 1, 0x100, zeros(6), zeros(6)},
  };
}

TEST(Rle, EncoderBytesWithAnySplit) {
  for (const auto& c : encoder_cases()) {
    for (int64_t in_piece : {1, 2, 3, 5, 1000}) {
      for (int64_t out_piece : {1, 2, 7, 1000}) {
        // A new encoder for each split, so no state carries over from the round before.
        rle_encoder_t encoder(c.data, c.indicator, c.counter);
        EXPECT_EQ(run(encoder, c.plain, in_piece, out_piece), c.coded)
            << c.name << " in " << in_piece << " out " << out_piece;
      }
    }
  }
}

// This also holds for the rows with a wide indicator: the decoder finds no value equal to it and
// passes the bytes through.
TEST(Rle, DecoderInvertsEncoderWithAnySplit) {
  for (const auto& c : encoder_cases()) {
    for (int64_t in_piece : {1, 3, 1000}) {
      for (int64_t out_piece : {1, 5, 1000}) {
        rle_decoder_t decoder(c.data, c.indicator, c.counter);
        EXPECT_EQ(run(decoder, c.coded, in_piece, out_piece), c.plain)
            << c.name << " in " << in_piece << " out " << out_piece;
      }
    }
  }
}

// Inputs the encoder does not produce: a zero count and data cut off at each place within a
// triple. Cut before the count is whole, the triple leaves nothing; cut inside the value, the odd
// byte 9 comes out as a remainder.
TEST(Rle, DecoderEdgeCases) {
  // clang-format off
  struct { const char* name; bytes_t coded, plain; } cases[] = {
      {"count 0 run is dropped", {0xFE, 0xAF, 0, 0, 5, 5, 1, 2}, {1, 2}},
      {"ends after indicator", {1, 2, 0xFE, 0xAF}, {1, 2}},
      {"ends inside count", {1, 2, 0xFE, 0xAF, 3}, {1, 2}},
      {"ends after count", {0xFE, 0xAF, 3, 0}, {}},
      {"ends inside run value", {0xFE, 0xAF, 3, 0, 9}, {9}},
      {"run", {0xFE, 0xAF, 3, 0, 1, 2}, {1, 2, 1, 2, 1, 2}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Byte by byte and in one go, since a cut-off triple must end the same way in both.
    for (int64_t piece : {1, 1000}) {
      rle_decoder_t decoder(2, 0xAFFE, 2);
      EXPECT_EQ(run(decoder, c.coded, piece, piece), c.plain) << c.name;
    }
  }
}

TEST(Rle, FinishedTransformerStaysFinishedAndResets) {
  rle_encoder_t encoder(2, 0xAFFE, 2);
  EXPECT_EQ(run(encoder, {1, 2, 3}, 100, 100), (bytes_t{1, 2, 3}));
  // Empty input after the end must not bring the remainder 3 out a second time.
  EXPECT_EQ(run(encoder, {}, 100, 100), bytes_t{});
  encoder.reset();
  // Eight zero bytes are four values, enough for a triple, which shows that the encoder codes
  // normally again after reset().
  EXPECT_EQ(run(encoder, zeros(8), 100, 100), (bytes_t{0xFE, 0xAF, 4, 0, 0, 0}));
}

// Sizes 0 and 5 lie just outside the range. Both the value size and the count size are tried.
TEST(Rle, SizesOutsideOneToFourAreRefused) {
  EXPECT_THROW(rle_decoder_t(0, 0, 2), std::invalid_argument);
  EXPECT_THROW(rle_decoder_t(2, 0, 5), std::invalid_argument);
  EXPECT_THROW(rle_encoder_t(5, 0, 2), std::invalid_argument);
  EXPECT_FALSE(algorithm::rle_coder_base_t::valid_size(0));
  EXPECT_TRUE(algorithm::rle_coder_base_t::valid_size(4));
}

namespace io = boost::iostreams;

std::string through_output_filter(const std::string& plain, std::size_t piece) {
  std::string coded;
  {
    // The inner block matters: destroying the stream closes the chain, which lets the encoder
    // write its last run. coded is complete only after that, and it is declared outside because
    // the chain writes into it.
    io::filtering_ostream out;
    out.push(stream::stream_transforming_filter_t(std::make_unique<rle_encoder_t>(2, 0xAFFE, 2)));
    out.push(io::back_inserter(coded));
    for (std::size_t i = 0; i < plain.size(); i += piece)
      out.write(plain.data() + i, std::min(piece, plain.size() - i));
  }
  return coded;
}

TEST(RleFilter, PiecesGiveTheSameBytesAndDecodeBack) {
  std::string plain;
  // Ten groups of 50 equal bytes, so each group is 25 equal 2-byte values and codes to one 6-byte
  // triple.
  for (int i = 0; i < 500; ++i) plain += static_cast<char>(i / 50);
  // The indicator as a plain value, which must be escaped; the "x" after it leaves an incomplete
  // last value. The 503 bytes thus shrink to 60 + 6 + 1 = 67.
  plain += std::string("\xFE\xAF", 2);
  plain += "x";
  const std::string whole = through_output_filter(plain, plain.size());
  // Single-byte writes cut each 2-byte value in half, yet the result must be the same.
  EXPECT_EQ(through_output_filter(plain, 1), whole);
  EXPECT_LT(whole.size(), plain.size());

  io::filtering_istream in;
  in.push(stream::stream_transforming_filter_t(std::make_unique<rle_decoder_t>(2, 0xAFFE, 2)));
  in.push(io::array_source(whole.data(), whole.size()));
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, plain);
}

// A plain source device over a string, read directly by the filter.
struct string_source {
  using char_type = char;
  using category = io::source_tag;
  std::string data;
  std::size_t pos = 0;
  std::streamsize read(char* s, std::streamsize n) {
    // Boost.Iostreams sources report the end as -1; a return of 0 would not mean the end.
    if (pos >= data.size()) return -1;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), data.size() - pos);
    data.copy(s, k, pos);
    pos += k;
    return static_cast<std::streamsize>(k);
  }
};

TEST(RleFilter, ReadAfterEndAndWithoutTransformer) {
  stream::stream_transforming_filter_t filter(std::make_unique<rle_decoder_t>(2, 0xAFFE, 2));
  // The length is given because the text contains a zero byte. It codes a run of two values 01 02,
  // hence 4 bytes below.
  string_source source{std::string("\xFE\xAF\x02\x00\x01\x02", 6)};
  char buf[16];
  EXPECT_EQ(filter.read(source, buf, sizeof buf), 4);
  EXPECT_EQ(filter.read(source, buf, sizeof buf), -1);
  // The end must be stable: asking again gives -1 once more.
  EXPECT_EQ(filter.read(source, buf, sizeof buf), -1);

  // A filter without a transformer reads as ended and accepts no bytes.
  stream::stream_transforming_filter_t empty(nullptr);
  EXPECT_EQ(empty.read(source, buf, sizeof buf), -1);
  std::string sink_text;
  auto sink = io::back_inserter(sink_text);
  EXPECT_EQ(empty.write(sink, "ab", 2), 0);
}

// A transformer that counts its transform calls, to see which object a chain runs.
struct counting_t : stream_transformer_t {
  int* calls;
  explicit counting_t(int* c) : calls(c) {}
  std::unique_ptr<stream_transformer_t> clone() const override { return std::make_unique<counting_t>(calls); }
  void reset() override {}
  bool transform(const input_t&, const output_t&) override { return true; }
};

// clone() is inherited, so a clone of a spy_t is a plain counting_t. Thus own grows only when the
// original object itself is run.
struct spy_t : counting_t {
  int* own;
  spy_t(int* c, int* o) : counting_t(c), own(o) {}
  bool transform(const input_t& i, const output_t& o) override {
    ++*own;
    return counting_t::transform(i, o);
  }
};

TEST(RleFilter, ChainRunsAClone) {
  int calls = 0, own = 0;
  stream::stream_transforming_filter_t filter(std::make_unique<spy_t>(&calls, &own));
  io::filtering_istream in;
  // push stores a copy of the filter, and the copy is expected to work with a clone of the
  // transformer.
  in.push(filter);
  in.push(io::array_source("abc", 3));
  char c;
  in.read(&c, 1);
  // Still 0 after a read through the chain, so the spy passed in was not the object that ran.
  EXPECT_EQ(own, 0);
}

}  // namespace
}  // namespace qel::tools
