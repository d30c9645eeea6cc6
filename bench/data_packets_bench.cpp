// The work the data-reception handlers do for every packet the pad sends on
// its own, on one thread: the data checker counting a packet (a mutex and a
// few compares), the bio-data dump formatting its line, and the whole
// bio-data handler writing that line to a logger that keeps nothing. A pad
// sends a few hundred to a few thousand packets a second, so each should
// stay far below a millisecond: the checker in tens of nanoseconds, the
// dump in about a microsecond.

#include "base/Logger.h"
#include "pad_commands/DataChecker.h"
#include "pad_commands/PacketDump.h"
#include "pad_commands/PadSetFields.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace kestrun;

namespace {

// 64-byte pen packets with both samples, their stamps counting up.
std::vector<std::vector<std::uint8_t>> Packets()
{
    std::vector<std::vector<std::uint8_t>> packets(256, std::vector<std::uint8_t>(64, 0));
    for (std::size_t k = 0; k < packets.size(); ++k) {
        auto& p = packets[k];
        p[0] = 2;
        p[1] = static_cast<std::uint8_t>(k);
        p[2] = static_cast<std::uint8_t>(k);
        p[4] = static_cast<std::uint8_t>(1000 + k), p[5] = static_cast<std::uint8_t>((1000 + k) >> 8);
        p[6] = static_cast<std::uint8_t>(2000 + k), p[7] = static_cast<std::uint8_t>((2000 + k) >> 8);
        p[8] = static_cast<std::uint8_t>(100 + k % 100);
        p[61] = 6;
    }
    return packets;
}

void CheckerPerPacket(benchmark::State& state)
{
    const auto packets = Packets();
    TDataChecker checker;
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& p = packets[k++ & 255];
        checker.DataHandler(nullptr, 0, 0, p.data(), static_cast<std::uint16_t>(p.size()));
    }
    benchmark::DoNotOptimize(checker.GetStats());
    state.SetItemsProcessed(state.iterations());
}

// Through the event the device calls, which holds the checker.
void CheckerEventPerPacket(benchmark::State& state)
{
    const auto packets = Packets();
    const auto checker = MakeSmart<TDataChecker>();
    const THidDataEvent event = TDataChecker::Event(checker);
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& p = packets[k++ & 255];
        event(nullptr, 0, 0, p.data(), static_cast<std::uint16_t>(p.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BioDataLinePerPacket(benchmark::State& state)
{
    const auto packets = Packets();
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& p = packets[k++ & 255];
        benchmark::DoNotOptimize(BioDataLine(p.data(), p.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The installed handler: the logger read under the fields' guard, the line
// made and handed to the logger.
void BioDataDumperPerPacket(benchmark::State& state)
{
    const auto packets = Packets();
    auto fields = std::make_shared<TPadSetFields>();
    fields->SetDumpLogger(MakeSmart<TSilentLogger>());
    const THidDataEvent event = BioDataDumpEvent(fields);
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& p = packets[k++ & 255];
        event(nullptr, 0, 0, p.data(), static_cast<std::uint16_t>(p.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(CheckerPerPacket);
BENCHMARK(CheckerEventPerPacket);
BENCHMARK(BioDataLinePerPacket);
BENCHMARK(BioDataDumperPerPacket);
BENCHMARK_MAIN();
