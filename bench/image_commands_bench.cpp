// The image commands' chain on one picture: "image parse png" -> "image $s
// rotate 90" -> "image $s data encode 16BPPBGR565" and "image $s generate
// png", each step through the persisted image the commands hand on, at
// 800 x 480 and 4096 x 4096. bench/image_commands.sh runs it on pictures
// named in IMAGE_BENCH_PNGS (separated by ':') beside ImageMagick's time per
// picture for the same chain (rotate 90, an RGB565 bitmap and a PNG64 at
// -quality 15); without that variable it draws its own.

#include "base/Stream.h"
#include "base/Text.h"
#include "image/KivFormat.h"
#include "image/RasterImage.h"
#include "image/StandardImage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

std::vector<std::uint8_t> DrawnPng(int width, int height)
{
    TRasterImage image(width, height, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.SetPixel(x, y,
                           MakeKivColor(static_cast<std::uint8_t>(x * 255 / width),
                                        static_cast<std::uint8_t>(y * 255 / height),
                                        static_cast<std::uint8_t>((x ^ y) & 0xFF), 255));
        }
    }
    TMemoryStream png;
    image.SavePng(png);
    return png.Bytes();
}

struct TChainResult {
    std::size_t pixelBytes = 0;
    std::size_t pngBytes = 0;
};

// The steps as the commands take them: a command that makes an image hands
// its pixel memory on as the persisted image, one that reads an image
// restores it from the persisted image, and "generate png" writes the PNG
// from the persisted image a row at a time.
TChainResult Chain(const std::vector<std::uint8_t>& png)
{
    // image parse "png"
    auto source = MakeSmart<TMemoryStream>(png);
    TStandardImage parsed;
    parsed.Load(u"png", source);
    const TSmartPointer<TMemoryStream> a = parsed.TakePersisted();
    // image $a rotate 90
    a->SetPosition(0);
    TStandardImage turned(*a);
    turned.Rotate(90);
    const TSmartPointer<TMemoryStream> b = turned.TakePersisted();
    // image $b data encode "16BPPBGR565"
    b->SetPosition(0);
    TMemoryStream pixels;
    TStandardImage(*b).ExportData(pixels, CF_16BPPBGR565);
    // image $b generate png
    b->SetPosition(0);
    TMemoryStream out;
    TStandardImage::ExportPersistedAsPng(*b, out);
    return {static_cast<std::size_t>(pixels.Size()), static_cast<std::size_t>(out.Size())};
}

void BM_ParseRotateEncodeGenerate(benchmark::State& state, std::vector<std::uint8_t> png)
{
    TChainResult result;
    for (auto _ : state) {
        result = Chain(png);
        benchmark::DoNotOptimize(result);
    }
    state.counters["png_in_bytes"] = static_cast<double>(png.size());
    state.counters["png_out_bytes"] = static_cast<double>(result.pngBytes);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
    if (const char* list = std::getenv("IMAGE_BENCH_PNGS"); list && *list) {
        std::string all = list;
        std::size_t start = 0;
        while (start <= all.size()) {
            const std::size_t end = std::min(all.find(':', start), all.size());
            const std::string path = all.substr(start, end - start);
            if (!path.empty()) {
                TMemoryStream file;
                file.LoadFromFile(Utf8ToUtf16(path));
                const std::size_t slash = path.find_last_of('/');
                inputs.emplace_back(slash == std::string::npos ? path : path.substr(slash + 1), file.Bytes());
            }
            start = end + 1;
        }
    } else {
        inputs.emplace_back("800x480", DrawnPng(800, 480));
        inputs.emplace_back("4096x4096", DrawnPng(4096, 4096));
    }
    for (const auto& [name, png] : inputs) {
        benchmark::RegisterBenchmark(("ParseRotateEncodeGenerate/" + name).c_str(), BM_ParseRotateEncodeGenerate, png)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
