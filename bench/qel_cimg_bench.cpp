// Loading an 800 x 480 PNG into a qel_cimg image (the library under
// kiv_handler's PNG and JPEG files): a photo-like picture with alpha and the
// same picture without it, written by the library itself.

#include "qel_cimg.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Smooth colour waves with a little noise, as a photo has; alpha 255 or a
// gradient.
std::string WritePicture(bool alpha)
{
    qel_cimg_image_t image = qel_cimg_create(kWidth, kHeight, nullptr, nullptr, 0);
    std::uint8_t* planes = qel_cimg_buffer(image);
    const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight;
    unsigned seed = 7;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            const auto wave = [&](double fx, double fy, double phase) {
                const double v = 127.5 + 120 * std::sin(x * fx + y * fy + phase) + noise;
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            planes[i] = wave(0.011, 0.007, 0);
            planes[n + i] = wave(0.005, 0.013, 1);
            planes[2 * n + i] = wave(0.009, -0.004, 2);
            planes[3 * n + i] = alpha ? static_cast<std::uint8_t>(x * 255 / (kWidth - 1)) : 255;
        }
    }
    char name[] = "/tmp/qel_cimg_bench-XXXXXX.png";
    const int fd = ::mkstemps(name, 4);
    if (fd < 0) std::abort();
    ::close(fd);
    if (qel_cimg_save(image, Wide(name).c_str()) != 0) std::abort();
    qel_cimg_delete(image);
    return name;
}

void BM_LoadPng(benchmark::State& state, bool alpha)
{
    const std::string path = WritePicture(alpha);
    const std::u16string wide = Wide(path);
    qel_cimg_image_t image = qel_cimg_create(0, 0, nullptr, nullptr, 0);
    for (auto _ : state) {
        if (qel_cimg_load(image, wide.c_str()) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(qel_cimg_buffer(image));
    }
    qel_cimg_delete(image);
    std::remove(path.c_str());
}

} // namespace

BENCHMARK_CAPTURE(BM_LoadPng, photo_rgb, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadPng, photo_rgba, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
