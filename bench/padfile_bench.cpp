// Pad file throughput through the whole stack: TPadCom, its transfer-RAM
// writers and read, the HID device, the pad library binding and the pad
// simulator (libqelPadCom.so), with no latency added anywhere. A file moves
// 4096 bytes a step through the transfer RAM, as the file commands move it:
// a write is WriteToTr (58-byte output reports, one writer thread per
// endpoint) plus CopyTrToFile, a read is CopyFileToTr plus ReadFromTr (one
// feature read per 58 bytes).
//
// The figure that matters is the library's own cost per report: compare
// "reports" (reports per second) with BM_SimulatorReports, which sends the
// same reports straight into the simulator's exports. A real pad takes about
// a millisecond per report; the library should stay far below that.

#include "base/Logger.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

constexpr std::size_t kStep = 4096;
constexpr std::size_t kChunk = 58;

const std::string& SimulatorFile()
{
    static const std::string path = std::string(KESTRUN_LIB_DIR) + "/libqelPadCom.so";
    return path;
}

// The simulator's control and device functions, taken from the same library
// file the binding loads.
struct Simulator {
    void* handle = dlopen(SimulatorFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F Get(const char* name)
    {
        if (!handle) throw std::runtime_error(dlerror());
        void* p = dlsym(handle, name);
        if (!p) throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(p);
    }
    using Reset = int32_t (*)(uint32_t);
    using PadHandle = uint32_t (*)(uint32_t);
    using LogClear = int32_t (*)(uint32_t);
    using FileWrite = int32_t (*)(uint32_t, const char*, const uint8_t*, uint32_t);
    using Feature = uint32_t (*)(uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t*);
    using Write = uint32_t (*)(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t*);
    Reset reset = Get<Reset>("qelsim_reset");
    PadHandle padHandle = Get<PadHandle>("qelsim_pad_handle");
    LogClear logClear = Get<LogClear>("qelsim_log_clear");
    FileWrite fileWrite = Get<FileWrite>("qelsim_file_write");
    Write writeFile = Get<Write>("WriteFile");
    Write setFeature = Get<Write>("SetFeature");
    Feature getFeature = Get<Feature>("GetFeature");
    ~Simulator()
    {
        if (handle) dlclose(handle);
    }
};

struct Stack {
    Simulator sim;
    std::uint32_t pad;
    TSmartPointer<TQelPadCom> binding;
    AHidDevicePtr device;
    TSmartPointer<TPadCom> padCom;

    Stack()
    {
        sim.reset(1);
        pad = sim.padHandle(0);
        const std::string& file = SimulatorFile();
        binding = MakeSmart<TQelPadCom>(nullptr, std::u16string(file.begin(), file.end()));
        TLoggerPtr silent = MakeSmart<TSilentLogger>();
        device = MakeSmart<TQelPadComHidDevice>(silent, pad, binding);
        padCom = MakeSmart<TPadCom>(device, silent);
    }
};

std::vector<std::uint8_t> Data(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return data;
}

std::size_t ReportsPerFile(std::size_t size)
{
    return (size + kChunk - 1) / kChunk;
}

void BM_PadFileWrite(benchmark::State& state)
{
    Stack stack;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::int32_t hidCount = static_cast<std::int32_t>(state.range(1));
    const auto data = Data(size);
    for (auto _ : state) {
        TPadCom& pad = *stack.padCom;
        if (pad.FileOpen(u"bench.bin", u'w') != 0) state.SkipWithError("FileOpen failed");
        for (std::size_t at = 0; at < size; at += kStep) {
            std::int32_t n = static_cast<std::int32_t>(std::min(kStep, size - at));
            std::int32_t count = n;
            if (pad.WriteToTr(0, TByteView(data).subspan(at, static_cast<std::size_t>(n)), count, hidCount) != 0 ||
                pad.CopyTrToFile(static_cast<std::uint32_t>(n)) != 0)
                state.SkipWithError("write failed");
        }
        pad.FileClose();
        stack.sim.logClear(stack.pad);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(ReportsPerFile(size)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PadFileRead(benchmark::State& state)
{
    Stack stack;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const auto data = Data(size);
    stack.sim.fileWrite(stack.pad, "bench.bin", data.data(), static_cast<uint32_t>(size));
    std::vector<std::uint8_t> buffer(kStep + 1);
    for (auto _ : state) {
        TPadCom& pad = *stack.padCom;
        if (pad.FileOpen(u"bench.bin", u'r') != 0) state.SkipWithError("FileOpen failed");
        std::size_t total = 0;
        while (pad.CopyFileToTr(kStep) == 0) {
            std::int32_t count = 0;
            if (pad.ReadFromTr(0, buffer, count) != 0) state.SkipWithError("ReadFromTr failed");
            total += static_cast<std::size_t>(count);
        }
        pad.FileClose();
        if (total != size) state.SkipWithError("short read");
        stack.sim.logClear(stack.pad);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(ReportsPerFile(size)), benchmark::Counter::kIsIterationInvariantRate);
}

// The floor: the same output reports and feature reads sent straight to the
// simulator's exports, without the library.
void BM_SimulatorReports(benchmark::State& state)
{
    Stack stack;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> report(65, 0);
    report[1] = 25;
    report[5] = kChunk;
    std::uint32_t moved = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < ReportsPerFile(size); ++k) {
            report[3] = static_cast<std::uint8_t>((k * kChunk) % kStep);
            report[4] = static_cast<std::uint8_t>(((k * kChunk) % kStep) >> 8);
            stack.sim.writeFile(stack.pad, static_cast<uint32_t>(k % 2), report.data(), 65, &moved);
        }
        stack.sim.logClear(stack.pad);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(ReportsPerFile(size)), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_PadFileWrite)
    ->Args({65536, 1})
    ->Args({65536, 0})
    ->Args({1048576, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PadFileRead)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatorReports)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
