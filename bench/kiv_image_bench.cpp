// 800 x 480 PNG -> 16-bit run-length coded pad image, and back to PNG: the
// conversion a host runs before it sends a picture to the pad. Beside it the
// same PNG opened through a kiv overlay as a transparent KT_16BPP_BGR565
// legacy image, the search for a colour the picture does not use included.
// bench/kiv_image.sh runs this on the pictures named in KIV_BENCH_PNGS
// (separated by ':') and times ImageMagick's convert to RGB565 on the same
// files; without that variable the bench draws a picture of its own. The
// overlay, which needs pictures with alpha, runs on those named in
// KIV_OVERLAY_BENCH_PNGS, or on a drawn one when neither variable is set.

#include "archive/FileSystemArchive.h"
#include "archive/OverlayArchive.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "image/KivFormat.h"
#include "image/KivHelper.h"
#include "image/KivReader.h"
#include "image/KivWriter.h"
#include "image/RasterImage.h"
#include "image/RleCoder.h"
#include "image/StandardImage.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

// A pad screen: a vertical gradient with a few flat panels; with a clear
// panel, the white one is fully transparent.
std::vector<std::uint8_t> DrawnPng(bool clearPanel = false)
{
    TRasterImage image(800, 480, clearPanel);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 800; ++x) {
            TKivColor c = MakeKivColor(static_cast<std::uint8_t>(20 + y / 4), static_cast<std::uint8_t>(40 + y / 3),
                                       static_cast<std::uint8_t>(120 + y / 5), 255);
            if (x > 40 && x < 380 && y > 300 && y < 440) c = MakeKivColor(255, 255, 255, clearPanel ? 0 : 255);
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
    image.LoadPng(in);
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
    for (auto _ : state)
        benchmark::DoNotOptimize(PadImageToPng(PngToPadImage(png)).data());
}

// The PNG written into a folder of its own, opened through a kiv overlay
// over that folder: read, decode, find an unused colour, encode.
void BM_KivOverlay16BppBgr565Transparent(benchmark::State& state, std::vector<std::uint8_t> png)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kiv_overlay_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    {
        const TLoggerPtr logger = MakeSmart<TSilentLogger>();
        TFileSystemArchive client(logger, Utf8ToUtf16(dir.string()));
        TKivArchive overlay(logger, true, KT_16BPP_BGR565, true, &client);
        std::int64_t size = 0;
        for (auto _ : state) {
            const TSmartPointer<TStream> kiv = overlay.OpenItem(u"picture.png", omRead);
            size = kiv->GetSize();
            benchmark::DoNotOptimize(size);
        }
        state.counters["kiv_bytes"] = static_cast<double>(size);
    }
    std::filesystem::remove_all(dir);
}

// The files named in a ':'-separated list, by their base names.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> PngFiles(const std::string& all)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find(':', start), all.size());
        const std::string path = all.substr(start, end - start);
        if (!path.empty()) {
            TMemoryStream file;
            file.LoadFromFile(Utf8ToUtf16(path));
            const std::size_t slash = path.find_last_of('/');
            files.emplace_back(slash == std::string::npos ? path : path.substr(slash + 1), file.Bytes());
        }
        start = end + 1;
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> overlayInputs;
    const char* list = std::getenv("KIV_BENCH_PNGS");
    const char* overlayList = std::getenv("KIV_OVERLAY_BENCH_PNGS");
    if (list && *list) {
        inputs = PngFiles(list);
    } else {
        inputs.emplace_back("drawn", DrawnPng());
    }
    if (overlayList && *overlayList) {
        overlayInputs = PngFiles(overlayList);
    } else if (!list || !*list) {
        overlayInputs.emplace_back("drawn-clear", DrawnPng(true));
    }
    for (const auto& [name, png] : inputs) {
        benchmark::RegisterBenchmark(("PngToRlePadImage/" + name).c_str(), BM_PngToRlePadImage, png)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RlePadImageToPng/" + name).c_str(), BM_RlePadImageToPng, png)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RoundTrip/" + name).c_str(), BM_RoundTrip, png)->Unit(benchmark::kMillisecond);
    }
    for (const auto& [name, png] : overlayInputs) {
        benchmark::RegisterBenchmark(("KivOverlay16BppBgr565Transparent/" + name).c_str(),
                                     BM_KivOverlay16BppBgr565Transparent, png)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
