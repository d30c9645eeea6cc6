/*
 * Checks raw_t against a handler whose log lines are captured: raw pixels keep full depth, while
 * the display image shows them reduced to the image type. Writing or drawing discards the display
 * image, and size(), buffer() or image_handle() rebuilds it, so many tests call one of these first
 * and then use empty() to see whether a step discarded it. Other tests cover clipping at the edges
 * and at the limits of int, drawing an image onto itself, failed rebuilds, refused sizes,
 * qel_cimg's log lines and the base class's refusals.
 */
#include "qel/kiv/handler/image_format.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/test_support.h"

namespace qel::kiv::handler {
namespace {

using image_format::raw_t;
using types::point_t;
using types::rectangle_t;

kiv_colour_t argb(int a, int r, int g, int b) {
  return make_colour(static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                     static_cast<uint8_t>(b));
}

// Reads one pixel of the display image, where raw_t::pixel would read the raw one. The planes lie
// one after another as R, G, B, A: in a 4 x 3 image n is 12, so the alpha of (1, 0) is byte 37.
kiv_colour_t display_pixel(raw_t& f, int x, int y) {
  const point_t<int> s = f.size();
  const uint8_t* p = f.buffer();
  const std::size_t n = static_cast<std::size_t>(s.x) * s.y, i = static_cast<std::size_t>(y) * s.x + x;
  return make_colour(p[3 * n + i], p[i], p[n + i], p[2 * n + i]);
}

struct fixture : ::testing::Test {
  // Declared before the handler, so it exists when the handler takes its function and is destroyed
  // after the handler.
  testing::log_capture_t log;
  handler_t handler{log.function(), tools::log::DEBUG};
};

using ImageFormat = fixture;

TEST_F(ImageFormat, PixelKeepsFullDepthDisplayIsReduced) {
  raw_t f(&handler, {4, 3}, 32);
  f.pixel({0, 0}, argb(255, 13, 130, 250));
  f.pixel({1, 0}, argb(100, 13, 130, 250));
  EXPECT_EQ(f.pixel({0, 0}), argb(255, 13, 130, 250));
  // The display holds 5, 6 and 5 bits per channel: 13 drops to 8, 130 to 128 and 250 to 248. The
  // pixel with alpha 100 comes out as opaque black.
  EXPECT_EQ(display_pixel(f, 0, 0), argb(255, 8, 128, 248));
  EXPECT_EQ(display_pixel(f, 1, 0), argb(255, 0, 0, 0));
  EXPECT_TRUE(log.has(L"_target_colour_format: _16bpp_bgr565[32]"));
}

TEST_F(ImageFormat, PixelOutsideChangesNothing) {
  raw_t f(&handler, {4, 3}, 64);
  f.fill(argb(1, 2, 3, 4));
  // Builds the display image now; the same handle at the end proves that no write outside the
  // image discarded it.
  const qel_cimg_image_t display = f.image_handle();
  // One position past each edge: x = 4 and y = 3 are already outside a 4 x 3 image.
  for (point_t<int> p : {point_t<int>(-1, 0), point_t<int>(4, 0), point_t<int>(0, 3), point_t<int>(0, -1)}) {
    EXPECT_EQ(f.pixel(p), argb(0, 0, 0, 0));
    f.pixel(p, argb(9, 9, 9, 9));
  }
  EXPECT_FALSE(f.empty());
  EXPECT_EQ(f.image_handle(), display);
}

// Counts the pixels whose alpha is 200 and checks they form the wanted rectangle.
void expect_filled(raw_t& f, const rectangle_t<int>& want) {
  const point_t<int> s = f.raw_size();
  for (int y = 0; y < s.y; ++y)
    for (int x = 0; x < s.x; ++x) EXPECT_EQ(f.pixel({x, y}).a == 200, want.contains({x, y})) << x << "," << y;
}

TEST_F(ImageFormat, FilledRectangleIsClipped) {
  // clang-format off
  struct { rectangle_t<int> r, want; } cases[] = {
      {{-5, -5, 10, 10}, {0, 0, 5, 5}},
      {{15, 15, 10, 10}, {15, 15, 5, 5}},
      {{5, 5, -3, -2}, {2, 3, 3, 2}},
      {{20, 0, 5, 5}, {}},
      {{0, 0, 0, 5}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    raw_t f(&handler, {20, 20}, 64);
    f.fill(argb(0, 0, 0, 0));
    // Without a display image in place, empty() would be true below whatever the drawing did.
    f.image_handle();
    f.draw_rectangle_filled(c.r, argb(200, 1, 2, 3));
    EXPECT_TRUE(f.empty());  // the display image is discarded all the same
    expect_filled(f, c.want);
  }
}

TEST_F(ImageFormat, HostRectanglesBeyondInt32DoNotOverflow) {
  raw_t f(&handler, {20, 20}, 64);
  f.fill(argb(0, 0, 0, 0));
  // Position plus size exceeds int here; nothing inside the image may be filled.
  f.draw_rectangle_filled(rectangle_t<int>(kiv_rectangle_t{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}),
                          argb(200, 1, 2, 3));
  // A negative size reaches back from (10, 10) past the origin, so clipping leaves columns and
  // rows 0 to 9.
  f.draw_rectangle_filled(rectangle_t<int>(kiv_rectangle_t{10, 10, INT32_MIN, INT32_MIN}), argb(200, 1, 2, 3));
  expect_filled(f, {0, 0, 10, 10});
}

TEST_F(ImageFormat, DrawClipsToSourceAndKeepsOffsets) {
  raw_t source(&handler, {10, 10}, 64);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) source.pixel({x, y}, argb(255, x, y, 0));
  raw_t dest(&handler, {10, 10}, 64);
  dest.fill(argb(0, 0, 0, 0));
  // Two columns of the rectangle lie left of the source. Clipping leaves {0, 0, 2, 4}, and the
  // target moves by the same two columns from (5, 5) to (7, 5), so columns 7 and 8 of rows 5 to 8
  // are drawn.
  dest.draw(source, {-2, 0, 4, 4}, {5, 5});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 7 && x < 9 && y >= 5 && y < 9;
      const kiv_colour_t c = dest.pixel({x, y});
      EXPECT_EQ(c.a, inside ? 255 : 0) << x << "," << y;
      if (inside) {
        EXPECT_EQ(c.r, x - 7);
        EXPECT_EQ(c.g, y - 5);
      }
    }
  }
  dest.image_handle();
  // A rectangle wholly outside the source returns before anything is discarded, so the display
  // image built above stays.
  dest.draw(source, {20, 20, 5, 5}, {0, 0});
  EXPECT_TRUE(log.has(L"nothing to do!"));
  EXPECT_FALSE(dest.empty());
}

TEST_F(ImageFormat, DrawOntoItself) {
  raw_t f(&handler, {4, 1}, 64);
  for (int x = 0; x < 4; ++x) f.pixel({x, 0}, argb(255, 10 * x, 0, 0));
  // The draw reads the display image and writes the raw one, so overlapping areas don't disturb
  // each other: reds 0, 10, 20, 30 become 0, 0, 10, 20. Copying in place from left to right would
  // smear the first pixel over the row.
  f.draw(f, {0, 0, 3, 1}, {1, 0});
  EXPECT_EQ(f.pixel({0, 0}).r, 0);
  EXPECT_EQ(f.pixel({1, 0}).r, 0);
  EXPECT_EQ(f.pixel({2, 0}).r, 10);
  EXPECT_EQ(f.pixel({3, 0}).r, 20);
}

TEST_F(ImageFormat, RefreshOfEmptyAndUnknownTypes) {
  raw_t empty(&handler, {0, 0}, 48);
  EXPECT_EQ(empty.size(), point_t<int>(0, 0));

  raw_t f(&handler, {2, 2}, 64);
  // The type is only stored; the error appears when size() needs a rebuild.
  f.image_type(1);
  f.pixel({0, 0}, argb(255, 1, 1, 1));
  try {
    f.size();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid destination_format: 255");
  }
  // the half-built display image is gone, so a second use fails the same way
  EXPECT_TRUE(f.empty());
  EXPECT_THROW(f.buffer(), std::runtime_error);
  // The raw pixels survived the failed rebuilds, so a valid type is enough to make the image
  // usable again.
  f.image_type(64);
  EXPECT_EQ(f.size(), point_t<int>(2, 2));
}

TEST_F(ImageFormat, BadSizesAreQelCimgErrors) {
  for (point_t<int> size : {point_t<int>(-1, 4), point_t<int>(4, -1), point_t<int>(70000, 1)}) {
    try {
      raw_t f(&handler, size, 64);
      FAIL() << "no error";
    } catch (const qel_cimg_error& e) {
      const qel_cimg_error_code_* code = boost::get_error_info<tag_qel_cimg_error_code>(e);
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(static_cast<int32_t>(*code), QEL_CIMG_INVALID_VALUE);
    }
  }
}

TEST_F(ImageFormat, CloneUsesDisplayPixels) {
  raw_t f(&handler, {2, 1}, 4);
  f.pixel({0, 0}, argb(255, 100, 100, 100));
  f.pixel({1, 0}, argb(255, 0, 0, 0));
  auto copy = f.clone();
  // clone() draws from the display image, so the copy's raw pixels hold the reduced 170, not the
  // original's 100.
  EXPECT_EQ(copy->pixel({0, 0}), argb(255, 170, 170, 170));
  EXPECT_EQ(copy->pixel({1, 0}), argb(255, 0, 0, 0));
  EXPECT_EQ(static_cast<raw_t&>(*copy).image_type(), 4u);
  auto other = f.create_of_same_type({3, 5});
  EXPECT_EQ(other->size(), point_t<int>(3, 5));
}

TEST_F(ImageFormat, QelCimgLogLinesAtInfo) {
  raw_t f(&handler, {2, 3}, 64);
  // Drops the lines of the construction, leaving those of the rebuild and of the show call.
  log.lines.clear();
  qel_cimg_show(f.image_handle());
  bool found = false;
  for (const auto& l : log.lines) {
    if (testing::log_capture_t::message(l.second) == L"qel_cimg[   INFO] no display: image of 2 x 3 not shown") {
      found = true;
      EXPECT_EQ(l.first, tools::log::INFO);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ImageFormat, BaseOperationsAreNotSupported) {
  // Overrides just the pure virtual methods, so the calls below reach the base class's refusals.
  struct bare_t : image_format_t {
    explicit bare_t(handler_t* h) : image_format_t(rotated, h, nullptr) {}
    std::unique_ptr<image_format_t> clone() override { return nullptr; }
    std::unique_ptr<image_format_t> create_of_same_type(const point_t<int>&) override { return nullptr; }
  } bare(&handler);
  // Returns the text attached to the refusal, or "no error" when the call goes through; an
  // exception of another type escapes and fails the test.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const not_supported_error& e) {
      const std::string* m = boost::get_error_info<tag_message>(e);
      return m ? *m : "";
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { bare.pixel({0, 0}); }), "image_format_t::pixel get is not supported.");
  EXPECT_EQ(message([&] { bare.pixel({0, 0}, argb(0, 0, 0, 0)); }), "image_format_t::pixel set is not supported.");
  EXPECT_EQ(message([&] { bare.reset({1, 1}); }), "image_format_t::reset is not supported.");
  EXPECT_EQ(message([&] { bare.fill(argb(0, 0, 0, 0)); }), "image_format_t::fill is not supported.");
  EXPECT_EQ(message([&] { bare.draw_rectangle_filled({}, argb(0, 0, 0, 0)); }),
            "image_format_t::draw_rectangle_filled is not supported.");
  EXPECT_EQ(message([&] { bare.draw(bare, {}, {}); }), "image_format_t::draw is not supported.");
}

}  // namespace
}  // namespace qel::kiv::handler
