// Throughput of the serial link's byte stuffing and of the frame builder,
// against a plain memcpy of the same bytes. Two inputs: random bytes (where
// the token pair $AA $55 is rare, so the output is barely longer) and the
// worst case, nothing but $AA $55 pairs (every pair grows by an escape
// byte). Throughput counts input bytes: the data bytes for stuffing, the
// stuffed bytes for parsing and receiving. The codec copies runs without $AA
// in one piece, so random data should come within a few times of memcpy; the
// worst case walks its state machine byte by byte and should still stay
// hundreds of times above any serial line rate.

#include "base/Logger.h"
#include "padcom/SspBuilder.h"
#include "padcom/TokenProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kestrun;

namespace {

constexpr std::size_t kSize = 1u << 20;

enum TInput { kRandom = 0, kWorstCase = 1 };

const TBytes& Data(int input)
{
    static const TBytes random = [] {
        TBytes d(kSize);
        std::mt19937 rng(42);
        for (auto& b : d)
            b = static_cast<std::uint8_t>(rng());
        return d;
    }();
    static const TBytes worst = [] {
        TBytes d(kSize);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = i % 2 ? 0x55 : 0xAA;
        return d;
    }();
    return input == kRandom ? random : worst;
}

TBytes Stuffed(int input)
{
    const TBytes& data = Data(input);
    TTokenGenerator g;
    TBytes out(data.size() * 2);
    std::uint32_t read = 0;
    out.resize(g.Generate(data.data(), static_cast<std::uint32_t>(data.size()), out.data(),
                          static_cast<std::uint32_t>(out.size()), read));
    return out;
}

const char* InputName(int input)
{
    return input == kRandom ? "random" : "worst $AA $55";
}

void BM_Memcpy(benchmark::State& state)
{
    const TBytes& data = Data(static_cast<int>(state.range(0)));
    TBytes out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

void BM_Stuff(benchmark::State& state)
{
    const TBytes& data = Data(static_cast<int>(state.range(0)));
    TBytes out(data.size() * 2);
    for (auto _ : state) {
        TTokenGenerator g;
        std::uint32_t read = 0;
        const std::uint32_t n = g.Generate(data.data(), static_cast<std::uint32_t>(data.size()), out.data(),
                                           static_cast<std::uint32_t>(out.size()), read);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

void BM_Parse(benchmark::State& state)
{
    const TBytes wire = Stuffed(static_cast<int>(state.range(0)));
    TBytes out(wire.size() + 2);
    for (auto _ : state) {
        TTokenParser p;
        std::uint32_t read = 0, written = 0;
        const std::uint32_t action = p.Parse(wire.data(), static_cast<std::uint32_t>(wire.size()), read, out.data(),
                                             static_cast<std::uint32_t>(out.size()), written);
        benchmark::DoNotOptimize(action);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

// Whole frames: a stream of 64 KiB messages framed by the builder and fed
// back through HandleBytes in 4 KiB chunks, as a serial port delivers them.
std::vector<TSspMessage> Messages(int input)
{
    const TBytes& data = Data(input);
    std::vector<TSspMessage> messages;
    for (std::size_t at = 0; at < data.size(); at += 65536) {
        TSspMessage m;
        m.InitialiseSspMessage(65536, 1);
        std::memcpy(m.Payload.data(), data.data() + at, 65536);
        messages.push_back(std::move(m));
    }
    return messages;
}

void BM_FrameBuild(benchmark::State& state)
{
    const auto messages = Messages(static_cast<int>(state.range(0)));
    TSspBuilder builder(nullptr, u"", MakeSmart<TSilentLogger>());
    for (auto _ : state)
        for (const TSspMessage& m : messages)
            benchmark::DoNotOptimize(builder.GenerateMessageBytes(m));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

void BM_FrameReceive(benchmark::State& state)
{
    const auto messages = Messages(static_cast<int>(state.range(0)));
    TSspBuilder sender(nullptr, u"", MakeSmart<TSilentLogger>());
    TBytes wire;
    for (const TSspMessage& m : messages) {
        const TBytes f = sender.GenerateMessageBytes(m);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    TSspBuilder receiver(nullptr, u"", MakeSmart<TSilentLogger>());
    std::size_t received = 0;
    receiver.SetOnMessageReceived([&](const TSspMessage&) { ++received; });
    for (auto _ : state) {
        for (std::size_t at = 0; at < wire.size(); at += 4096)
            receiver.HandleBytes(TByteView(wire).subspan(at, std::min<std::size_t>(4096, wire.size() - at)));
    }
    if (received != state.iterations() * messages.size()) state.SkipWithError("messages lost");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(kRandom)->Arg(kWorstCase);
BENCHMARK(BM_Stuff)->Arg(kRandom)->Arg(kWorstCase);
BENCHMARK(BM_Parse)->Arg(kRandom)->Arg(kWorstCase);
BENCHMARK(BM_FrameBuild)->Arg(kRandom)->Arg(kWorstCase);
BENCHMARK(BM_FrameReceive)->Arg(kRandom)->Arg(kWorstCase);

BENCHMARK_MAIN();
