/*
 * Exercises the pixel library through its C interface against real libpng, libjpeg and the file
 * system. The helpers build images and write PNG and JPEG files into a throw-away folder; the
 * tests then call the library and read the planes back by computed offsets. No test depends on a
 * file or image left by another. Failures are checked in a fixed order: the returned or stored
 * code first, then the error text, then that the old pixels or the old file survived. The tests of
 * messages pass an object as the callback's user data, and it has to outlive the image that logs
 * into it.
 */
#include "qel_cimg.h"

#include <cstdio>  // jpeglib.h uses size_t and FILE without including them

#include <jpeglib.h>
#include <png.h>
#include <cstdio>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Widens one char to one UTF-16 unit without decoding UTF-8, so it fits ASCII text only. Names
// beyond ASCII are written as char16_t literals in the tests that need them.
std::u16string u16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Ties a handle to a scope, so that an ASSERT that leaves the test early still frees the image. It
// passes no log callback; tests that read log lines call qel_cimg_create themselves. It has no
// copy guard: a copy would delete the same handle twice.
struct image_holder {
  qel_cimg_image_t handle;
  explicit image_holder(int w, int h) : handle(qel_cimg_create(w, h, nullptr, nullptr, 0)) {}
  ~image_holder() { qel_cimg_delete(handle); }
};

// A folder of its own for one test, removed with all its content at the end of the scope. This
// lets tests count directory entries to find stray files.
struct temp_dir {
  fs::path path;
  temp_dir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in them; a
    // string literal would not do.
    std::string model = (fs::temp_directory_path() / "qel_cimg_test-XXXXXX").string();
    path = ::mkdtemp(model.data());
  }
  ~temp_dir() { fs::remove_all(path); }
};

// Writes a PNG with the low-level libpng API, so that every colour type and
// depth can be made.
void write_png(const fs::path& path, int width, int height, int colour_type, int depth,
               const std::vector<std::vector<unsigned char>>& rows, const std::vector<png_color>& palette = {},
               const std::vector<unsigned char>& trns = {}) {
  // Rows are given as packed sample bytes, just as libpng takes them: two 1-bit pixels fit in one
  // byte, two 16-bit RGB pixels take 12 bytes with the high byte first. The caller must supply
  // `height` rows of the full row length, because libpng reads that many bytes from the pointer
  // whatever the vector holds.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only; the calling test goes on and then fails at its
  // load.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes them ahead of the
  // pixel data. An empty vector means that the chunk is left out.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct rgba {
  int r, g, b, a;
};

// Reads one pixel by the plane layout. In a 3 x 2 image n is 6, so pixel (2, 1) has index 1 * 3 +
// 2 = 5 and its samples are bytes 5, 11, 17 and 23. There is no bounds check: x and y must lie
// inside a non-empty image, which is why callers assert the size first where a load could have
// gone wrong.
rgba pixel(qel_cimg_image_t image, int x, int y) {
  const qel_cimg_size_t s = qel_cimg_size(image);
  const uint8_t* p = qel_cimg_buffer(image);
  const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
  const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
  return {p[i], p[n + i], p[2 * n + i], p[3 * n + i]};
}

void expect_pixel(qel_cimg_image_t image, int x, int y, rgba want) {
  const rgba got = pixel(image, x, y);
  EXPECT_EQ(got.r, want.r) << x << "," << y;
  EXPECT_EQ(got.g, want.g) << x << "," << y;
  EXPECT_EQ(got.b, want.b) << x << "," << y;
  EXPECT_EQ(got.a, want.a) << x << "," << y;
}

// Writes through the library's own buffer, with the same offsets as pixel(). Values are narrowed
// to 8 bits, so they must be 0 to 255.
void set_pixel(qel_cimg_image_t image, int x, int y, rgba c) {
  const qel_cimg_size_t s = qel_cimg_size(image);
  uint8_t* p = qel_cimg_buffer(image);
  const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
  const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
  p[i] = c.r;
  p[n + i] = c.g;
  p[2 * n + i] = c.b;
  p[3 * n + i] = c.a;
}

TEST(QelCimg, CreateSizes) {
  // clang-format off
  struct { int w, h, code, want_w, want_h; } cases[] = {
      {3, 2, QEL_CIMG_NO_ERROR, 3, 2},
      {0, 0, QEL_CIMG_NO_ERROR, 0, 0},
      {0, 5, QEL_CIMG_NO_ERROR, 0, 5},
      {5, 0, QEL_CIMG_NO_ERROR, 5, 0},
      {-1, 5, QEL_CIMG_INVALID_VALUE, 0, 0},
      {5, -1, QEL_CIMG_INVALID_VALUE, 0, 0},
      {QEL_CIMG_MAX_SIDE + 1, 1, QEL_CIMG_INVALID_VALUE, 0, 0},
      {60000, 60000, QEL_CIMG_INVALID_VALUE, 0, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    image_holder image(c.w, c.h);
    ASSERT_NE(image.handle, nullptr);
    // The refused sizes cover separate limits: 65536 is one above the largest side, while 60000 x
    // 60000 has valid sides but 3,600,000,000 pixels against a limit of 67,108,864. That product
    // also exceeds a signed 32-bit integer, so a check that multiplies in int32_t would not see it
    // properly.
    EXPECT_EQ(qel_cimg_last_error_code_get(image.handle), c.code) << c.w << "x" << c.h;
    const qel_cimg_size_t s = qel_cimg_size(image.handle);
    if (c.code == QEL_CIMG_NO_ERROR) {
      EXPECT_EQ(s.width, c.want_w);
      EXPECT_EQ(s.height, c.want_h);
    } else {
      // One product covers a refused image, since it is 0 as soon as either side is. The valid
      // cases above compare both sides, because 0 x 5 has to keep its 5.
      EXPECT_EQ(s.width * s.height, 0);
    }
  }
}

TEST(QelCimg, NullHandle) {
  EXPECT_EQ(qel_cimg_last_error_code_get(nullptr), QEL_CIMG_IMAGE_NULL);
  // Even without an image the text must be a real pointer, so a caller can print it unchecked.
  EXPECT_NE(qel_cimg_last_error_text_get(nullptr), nullptr);
  EXPECT_EQ(qel_cimg_buffer(nullptr), nullptr);
  EXPECT_EQ(qel_cimg_load(nullptr, u"x.png"), QEL_CIMG_IMAGE_NULL);
  qel_cimg_delete(nullptr);
}

// Each pixel of a 4 x 4 source gets a distinct red value 10 * (y * 4 + x).
void fill_pattern(qel_cimg_image_t image) {
  // Alpha is 255 throughout, which sets a copied pixel apart from the zeroed pixels of a new
  // image. The largest red value in a 4 x 4 image is 10 * 15 = 150, so it still fits in a byte.
  const qel_cimg_size_t s = qel_cimg_size(image);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) set_pixel(image, x, y, {10 * (y * s.width + x), 1, 2, 255});
}

TEST(QelCimg, DrawClipsToBothImages) {
  struct copy_t {
    int dx, dy, sx, sy;
  };  // destination pixel <- source pixel
  // clang-format off
  struct { int sx, sy, w, h, dx, dy; std::vector<copy_t> copied; } cases[] = {
      // whole 2 x 2 corner into the corner
      {0, 0, 2, 2, 0, 0, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}}},
      // source rectangle hanging off the left: only source column 0 comes, one further right
      {-1, 0, 2, 1, 0, 0, {{1, 0, 0, 0}}},
      // destination hanging off the right edge of the 4-wide image
      {0, 0, 3, 1, 3, 0, {{3, 0, 0, 0}}},
      // destination before the top-left corner
      {0, 0, 3, 3, -2, -2, {{0, 0, 2, 2}}},
      // nothing inside
      {5, 5, 2, 2, 0, 0, {}},
      {0, 0, 2, 2, 4, 4, {}},
      {0, 0, -2, 2, 0, 0, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Fresh images for each case: the destination starts with all planes 0, and the count below
    // relies on that.
    image_holder src(4, 4), dst(4, 4);
    fill_pattern(src.handle);
    qel_cimg_draw(dst.handle, src.handle, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    EXPECT_EQ(qel_cimg_last_error_code_get(dst.handle), 0);
    // Counts by alpha and not by red, because source pixel (0, 0) has red 0 and would look like an
    // untouched one. The count catches pixels copied in excess; the loop after it checks that the
    // expected ones came from the right place.
    int changed = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        if (pixel(dst.handle, x, y).a != 0) ++changed;
    EXPECT_EQ(changed, static_cast<int>(c.copied.size())) << c.sx << "," << c.sy << " " << c.dx;
    // For the 3 x 3 rectangle drawn at (-2, -2), only source pixel (2, 2) lands inside, at (0, 0).
    // Its red value is 10 * (2 * 4 + 2) = 100.
    for (const copy_t& k : c.copied) {
      EXPECT_EQ(pixel(dst.handle, k.dx, k.dy).r, 10 * (k.sy * 4 + k.sx)) << k.dx << "," << k.dy;
    }
  }
}

TEST(QelCimg, DrawOntoItselfWithOverlap) {
  image_holder image(4, 1);
  fill_pattern(image.handle);  // red 0, 10, 20, 30
  // Moves pixels 0 to 2 one place to the right within the same row. A plain left-to-right copy
  // would overwrite pixel 1 before reading it and spread the first value, giving 0, 0, 0, 0; the
  // right result is 0, 0, 10, 20.
  qel_cimg_draw(image.handle, image.handle, 0, 0, 3, 1, 1, 0);
  EXPECT_EQ(pixel(image.handle, 0, 0).r, 0);
  EXPECT_EQ(pixel(image.handle, 1, 0).r, 0);
  EXPECT_EQ(pixel(image.handle, 2, 0).r, 10);
  EXPECT_EQ(pixel(image.handle, 3, 0).r, 20);
}

TEST(QelCimg, DrawFromNullSourceIsAnError) {
  image_holder image(2, 2);
  // The destination is valid, so it can hold the error about the missing source.
  qel_cimg_draw(image.handle, nullptr, 0, 0, 1, 1, 0, 0);
  EXPECT_EQ(qel_cimg_last_error_code_get(image.handle), QEL_CIMG_IMAGE_NULL);
}

TEST(QelCimg, PngRoundTrip8Bit) {
  temp_dir dir;
  image_holder image(3, 2);
  set_pixel(image.handle, 0, 0, {255, 0, 0, 255});
  set_pixel(image.handle, 1, 0, {0, 255, 0, 128});
  set_pixel(image.handle, 2, 1, {1, 2, 3, 4});
  // The upper-case extension checks that the file kind is matched without regard to case.
  const std::string path = (dir.path / "a.PNG").string();
  EXPECT_EQ(qel_cimg_save(image.handle, u16(path).c_str()), 0);
  image_holder back(0, 0);
  ASSERT_EQ(qel_cimg_load(back.handle, u16(path).c_str()), 0);
  const qel_cimg_size_t s = qel_cimg_size(back.handle);
  EXPECT_EQ(s.width, 3);
  EXPECT_EQ(s.height, 2);
  expect_pixel(back.handle, 0, 0, {255, 0, 0, 255});
  expect_pixel(back.handle, 1, 0, {0, 255, 0, 128});
  expect_pixel(back.handle, 2, 1, {1, 2, 3, 4});
  // This pixel was never set, so it shows that a fully transparent pixel comes back with alpha 0
  // and is not made opaque.
  expect_pixel(back.handle, 0, 1, {0, 0, 0, 0});
  // no helper file left beside the picture
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(QelCimg, LoadsEveryPngKind) {
  temp_dir dir;
  struct case_t {
    const char* name;
    int colour_type, depth;
    std::vector<std::vector<unsigned char>> rows;
    std::vector<png_color> palette;
    std::vector<unsigned char> trns;
    rgba want0, want1;
  };
  // clang-format off
  const case_t cases[] = {
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, {{0, 200}}, {}, {}, {0, 0, 0, 255}, {200, 200, 200, 255}},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, {{0x40}}, {}, {}, {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 20, 30, 40}}, {}, {}, {10, 10, 10, 20},
       {30, 30, 30, 40}},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, {{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x01, 0x01, 0x7F, 0xFF, 0, 0}},
       {}, {}, {255, 128, 0, 255}, {1, 127, 0, 255}},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16,
       {{0, 0, 0, 0, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {}, {},
       {0, 0, 0, 128}, {255, 255, 255, 255}},
      {"palette_trns", PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, {{255, 0, 0}, {0, 0, 255}}, {0},
       {255, 0, 0, 0}, {0, 0, 255, 255}},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, {{0x12, 0x34, 0xFF, 0xFF}}, {}, {}, {18, 18, 18, 255},
       {255, 255, 255, 255}},
      {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, {{0x80, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x12, 0x34}}, {}, {},
       {128, 128, 128, 0}, {255, 255, 255, 18}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const fs::path path = dir.path / (std::string(c.name) + ".png");
    // Every case is a 2 x 1 picture. In "grey1" the byte 0x40 is binary 01000000, so the pixels
    // are 0 and 1, and 1 scales to 255. In "palette_trns" the transparency list has one entry, so
    // palette entry 0 gets alpha 0 and entry 1, which has none, stays opaque. In "rgb16" the
    // samples 0x8000 and 0x7FFF become 128 and 127.
    write_png(path, 2, 1, c.colour_type, c.depth, c.rows, c.palette, c.trns);
    image_holder image(0, 0);
    EXPECT_EQ(qel_cimg_load(image.handle, u16(path.string()).c_str()), 0) << c.name;
    const qel_cimg_size_t s = qel_cimg_size(image.handle);
    // Fatal on purpose: with a wrong size the pixel reads below could run outside the planes.
    ASSERT_EQ(s.width, 2) << c.name;
    ASSERT_EQ(s.height, 1) << c.name;
    SCOPED_TRACE(c.name);
    expect_pixel(image.handle, 0, 0, c.want0);
    expect_pixel(image.handle, 1, 0, c.want1);
  }
}

// Writes a grey or RGB JPEG of flat colour at best quality.
void write_jpeg(const fs::path& path, int width, int height, int components, const unsigned char* colour) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager has to be attached before jpeg_create_compress, which can already report
  // errors through it. It must live as long as `info`.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  // jpeg_set_defaults derives its settings from the input colour space, so this assignment has to
  // come before it.
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  for (int x = 0; x < width; ++x) std::copy_n(colour, components, row.data() + x * components);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop. The same row buffer
  // serves for all lines since the picture has one colour.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(f);
}

TEST(QelCimg, LoadsJpegByContent) {
  temp_dir dir;
  const unsigned char rgb[3] = {200, 100, 50}, grey[1] = {90};
  write_jpeg(dir.path / "colour.jpg", 8, 4, 3, rgb);
  // The missing extension shows that the kind is found from the content.
  write_jpeg(dir.path / "grey_without_extension", 8, 4, 1, grey);
  image_holder a(0, 0), b(0, 0);
  ASSERT_EQ(qel_cimg_load(a.handle, u16((dir.path / "colour.jpg").string()).c_str()), 0);
  ASSERT_EQ(qel_cimg_load(b.handle, u16((dir.path / "grey_without_extension").string()).c_str()), 0);
  EXPECT_EQ(qel_cimg_size(a.handle).width, 8);
  EXPECT_EQ(qel_cimg_size(a.handle).height, 4);
  const rgba c = pixel(a.handle, 3, 2), g = pixel(b.handle, 3, 2);
  // JPEG is lossy even at quality 100, as the colours are converted and rounded, so the samples
  // are compared with a tolerance. Alpha is not stored in the file; it is filled in by the load
  // and must be exact.
  EXPECT_NEAR(c.r, 200, 3);
  EXPECT_NEAR(c.g, 100, 3);
  EXPECT_NEAR(c.b, 50, 3);
  EXPECT_EQ(c.a, 255);
  EXPECT_NEAR(g.r, 90, 2);
  // Grey is copied into the colour planes, so these are equal whatever rounding the decoder did.
  EXPECT_EQ(g.r, g.b);
  EXPECT_EQ(g.a, 255);
  // cut inside its data: refused, and nothing leaks
  const fs::path cut = dir.path / "cut.jpg";
  fs::copy_file(dir.path / "colour.jpg", cut);
  // Twenty bytes keep only the start marker (2) and the JFIF segment (18), so the file ends before
  // the picture's size is known.
  fs::resize_file(cut, 20);
  image_holder d(1, 1);
  EXPECT_EQ(qel_cimg_load(d.handle, u16(cut.string()).c_str()), QEL_CIMG_IO_ERROR);
}

// A log callback that keeps what it gets.
struct log_lines {
  std::vector<std::pair<int32_t, std::string>> lines;
  // Static, so that it can be passed as a plain function pointer; the object travels in user_data.
  // The text is copied and not kept by pointer, and units beyond ASCII become '?', which is enough
  // for searching the English messages.
  static void callback(void* user_data, int32_t level, const char16_t* text) {
    std::string narrow;
    for (const char16_t* p = text; *p != 0; ++p) narrow += static_cast<char>(*p < 0x80 ? *p : '?');
    static_cast<log_lines*>(user_data)->lines.emplace_back(level, narrow);
  }
  // Looks for a part of the text, because messages can also carry paths that differ from run to
  // run.
  bool has(int32_t level, const std::string& text) const {
    for (const auto& [l, t] : lines)
      if (l == level && t.find(text) != std::string::npos) return true;
    return false;
  }
};

// What the call wrote on standard error.
template <class F>
std::string stderr_of(F&& work) {
  // Runs `work` with file descriptor 2 pointed at a temporary file, so output from the C libraries
  // is caught as well. This first flush sends text still buffered to the real standard error;
  // otherwise it would end up in the capture.
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int kept = ::dup(2);
  ::dup2(::fileno(capture), 2);
  work();
  // Must come before descriptor 2 is restored, or text still buffered would go to the real
  // standard error and be missed.
  std::fflush(stderr);
  ::dup2(kept, 2);
  ::close(kept);
  // The duplicated descriptor shares its file offset with `capture`, so after the writes the
  // offset stands at the end and has to be set back before reading.
  std::rewind(capture);
  std::string text;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
  std::fclose(capture);
  return text;
}

// A JPEG whose data ends early is refused (libjpeg alone would fill the rest
// grey); the decoder's warnings reach the image's log, not standard error.
TEST(QelCimg, JpegEndsEarlyOrWarns) {
  temp_dir dir;
  const unsigned char rgb[3] = {200, 100, 50};
  write_jpeg(dir.path / "colour.jpg", 64, 64, 3, rgb);
  std::FILE* f = std::fopen((dir.path / "colour.jpg").c_str(), "rb");
  std::string bytes;
  int ch = 0;
  while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<char>(ch));
  std::fclose(f);
  // Writes the bytes unchanged. The files made with it are a cut at two thirds of the length and a
  // copy with three stray bytes put before the two-byte end marker FF D9, which is taken off and
  // appended again.
  const auto write = [&](const fs::path& path, const std::string& content) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  };
  // Cut after the headers, inside the picture's data.
  write(dir.path / "cut.jpg", bytes.substr(0, bytes.size() * 2 / 3));
  // Stray bytes before the end marker: a warning, the picture stands.
  write(dir.path / "stray.jpg", bytes.substr(0, bytes.size() - 2) + std::string("\x01\x02\x03") + "\xFF\xD9");

  // Declared before the image is created and alive until after its delete, since the library holds
  // a pointer to it.
  log_lines log;
  qel_cimg_image_t image = qel_cimg_create(2, 2, &log_lines::callback, &log, 0);
  // No error code of the library is -1, so a load that never ran can't pass for a success.
  int32_t code = -1;
  const std::string cut_errors =
      stderr_of([&] { code = qel_cimg_load(image, u16((dir.path / "cut.jpg").string()).c_str()); });
  EXPECT_EQ(code, QEL_CIMG_IO_ERROR);
  // Copied into a string of its own, because the library's pointer is valid only until the next
  // call on the image.
  const std::u16string text = qel_cimg_last_error_text_get(image);
  EXPECT_EQ(text, u"unexpected end of file");
  EXPECT_EQ(qel_cimg_size(image).width, 2);  // the image stays as it was
  EXPECT_EQ(cut_errors, "");

  const std::string stray_errors =
      stderr_of([&] { code = qel_cimg_load(image, u16((dir.path / "stray.jpg").string()).c_str()); });
  EXPECT_EQ(code, QEL_CIMG_NO_ERROR);
  // The same image went from 2 to 64 pixels wide, so a load after a failed one works and a warning
  // does not stop the picture from being taken over.
  EXPECT_EQ(qel_cimg_size(image).width, 64);
  EXPECT_TRUE(log.has(2, "JPEG warning in ")) << log.lines.size();
  EXPECT_EQ(stray_errors, "");
  qel_cimg_delete(image);
}

// A damaged text chunk is a libpng warning: the picture loads, the warning
// reaches the image's log and nothing reaches standard error.
TEST(QelCimg, PngWarningsGoToTheLog) {
  temp_dir dir;
  const fs::path good = dir.path / "good.png";
  // Four rows of 12 bytes: 4 pixels with 3 samples each.
  write_png(good, 4, 4, PNG_COLOR_TYPE_RGB, 8,
            std::vector<std::vector<unsigned char>>(4, std::vector<unsigned char>(12, 7)));
  std::FILE* f = std::fopen(good.c_str(), "rb");
  std::string bytes;
  int ch = 0;
  while ((ch = std::fgetc(f)) != EOF) bytes.push_back(static_cast<char>(ch));
  std::fclose(f);
  // After the signature (8) and IHDR (25): a tEXt chunk with a wrong CRC.
  const std::string chunk("\0\0\0\x05tEXta\0bcd\0\0\0\0", 17);
  const fs::path damaged = dir.path / "damaged.png";
  std::FILE* out = std::fopen(damaged.c_str(), "wb");
  // Offset 33 is 8 + 25, so the chunk goes in right after IHDR, which PNG requires to be first.
  // The chunk is 17 bytes: length (4), type (4), the five data bytes "a", NUL, "bcd", and the
  // checksum (4). Its string is built with an explicit length, because the first byte is already
  // NUL and would end it at once.
  const std::string content = bytes.substr(0, 33) + chunk + bytes.substr(33);
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);

  log_lines log;
  qel_cimg_image_t image = qel_cimg_create(0, 0, &log_lines::callback, &log, 0);
  int32_t code = -1;
  const std::string errors = stderr_of([&] { code = qel_cimg_load(image, u16(damaged.string()).c_str()); });
  EXPECT_EQ(code, QEL_CIMG_NO_ERROR);
  EXPECT_EQ(qel_cimg_size(image).width, 4);
  EXPECT_TRUE(log.has(2, "PNG warning in ")) << log.lines.size();
  EXPECT_EQ(errors, "");
  qel_cimg_delete(image);
}

TEST(QelCimg, LoadFailuresKeepTheImage) {
  temp_dir dir;
  const fs::path text = dir.path / "not_a_picture.png";
  {
    std::FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("hello, world", f);
    std::fclose(f);
  }
  // A PNG cut off inside its pixel data.
  const fs::path cut = dir.path / "cut.png";
  write_png(cut, 64, 64, PNG_COLOR_TYPE_RGB, 8,
            std::vector<std::vector<unsigned char>>(64, std::vector<unsigned char>(192, 7)));
  // The last 40 bytes are the closing IEND chunk (12), the checksum of the pixel data (4) and 24
  // bytes in front of that, so the header stays whole and the failure comes while decoding.
  fs::resize_file(cut, fs::file_size(cut) - 40);
  // A header that names a picture wider than the library takes.
  const fs::path wide = dir.path / "wide.png";
  // One pixel wider than QEL_CIMG_MAX_SIDE. At 1 bit per pixel the row is only 65536 / 8 = 8192
  // bytes, so the file itself is well formed and the size alone is the reason for the refusal.
  write_png(wide, 65536, 1, PNG_COLOR_TYPE_GRAY, 1, {std::vector<unsigned char>(8192, 0)});
  // clang-format off
  struct { fs::path path; int code; } cases[] = {
      {dir.path / "missing.png", QEL_CIMG_IO_ERROR},
      {text, QEL_CIMG_NOT_SUPPORTED},
      {cut, QEL_CIMG_IO_ERROR},
      {wide, QEL_CIMG_INVALID_VALUE},
  };
  // clang-format on
  for (const auto& c : cases) {
    image_holder image(2, 2);
    // A marker value that none of the files contains; finding it again after the load proves that
    // the old planes were kept.
    set_pixel(image.handle, 1, 1, {9, 9, 9, 9});
    EXPECT_EQ(qel_cimg_load(image.handle, u16(c.path.string()).c_str()), c.code) << c.path;
    EXPECT_NE(std::u16string(qel_cimg_last_error_text_get(image.handle)), u"");
    const qel_cimg_size_t s = qel_cimg_size(image.handle);
    EXPECT_EQ(s.width, 2);
    expect_pixel(image.handle, 1, 1, {9, 9, 9, 9});
  }
  // One image takes three failures in a row, which shows that each call replaces the text of the
  // one before.
  image_holder image(0, 0);
  qel_cimg_load(image.handle, u16(wide.string()).c_str());
  // The texts are the cause alone, in one line, without the file's path.
  EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(image.handle)), u"invalid image size 65536 x 1");
  qel_cimg_load(image.handle, u16(cut.string()).c_str());
  EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(image.handle)), u"unexpected end of file");
  qel_cimg_load(image.handle, u16(text.string()).c_str());
  EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(image.handle)), u"not a PNG or JPEG file");
}

TEST(QelCimg, SaveRefusesOtherKindsAndKeepsTheOldFile) {
  temp_dir dir;
  image_holder image(2, 2);
  EXPECT_EQ(qel_cimg_save(image.handle, u16((dir.path / "a.bmp").string()).c_str()), QEL_CIMG_NOT_SUPPORTED);
  // The kind is refused before anything is created on disk.
  EXPECT_FALSE(fs::exists(dir.path / "a.bmp"));
  image_holder empty(0, 0);
  const fs::path old = dir.path / "old.png";
  ASSERT_EQ(qel_cimg_save(image.handle, u16(old.string()).c_str()), 0);
  const auto size = fs::file_size(old);
  // An image without pixels can't be stored, as PNG has no zero width or height. The file saved
  // just before must survive the refusal.
  EXPECT_EQ(qel_cimg_save(empty.handle, u16(old.string()).c_str()), QEL_CIMG_INVALID_VALUE);
  EXPECT_EQ(fs::file_size(old), size);
  // The folder "no" does not exist, so there is no place for the new file.
  EXPECT_EQ(qel_cimg_save(image.handle, u16((dir.path / "no/dir.png").string()).c_str()), QEL_CIMG_IO_ERROR);
}

// A path names a host file by its UTF-8, byte for byte: a surrogate pair and
// U+FFFD name their own files, and a path with an unpaired surrogate, which
// has no UTF-8 form, is refused instead of reaching the file of U+FFFD.
TEST(QelCimg, PathsWithAnUnpairedSurrogateAreRefused) {
  temp_dir dir;
  image_holder image(2, 2);
  const std::u16string folder = u16(dir.path.string()) + u"/";
  const struct {
    std::u16string name;
    std::string bytes;
  } written[] = {{u"\xFFFD.png", "\xEF\xBF\xBD.png"}, {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"}};
  // Each name is saved as UTF-16 and then looked up by its raw UTF-8 bytes, which tests the
  // conversion apart from the library's own load. U+1F600 takes two UTF-16 units and must become
  // one four-byte sequence, not two of three bytes.
  for (const auto& w : written) {
    EXPECT_EQ(qel_cimg_save(image.handle, (folder + w.name).c_str()), 0) << w.bytes;
    EXPECT_TRUE(fs::exists(dir.path / w.bytes)) << w.bytes;
    image_holder back(0, 0);
    EXPECT_EQ(qel_cimg_load(back.handle, (folder + w.name).c_str()), 0) << w.bytes;
    EXPECT_EQ(qel_cimg_size(back.handle).width, 2);
  }
  const std::string refusal =
      "\" cannot name a host file: it holds \\ud800, an unpaired surrogate, which has no "
      "UTF-8 form";
  const std::u16string lone = folder + u"\xD800.png";
  EXPECT_EQ(qel_cimg_save(image.handle, lone.c_str()), QEL_CIMG_INVALID_VALUE);
  EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(image.handle)),
            u16("The file name \"" + dir.path.string() + "/\\ud800.png" + refusal));
  image_holder loaded(1, 1);
  EXPECT_EQ(qel_cimg_load(loaded.handle, lone.c_str()), QEL_CIMG_INVALID_VALUE);
  // Still 1 wide: the path is refused before the image is touched.
  EXPECT_EQ(qel_cimg_size(loaded.handle).width, 1);
  // nothing but the two files
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(QelCimg, ShowLogsWithoutDisplay) {
  struct log_t {
    std::vector<std::u16string> lines;
  } log;
  // The lambda captures nothing, which lets it convert to the C function pointer; the log object
  // comes in through `user`.
  auto callback = [](void* user, int32_t, const char16_t* text) {
    static_cast<log_t*>(user)->lines.emplace_back(text);
  };
  qel_cimg_image_t image = qel_cimg_create(2, 3, callback, &log, 0);
  EXPECT_EQ(qel_cimg_show(image), 0);
  qel_cimg_delete(image);
  // Counted after the delete, so this also shows that creating and deleting an image add no lines
  // of their own.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], u"no display: image of 2 x 3 not shown");
}

// A folder, a FIFO and a device are no files to read: each is refused at
// once with QEL_CIMG_IO_ERROR, a FIFO without waiting for a writer, and the
// image keeps its pixels.
TEST(QelCimg, LoadRefusesWhatIsNoRegularFileAtOnce) {
  temp_dir dir;
  const fs::path folder = dir.path / "adir.png";
  fs::create_directory(folder);
  const fs::path fifo = dir.path / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.path / "link.png";
  // A link to the folder must be followed to find out what it is, yet the message names the link's
  // path, as that is what the caller passed.
  fs::create_symlink(folder, link);
  const struct {
    fs::path path;
    std::string text;
  } cases[] = {
      {folder, "could not open file: " + folder.string() + ": it is a directory, not a regular file"},
      {link, "could not open file: " + link.string() + ": it is a directory, not a regular file"},
      {fifo, "could not open file: " + fifo.string() + ": it is a FIFO, not a regular file"},
      {"/dev/zero", "could not open file: /dev/zero: it is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    image_holder image(2, 2);
    set_pixel(image.handle, 1, 1, {9, 9, 9, 9});
    const std::u16string path = u16(c.path.string());
    // Runs on another thread so that a load stuck on the FIFO fails the test and does not hang it.
    // The image is still used by one thread at a time: this thread leaves it alone until
    // load.get() has returned.
    auto load = std::async(std::launch::async, [&] { return qel_cimg_load(image.handle, path.c_str()); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Not fatal, because leaving here would hang: the destructor of a future from std::async
      // waits for its task. The reader is released first.
      ADD_FAILURE() << c.path << ": the load waits";
      // A writer that comes and goes ends the reader's wait.
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(load.get(), QEL_CIMG_IO_ERROR) << c.path;
    EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(image.handle)), u16(c.text)) << c.path;
    EXPECT_EQ(qel_cimg_size(image.handle).width, 2);
    expect_pixel(image.handle, 1, 1, {9, 9, 9, 9});
  }
}

// The log callback of a call may call the library on the call's own image:
// a delete frees the image when the call ends, and the call answers, and
// leaves as the image's last error, its own outcome, not that of the calls
// made from its callback.
TEST(QelCimg, LogCallbackThatUsesOrDeletesTheImageOfItsCall) {
  temp_dir dir;
  const std::u16string missing = u16((dir.path / "no" / "x.png").string());
  const std::u16string good = u16((dir.path / "x.png").string());
  // Shared between the test and its callback: the test sets the action, and the callback counts
  // the lines and acts on the image.
  struct hook_t {
    qel_cimg_image_t image = nullptr;
    int action = 0;  // 1 delete, 2 a successful show, 3 a failing save
    int lines = 0;
    std::u16string failing;
  };
  auto callback = [](void* user, int32_t, const char16_t*) {
    auto* hook = static_cast<hook_t*>(user);
    // Acts on the first line only. The calls made below log themselves and come back in here, so
    // without this check a show or a failing save would recurse without end.
    if (++hook->lines != 1) return;
    if (hook->action == 1) qel_cimg_delete(hook->image);
    if (hook->action == 2) qel_cimg_show(hook->image);
    if (hook->action == 3) qel_cimg_save(hook->image, hook->failing.c_str());
  };
  const std::string cause = "could not write " + (dir.path / "no" / "x.png").string();
  // Each action runs inside a failing save and inside a succeeding show. A show within the save
  // stores success and must not hide the save's error; a failing save within the show stores an
  // I/O error and must not spoil the show's success.
  for (int action = 1; action <= 3; ++action) {
    hook_t hook;
    hook.action = action;
    hook.failing = missing;
    // A failing save logs its error: the callback runs in the save.
    hook.image = qel_cimg_create(4, 4, callback, &hook, 0);
    EXPECT_EQ(qel_cimg_save(hook.image, missing.c_str()), QEL_CIMG_IO_ERROR) << action;
    // After action 1 the image was freed when the save ended, so the handle must not be used or
    // deleted again.
    if (action != 1) {
      EXPECT_EQ(qel_cimg_last_error_code_get(hook.image), QEL_CIMG_IO_ERROR) << action;
      // Only the beginning is compared, which leaves out any text that follows the path.
      EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(hook.image)).substr(0, cause.size()), u16(cause));
      qel_cimg_delete(hook.image);
    }
    // A show logs always.
    hook = hook_t{};
    hook.action = action;
    hook.failing = missing;
    hook.image = qel_cimg_create(4, 4, callback, &hook, 0);
    EXPECT_EQ(qel_cimg_show(hook.image), QEL_CIMG_NO_ERROR) << action;
    if (action != 1) {
      EXPECT_EQ(qel_cimg_last_error_code_get(hook.image), QEL_CIMG_NO_ERROR) << action;
      EXPECT_EQ(std::u16string(qel_cimg_last_error_text_get(hook.image)), u"") << action;
      // A real save after the nested calls shows that the image is still usable. The callback has
      // had its first line by now and does nothing more.
      EXPECT_EQ(qel_cimg_save(hook.image, good.c_str()), QEL_CIMG_NO_ERROR);
      qel_cimg_delete(hook.image);
    }
  }
}

}  // namespace
