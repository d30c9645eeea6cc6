/*
 * Feeds small hand-built byte vectors to the reader and checks either the error message or the
 * size and colours of the resulting image. Helper functions assemble little-endian headers, cat
 * joins them with pixel data, and the fixture wraps the bytes in a stream and turns a thrown error
 * into its text. Successive reads within a test go into the same image, so a later case starts
 * from what the earlier one left. The last two tests involve writer_t: one reads its output back,
 * the other expects it to refuse an image.
 */
#include "qel/kiv/handler/reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/writer.h"

namespace qel::kiv::format {
namespace {

using bytes_t = std::vector<unsigned char>;
using handler::image_t;

// Emits the low byte first, so 0xAFFE becomes FE AF; bits above the sixteenth are dropped.
void put16(bytes_t& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(bytes_t& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Gives 24 bytes whatever size says: size is only the declared value, so a test can claim 129
// without supplying that many. The default data of 24 is the absolute position right behind this
// header, where the data header goes.
bytes_t image_header(uint32_t type, uint32_t w, uint32_t h, uint16_t size = 24, uint8_t header_type = 1,
                     uint32_t data = 24) {
  bytes_t b = {header_type, 0};
  put16(b, size);
  put32(b, 0);
  put32(b, type);
  put32(b, w);
  put32(b, h);
  put32(b, data);
  return b;
}

// Comes to 26 bytes, again whatever size declares. The data position 50 is absolute, 24 for the
// image header plus 26 for this one, so the coded bytes must follow directly in a stream that
// begins with image_header.
bytes_t rle_header(uint8_t data_bits = 16, uint8_t counter_bits = 16, uint32_t indicator = 0xAFFE, uint16_t size = 26) {
  bytes_t b = {4, 0};
  put16(b, size);
  put32(b, 0);
  put32(b, 1);
  put32(b, 0);
  put32(b, 50);
  b.push_back(data_bits);
  b.push_back(counter_bits);
  put32(b, indicator);
  return b;
}

bytes_t plain_header() {
  bytes_t b = {4, 0, 20, 0, 0, 0, 0, 0};
  put32(b, 0);
  put32(b, 12345);  // data_size and data may hold anything
  put32(b, 99999);
  return b;
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// handler must stay declared above image, whose initialiser calls it.
struct fixture : ::testing::Test {
  handler::handler_t handler;
  image_t* image = handler.image_create(nullptr);

  // The message of the error, or "" when the read succeeds.
  std::string read(const bytes_t& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    try {
      reader_t(&handler).read(in, *image);
    } catch (const boost::exception& e) {
      // get_error_info gives null for an error that carries no message; the substitute text keeps
      // such a failure distinct from the empty string of a success.
      const std::string* m = boost::get_error_info<handler::tag_message>(e);
      return m ? *m : "(no message)";
    }
    return "";
  }
  kiv_colour_t pixel(int x, int y) { return image->image_format().pixel({x, y}); }
};

using Reader = fixture;

// The size cases sit just past a limit. Plain data for 2 x 1 needs 4 bytes and gets 2; the short
// run yields 2 of 3 pixels; the 60000 x 60000 image needs 7,200,000,000 bytes, more than 32 bits
// can count, while its one run yields 65535 pixels.
TEST_F(Reader, ErrorsTable) {
  // clang-format off
  struct { const char* name; bytes_t bytes; const char* want; } cases[] = {
      {"short stream", {1, 0, 24}, "could not read enough bytes"},
      {"image type 17", cat({image_header(17, 1, 1), rle_header()}), "header::image_type_t not implemented: "},
      {"image link root", cat({image_header(32, 1, 1, 24, 3)}), "unexpected header type"},
      {"data root", cat({image_header(32, 1, 1, 24, 4)}), "unexpected header type"},
      {"header size 129", image_header(32, 1, 1, 129), "header size too big"},
      {"header shorter than its record", image_header(32, 1, 1, 16), "the image header size is not 24"},
      {"data header size", cat({image_header(32, 1, 1), rle_header(16, 16, 0xAFFE, 24)}),
       "the run-length data header size is not 26"},
      {"data beyond the end", image_header(32, 1, 1, 24, 1, 1000), "Could not seek to the data"},
      {"unknown data type", cat({image_header(32, 1, 1), bytes_t{4, 0, 20, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
       "header::data_type_t is unknown"},
      {"bit count 0", cat({image_header(32, 1, 1), rle_header(0, 16)}), "run-length bit counts must give 1 to 4 bytes"},
      {"bit count 40", cat({image_header(32, 1, 1), rle_header(16, 40)}), "run-length bit counts must give 1 to 4 bytes"},
      {"plain data too short", cat({image_header(32, 2, 1), plain_header(), bytes_t{1, 2}}),
       "Could not read enough data"},
      {"huge image, tiny file", cat({image_header(32, 60000, 60000), rle_header(), bytes_t{0xFE, 0xAF, 0xFF, 0xFF, 0, 0}}),
       "Could not read enough data"},
      {"rle data ends early", cat({image_header(32, 3, 1), rle_header(), bytes_t{0xFE, 0xAF, 2, 0, 0, 0}}),
       "Could not read enough data"},
      {"legacy alpha 16", {3, 0, 1, 0, 1, 0, 16, 0}, "alpha _16bpp not implemented!"},
      {"legacy simple 8", {1, 0, 1, 0, 1, 0, 8, 0}, "simple _8bpp not implemented!"},
      {"legacy transparent 32", {2, 0, 1, 0, 1, 0, 32, 0}, "transparent _32bpp not implemented!"},
      {"legacy data ends early", {1, 0, 2, 0, 1, 0, 16, 0, 0x1F, 0}, "could not read enough bytes"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(read(c.bytes), c.want) << c.name;
  // every failure of the header path leaves the image as it was
  EXPECT_EQ(image->size(), (types::point_t<int>(0, 0)));
}

// 128 equals max_header_size, so this pins the limit as inclusive, next to the refused 129 in the
// table above.
TEST_F(Reader, HeaderSize128IsRead) {
  bytes_t b = image_header(32, 1, 1, 128);
  // Pads the 24 built bytes to the declared 128, so that the refusal cannot come from missing
  // bytes.
  b.resize(128, 0);
  EXPECT_EQ(read(b), "the image header size is not 24");  // read whole, then refused by its record
}

// A root that is no image with a size is refused, and the image stays as it
// was.
TEST_F(Reader, RootWithoutAnImageOfSomeSize) {
  // No case below declares 3 x 3, so a read that resized the image before failing would show.
  image->reset({3, 3});
  struct {
    const char* name;
    bytes_t bytes;
    const char* want;
  } cases[] = {
      {"chained root", cat({image_header(32, 1, 1, 24, 2)}), "the first header is a chained image, not an image"},
      {"width 0", cat({image_header(32, 0, 1), plain_header(), bytes_t{1, 2}}), "invalid image size 0 x 1"},
      {"height 0", cat({image_header(32, 4, 0), plain_header()}), "invalid image size 4 x 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.bytes), c.want) << c.name;
    EXPECT_EQ(image->size(), (types::point_t<int>(3, 3))) << c.name;
  }
}

TEST_F(Reader, PlainAndRunLengthData) {
  // two pixels: pure red 0x001F and white 0xFFFF
  EXPECT_EQ(read(cat({image_header(32, 2, 1), plain_header(), bytes_t{0x1F, 0, 0xFF, 0xFF}})), "");
  EXPECT_EQ(image->raw_format()->image_type(), 32u);
  // Red is the low five bits: 31 shifted left by 3 gives 248, not 255. Green has six bits, so the
  // white pixel below gets 63 * 4 = 252 there.
  EXPECT_EQ(pixel(0, 0), handler::make_colour(255, 248, 0, 0));
  EXPECT_EQ(pixel(1, 0), handler::make_colour(255, 248, 252, 248));
  // A run is indicator, count, value. The first has count 0 and must add nothing, so its value
  // 0x0909 never shows; the second gives three red pixels and fills the 3 x 1 image.
  EXPECT_EQ(
      read(cat({image_header(32, 3, 1), rle_header(), bytes_t{0xFE, 0xAF, 0, 0, 9, 9, 0xFE, 0xAF, 3, 0, 0x1F, 0}})),
      "");
  for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(x, 0), handler::make_colour(255, 248, 0, 0));
}

TEST_F(Reader, LegacyImages) {
  // Eight header bytes hold mode 1, width 2, height 1 and 16 bits per pixel. The rest is one run:
  // FE CA introduces it, the count is 2 and the value 0x001F, so both pixels come out red.
  EXPECT_EQ(read({1, 0, 2, 0, 1, 0, 16, 0, 0xFE, 0xCA, 2, 0, 0x1F, 0}), "");
  EXPECT_EQ(image->size(), (types::point_t<int>(2, 1)));
  EXPECT_EQ(pixel(0, 0), handler::make_colour(255, 248, 0, 0));  // the image's own pixels hold them
  EXPECT_EQ(pixel(1, 0), handler::make_colour(255, 248, 0, 0));
  // mode 2, transparent colour 0: pixels of value 0 become all 0
  EXPECT_EQ(read({2, 0, 2, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0x1F, 0}), "");
  // The word behind the eight header bytes is the transparent colour, followed by the pixels
  // 0x0000 and 0x001F. A match clears alpha too, while the other pixel stays opaque.
  EXPECT_EQ(pixel(0, 0), handler::make_colour(0, 0, 0, 0));
  EXPECT_EQ(pixel(1, 0), handler::make_colour(255, 248, 0, 0));
}

// The first eight bytes of a stream can be four legacy words or a chain root's type, size and
// 32-bit next, so the test has to tell them apart by value. In the last case a root of size 24
// would have next 0x00010000, and it still counts as legacy.
TEST_F(Reader, LegacyTestOnChainRoots) {
  EXPECT_TRUE(is_old_header({1, 0, 0, 16}));
  EXPECT_FALSE(is_old_header({1, 0, 0, 0}));  // a root with next 0 is never legacy
  EXPECT_FALSE(is_old_header({4, 0, 1, 16}));
  EXPECT_TRUE(is_old_header({3, 24, 0, 1}));
}

TEST_F(Reader, WriterOutputReadsBack) {
  handler::image_t* source = handler.image_create_empty(5, 3, handler::make_colour(255, 13, 130, 250));
  // Changes only the last of the 15 pixels, so the coder has to end a run of 14 and still bring
  // out the final value.
  source->image_format().pixel({4, 2}, handler::make_colour(255, 255, 255, 255));
  // Without this the writer would refuse the image, since it accepts only type 32.
  source->raw_format()->image_type(32);
  std::ostringstream out;
  writer_t(&handler.logger()).write(out, *source);
  const std::string bytes = out.str();
  EXPECT_EQ(read(bytes_t(bytes.begin(), bytes.end())), "");
  EXPECT_EQ(image->size(), (types::point_t<int>(5, 3)));
  // Storing 5, 6 and 5 bits drops the low bits: 13 becomes 8, 130 becomes 128 and 250 becomes 248.
  EXPECT_EQ(pixel(0, 0), handler::make_colour(255, 8, 128, 248));
  EXPECT_EQ(pixel(4, 2), handler::make_colour(255, 248, 252, 248));
}

// The image keeps the type it was created with, which the writer does not take. The refusal has to
// come before the first byte, so that a caller's stream is not left with half an image.
TEST_F(Reader, WriterRefusesBeforeWriting) {
  handler::image_t* source = handler.image_create_empty(2, 2, handler::make_colour(255, 1, 2, 3));
  std::ostringstream out;
  try {
    writer_t(&handler.logger()).write(out, *source);
    FAIL();
  } catch (const handler::not_supported_error& e) {
    EXPECT_EQ(*boost::get_error_info<handler::tag_message>(e), "The raw image type is not supported");
    EXPECT_EQ(*boost::get_error_info<header::tag_image_type>(e), header::_32bpp_rgba8888);
  }
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace qel::kiv::format
