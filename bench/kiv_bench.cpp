// Saving and loading an 800 x 480 picture as ".kiv" (run-length coded BGR565)
// against libpng encoding and decoding the same pixels as RGBA PNG.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/kiv/handler/reader.h"
#include "qel/kiv/handler/writer.h"

namespace {

using namespace qel::kiv;

// Measures time and encoded size for one generated picture in two formats, so the results can be
// set side by side. The same deterministic pixels feed both paths: a handler image that is written
// to and read from string streams, and an RGBA byte array for libpng's simplified API. The loading
// benchmarks encode their input once before the timed loop, and the saving ones make one extra
// encode after it to report the byte count.
constexpr int width = 800, height = 480;

// A pad-like picture: flat areas, a gradient band and some text-like noise.
std::vector<kiv_colour_t> picture()
{
    std::vector<kiv_colour_t> pixels(width * height);
    // Starting from the same seed on each call makes every picture identical, which the comparison
    // between the formats depends on.
    unsigned seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t r = 255, g = 255, b = 255;
            if (y > 40 && y < 80) {
                // Integer division runs red from 0 at the left edge through 127 at x = 400 to 254
                // at x = 799.
                r = static_cast<uint8_t>(x * 255 / width);
                g = 64;
                b = 128;
            }
            if (y > 200 && y < 260 && x > 100 && x < 700) {
                // Unsigned arithmetic wraps by definition, so the sequence is repeatable. The test
                // uses the upper 16 bits because the low bits of such a generator repeat quickly.
                // About one pixel in five turns black; the first step gives 16838, whose remainder
                // is 3, so that pixel stays white.
                seed = seed * 1103515245 + 12345;
                if ((seed >> 16) % 5 == 0) r = g = b = 0;
            }
            pixels[y * width + x] = handler::make_colour(255, r, g, b);
        }
    }
    return pixels;
}

// The handler is declared first, so it exists before the constructor body asks it for the image.
// Choosing the 565 type means 768000 bytes of pixels before run-length coding, against 1536000 for
// the RGBA input of the PNG side.
struct setup_t {
    handler::handler_t handler;
    handler::image_t* image;
    setup_t()
    {
        const auto pixels = picture();
        image = handler.image_create(width, height, pixels.data());
        image->raw_format()->image_type(format::header::_16bpp_bgr565);
    }
};

// The string serves as a byte buffer and may hold zero bytes, so its length must come from size().
std::string save_kiv(handler::image_t& image, handler::handler_t& handler)
{
    std::ostringstream out;
    format::writer_t(&handler.logger()).write(out, image);
    return out.str();
}

void BM_kiv_save(benchmark::State& state)
{
    setup_t s;
    s.handler.logger().minimum = qel::tools::log::ERROR;
    for (auto _ : state) {
        s.image->raw_format()->delete_image(); // every save reduces the pixels anew, as after a change
        benchmark::DoNotOptimize(save_kiv(*s.image, s.handler));
    }
    state.counters["bytes"] = static_cast<double>(save_kiv(*s.image, s.handler).size());
}

void BM_kiv_load(benchmark::State& state)
{
    setup_t s;
    s.handler.logger().minimum = qel::tools::log::ERROR;
    const std::string bytes = save_kiv(*s.image, s.handler);
    for (auto _ : state) {
        // Each pass reads into a new, empty image and deletes it through the handler that made it,
        // so images do not pile up over the iterations. Both steps are part of the measured time,
        // as is copying the bytes into the input stream.
        handler::image_t* target = s.handler.image_create(nullptr);
        std::istringstream in(bytes);
        format::reader_t(&s.handler).read(in, *target);
        s.handler.image_delete(target);
    }
}

std::vector<uint8_t> rgba_pixels()
{
    const auto pixels = picture();
    std::vector<uint8_t> rgba(4 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Copying by field name fixes the order as R, G, B, A whatever the layout of the colour
        // struct; pixel 1 fills bytes 4 to 7.
        rgba[4 * i] = pixels[i].r;
        rgba[4 * i + 1] = pixels[i].g;
        rgba[4 * i + 2] = pixels[i].b;
        rgba[4 * i + 3] = pixels[i].a;
    }
    return rgba;
}

std::vector<uint8_t> png_encode(const std::vector<uint8_t>& rgba)
{
    png_image image;
    // The simplified API expects a zeroed structure with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A null buffer makes this call report the needed size only. The second call writes the data
    // and updates the size, to which the vector is then cut. A row stride of 0 means tightly
    // packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

void BM_png_encode(benchmark::State& state)
{
    const auto rgba = rgba_pixels();
    for (auto _ : state)
        benchmark::DoNotOptimize(png_encode(rgba));
    state.counters["bytes"] = static_cast<double>(png_encode(rgba).size());
}

void BM_png_decode(benchmark::State& state)
{
    const auto png = png_encode(rgba_pixels());
    std::vector<uint8_t> rgba(4 * width * height);
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        // Beginning the read fills in the format found in the PNG, so the wanted one must be set
        // after it and before the finishing call, which converts to it. The output buffer is sized
        // from the constants above and must match the picture's dimensions.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
        benchmark::DoNotOptimize(rgba.data());
    }
}

BENCHMARK(BM_kiv_save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kiv_load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png_decode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
