// Run-length coding of 800 x 480 16-bit frames as "rle encode" and "rle
// decode" do it, beside memcpy of the same bytes and zlib's deflate at level
// 1 (what gzip -1 runs); and stream containers of 1000 items, to show the
// cost that grows with the square of the count: "stream container add"
// copies the whole container and reads its tables on every call, and a
// listing walks the table chain from the first table for every index.

#include "archive/StreamContainer.h"
#include "base/Stream.h"
#include "image/RleCoder.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

constexpr std::size_t kWidth = 800, kHeight = 480, kFrameBytes = kWidth * kHeight * 2;
constexpr std::uint32_t kIndicator = 0xF81F; // magenta, rare on a pad screen

// A pad screen: a background gradient in bands of 8 lines, a light panel and
// a text-like pattern of short strokes.
std::vector<std::uint8_t> ScreenFrame()
{
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x) {
            std::uint16_t pixel = static_cast<std::uint16_t>(((y / 8) & 31) << 11 | 0x0210);
            if (x > 40 && x < 380 && y > 300 && y < 440) pixel = 0xFFFF;
            if (y > 100 && y < 140 && x > 60 && x < 740 && ((x / 3 + y / 5) % 7) < 2) pixel = 0x0000;
            frame[2 * (y * kWidth + x)] = static_cast<std::uint8_t>(pixel);
            frame[2 * (y * kWidth + x) + 1] = static_cast<std::uint8_t>(pixel >> 8);
        }
    return frame;
}

// The worst case: every unit equals the indicator, so each one is coded as
// a run of its own unless runs join them.
std::vector<std::uint8_t> IndicatorFrame(bool alternate)
{
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
        const std::uint16_t pixel = alternate && (i & 1) ? 0x0001 : kIndicator;
        frame[2 * i] = static_cast<std::uint8_t>(pixel);
        frame[2 * i + 1] = static_cast<std::uint8_t>(pixel >> 8);
    }
    return frame;
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& frame)
{
    TSmartPointer<TStream> target(new TMemoryStream());
    {
        RleCoder::TRleEncoder encoder(target, 16, 8, kIndicator);
        TMemoryStream source(frame);
        encoder.CopyFrom(source, source.Size());
        encoder.Flush();
    }
    return static_cast<TMemoryStream&>(*target).Bytes();
}

const std::vector<std::uint8_t>& Frame(int kind)
{
    static const std::vector<std::uint8_t> frames[] = {ScreenFrame(), IndicatorFrame(false), IndicatorFrame(true)};
    return frames[kind];
}

const char* const kKinds[] = {"screen", "all indicator", "indicator and other"};

void Label(benchmark::State& state, int kind, std::size_t outBytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
    state.SetLabel(std::string(kKinds[kind]) + ", " + std::to_string(outBytes) + " bytes out");
}

void BM_RleEncode(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::size_t out = 0;
    for (auto _ : state)
        out = Encode(Frame(kind)).size();
    Label(state, kind, out);
}

void BM_RleDecode(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> coded = Encode(Frame(kind));
    std::size_t out = 0;
    for (auto _ : state) {
        TSmartPointer<TStream> target(new TMemoryStream());
        RleCoder::TRleDecoder decoder(target, 16, 8, kIndicator);
        TMemoryStream source(coded);
        decoder.CopyFrom(source, source.Size());
        decoder.Finish();
        out = static_cast<std::size_t>(target->Size());
    }
    if (out != kFrameBytes) state.SkipWithError("decoded size differs");
    Label(state, kind, out);
}

void BM_Memcpy(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), Frame(kind).data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    Label(state, kind, kFrameBytes);
}

void BM_Deflate1(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::vector<Bytef> out(compressBound(kFrameBytes));
    uLongf size = 0;
    for (auto _ : state) {
        size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, Frame(kind).data(), kFrameBytes, 1);
    }
    Label(state, kind, size);
}

void BM_Inflate(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    std::vector<Bytef> coded(compressBound(kFrameBytes));
    uLongf codedSize = static_cast<uLongf>(coded.size());
    compress2(coded.data(), &codedSize, Frame(kind).data(), kFrameBytes, 1);
    std::vector<Bytef> out(kFrameBytes);
    for (auto _ : state) {
        uLongf size = kFrameBytes;
        uncompress(out.data(), &size, coded.data(), codedSize);
    }
    Label(state, kind, kFrameBytes);
}

BENCHMARK(BM_RleEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate1)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- stream containers ----

constexpr int kItems = 1000;

TSmartPointer<TStream> Item(int i)
{
    return TSmartPointer<TStream>(new TMemoryStream(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i))));
}

std::u16string Name(int i)
{
    const std::string text = "item" + std::to_string(i);
    return std::u16string(text.begin(), text.end());
}

// One container object takes all adds: each add writes its header and data
// once.
void BM_ContainerAddsToOneContainer(benchmark::State& state)
{
    for (auto _ : state) {
        TSmartPointer<TStream> stream(new TMemoryStream());
        TStreamContainer container(stream);
        for (int i = 0; i < kItems; ++i)
            container.Add(Name(i), 0, Item(i));
        benchmark::DoNotOptimize(stream->Size());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// What "stream container $container add $name $data" does for each of the
// 1000 adds: copy the container, read its tables, add.
void BM_ContainerAddsAsTheCommand(benchmark::State& state)
{
    for (auto _ : state) {
        TSmartPointer<TStream> current(new TMemoryStream());
        for (int i = 0; i < kItems; ++i) {
            TSmartPointer<TStream> copy(new TMemoryStream());
            TStreamContainer container(copy);
            if (current->Size() > 0) {
                copy->CopyFrom(*current, 0);
                container.Initiallize();
            }
            container.Add(Name(i), 0, Item(i));
            current = copy;
        }
        benchmark::DoNotOptimize(current->Size());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// A listing of 1000 items: every index walks the chain from the first table.
void BM_ContainerListing(benchmark::State& state)
{
    TSmartPointer<TStream> stream(new TMemoryStream());
    {
        TStreamContainer container(stream);
        for (int i = 0; i < kItems; ++i)
            container.Add(Name(i), 0, Item(i));
    }
    for (auto _ : state) {
        TStreamContainer container(stream);
        container.Initiallize();
        TStreamContainer::TStreamContainerItem item;
        std::uint32_t count = 0;
        while (container.FindContainerItem(count, item))
            ++count;
        if (count != kItems) state.SkipWithError("wrong item count");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_ContainerAddsToOneContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerAddsAsTheCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerListing)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
