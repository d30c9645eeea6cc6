// 800 x 480 PNG -> 16-bit run-length coded pad image, and back to PNG: the
// conversion a host runs before it sends a picture to the pad.
// bench/kiv_image.sh runs this on the pictures named in KIV_BENCH_PNGS
// (separated by ':') and times ImageMagick's convert to RGB565 on the same
// files; without that variable the bench draws a picture of its own.

#include "image/KivFormat.h"
#include "image/KivHelper.h"
#include "image/KivReader.h"
#include "image/KivWriter.h"
#include "image/RasterImage.h"
#include "image/RleCoder.h"
#include "image/StandardImage.h"
#include "tools/Stream.h"
#include "tools/Text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

// A pad screen: a vertical gradient with a few flat panels.
std::vector<std::uint8_t> DrawnPng()
{
    TRasterImage image(800, 480, false);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 800; ++x) {
            TKivColor c = MakeKivColor(static_cast<std::uint8_t>(20 + y / 4), static_cast<std::uint8_t>(40 + y / 3),
                                       static_cast<std::uint8_t>(120 + y / 5), 255);
            if (x > 40 && x < 380 && y > 300 && y < 440) c = MakeKivColor(255, 255, 255, 255);
            if ((x - 600) * (x - 600) + (y - 200) * (y - 200) < 80 * 80) c = MakeKivColor(255, 165, 0, 255);
            image.SetPixel(x, y, c);
        }
    }
    TMemoryStream png;
    image.SavePng(png);
    return png.Bytes();
}

// PNG bytes -> pad image bytes (image header, RLE data header, coded pixels).
std::vector<std::uint8_t> PngToPadImage(const std::vector<std::uint8_t>& png)
{
    TMemoryStream in(png);
    TStandardImage image;
    image.Load(TRasterImage::LoadPng(in));
    TMemoryStream pixels;
    image.ExportData(pixels, CF_16BPPBGR565);

    auto coded = MakeSmart<TMemoryStream>();
    {
        RleCoder::TRleEncoder encoder(coded, 16, 16, 0xAFFE);
        encoder.Write(pixels.Memory(), static_cast<std::size_t>(pixels.Size()));
    }
    auto block = MakeSmart<TKivHeaderNode>(0);
    block->Bytes() = coded->Bytes();
    block->SetIsRawData(true);
    auto data = MakeSmart<TGenericKivHeaderNode<TKivDataHeaderRle>>();
    auto rle = TKivDataHeaderRle::New();
    rle.u32DataSize = block->Size();
    rle.u8DataBitCount = 16;
    rle.u8CounterBitCount = 16;
    rle.u32RleIndicator = 0xAFFE;
    data->SetHeader(rle);
    data->Links().push_back(block);
    auto header = MakeSmart<TGenericKivHeaderNode<TKivImageHeader16BppBgr565>>();
    auto h = TKivImageHeader16BppBgr565::New();
    h.u32Width = static_cast<std::uint32_t>(image.Size().cx);
    h.u32Height = static_cast<std::uint32_t>(image.Size().cy);
    header->SetHeader(h);
    header->Links().push_back(data);

    auto out = MakeSmart<TMemoryStream>();
    TKivWriter().Write(out, header);
    return out->Bytes();
}

std::vector<std::uint8_t> PadImageToPng(const std::vector<std::uint8_t>& kiv)
{
    auto in = MakeSmart<TMemoryStream>(kiv);
    TKivHeaderNodeSP root;
    TKivReader().Read(in, root);
    TStandardImage image;
    image.Load(root);
    TMemoryStream png;
    image.ExportAsPng(png);
    return png.Bytes();
}

void BM_PngToRlePadImage(benchmark::State& state, std::vector<std::uint8_t> png)
{
    std::size_t size = 0;
    for (auto _ : state) {
        const auto kiv = PngToPadImage(png);
        size = kiv.size();
        benchmark::DoNotOptimize(kiv.data());
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
    state.counters["kiv_bytes"] = static_cast<double>(size);
}

void BM_RlePadImageToPng(benchmark::State& state, std::vector<std::uint8_t> png)
{
    const auto kiv = PngToPadImage(png);
    std::size_t size = 0;
    for (auto _ : state) {
        const auto back = PadImageToPng(kiv);
        size = back.size();
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_RoundTrip(benchmark::State& state, std::vector<std::uint8_t> png)
{
    for (auto _ : state) benchmark::DoNotOptimize(PadImageToPng(PngToPadImage(png)).data());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
    if (const char* list = std::getenv("KIV_BENCH_PNGS"); list && *list) {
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
        inputs.emplace_back("drawn", DrawnPng());
    }
    for (const auto& [name, png] : inputs) {
        benchmark::RegisterBenchmark(("PngToRlePadImage/" + name).c_str(), BM_PngToRlePadImage, png)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RlePadImageToPng/" + name).c_str(), BM_RlePadImageToPng, png)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RoundTrip/" + name).c_str(), BM_RoundTrip, png)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
