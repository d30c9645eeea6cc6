// Feature-report exchanges with the pad simulator: the simulator alone (its
// SetFeature and GetFeature exports called directly, the way the echo poll
// calls them) beside the same exchange through a pad object (TPadCom over the
// pad library binding, with the library's log chain). The difference is what
// the library costs per report; bench/pad_feature.sh prints it.

#include "base/ConfigurableLogger.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "base/TimeStampLogger.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComDefinitions.h"
#include "padcom/QelPadComHidDevice.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kestrun;

namespace {

const std::string kSimulator = std::string(KESTRUN_LIB_DIR) + "/libqelPadCom.so";

constexpr std::uint8_t kGetBitmapParam = 18;
constexpr std::uint8_t kGetState = 39;

// The simulator's exports, taken from the same file the binding loads.
struct TSimulatorExports {
    TSimulatorExports()
    {
        library = dlopen(kSimulator.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "pad_feature_bench: %s\n", dlerror());
            std::exit(1);
        }
        initialize = reinterpret_cast<TFInitialize>(dlsym(library, "Initialize"));
        enumerate = reinterpret_cast<TFEnumerateDevicesStart>(dlsym(library, "EnumerateDevicesStart"));
        next = reinterpret_cast<TFEnumerateDevicesNext>(dlsym(library, "EnumerateDevicesNext"));
        setFeature = reinterpret_cast<TFSetFeature>(dlsym(library, "SetFeature"));
        getFeature = reinterpret_cast<TFGetFeature>(dlsym(library, "GetFeature"));
    }
    ~TSimulatorExports() { dlclose(library); }

    // The first simulated pad.
    std::uint32_t FirstDevice() const
    {
        std::uint32_t count = 0;
        std::uint32_t device = 0;
        if (enumerate(&count) != 0 || count == 0 || next(&device) != 0) {
            std::fprintf(stderr, "pad_feature_bench: the simulator shows no pad\n");
            std::exit(1);
        }
        return device;
    }

    void* library = nullptr;
    TFInitialize initialize = nullptr;
    TFEnumerateDevicesStart enumerate = nullptr;
    TFEnumerateDevicesNext next = nullptr;
    TFSetFeature setFeature = nullptr;
    TFGetFeature getFeature = nullptr;
};

TSimulatorExports& Simulator()
{
    static TSimulatorExports exports;
    return exports;
}

// One exchange as the echo poll makes it when the pad answers at once.
void BM_SimulatorAlone(benchmark::State& state, std::uint8_t command)
{
    TSimulatorExports& sim = Simulator();
    if (sim.initialize() != 0) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const std::uint32_t device = sim.FirstDevice();
    std::array<std::uint8_t, 65> report{};
    for (auto _ : state) {
        report.fill(0);
        report[1] = command;
        std::uint32_t reply = 0;
        sim.setFeature(device, 0, report.data(), 65, &reply);
        report.fill(0);
        sim.getFeature(device, 0, report.data(), 65, &reply);
        if (report[1] != command) {
            state.SkipWithError("no echo");
            break;
        }
        benchmark::DoNotOptimize(report.data());
    }
}

// The library's log chain (see DllMain): time stamps over the configured
// destinations (none: no kestrunLog.cfg) and the host's callback.
TLoggerPtr LibraryLogChain(bool hostCallback)
{
    auto multi = MakeSmart<TMultiLogger>();
    TLoggerPtr multiPtr(multi);
    multi->AddLogger(MakeSmart<TConfigurableLogger>(u"/nonexistent/kestrunLog.cfg"));
    if (hostCallback)
        multi->AddLogger(
            MakeSmart<TCallBackLogger>([](std::u16string_view text) { benchmark::DoNotOptimize(text.data()); }));
    else multi->AddLogger(MakeSmart<TCallBackLogger>());
    return MakeSmart<TTimeStampLogger>(multiPtr, 40, false, false, 3);
}

void BM_PadCom(benchmark::State& state, std::uint8_t command, bool hostCallback)
{
    const TLoggerPtr logger = LibraryLogChain(hostCallback);
    auto binding =
        MakeSmart<TQelPadCom>([logger](std::u16string_view text) { logger->Print(text); }, Utf8ToUtf16(kSimulator));
    binding->EnumerateDevicesStart();
    const std::uint32_t handle = binding->EnumerateDevicesNext();
    AHidDevicePtr device = MakeSmart<TQelPadComHidDevice>(logger, handle, binding);
    auto pad = MakeSmart<TPadCom>(device, logger);
    std::array<std::uint8_t, 65> block{};
    for (auto _ : state) {
        std::uint8_t result = 0;
        if (command == kGetState) {
            result = pad->GetState(TByteSpan(block));
        } else {
            std::uint16_t width = 0;
            std::uint16_t height = 0;
            result = pad->GetBitmapParam(width, height);
            benchmark::DoNotOptimize(width);
        }
        if (result != 0) {
            state.SkipWithError("the pad refused");
            break;
        }
    }
    pad.Purge();
    device.Purge();
    binding.Purge();
}

} // namespace

BENCHMARK_CAPTURE(BM_SimulatorAlone, GetBitmapParam, kGetBitmapParam);
BENCHMARK_CAPTURE(BM_PadCom, GetBitmapParam, kGetBitmapParam, false);
BENCHMARK_CAPTURE(BM_PadCom, GetBitmapParam_with_callback, kGetBitmapParam, true);
BENCHMARK_CAPTURE(BM_SimulatorAlone, GetState, kGetState);
BENCHMARK_CAPTURE(BM_PadCom, GetState, kGetState, false);
BENCHMARK_CAPTURE(BM_PadCom, GetState_with_callback, kGetState, true);

BENCHMARK_MAIN();
