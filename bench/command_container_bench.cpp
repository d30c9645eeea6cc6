// Builds a command container around 16 MiB of identity data (one SHA-256 over
// the payload while it is copied) and dumps it again (the header checked, the
// payload turned into hex), beside OpenSSL's raw SHA-256 of the same bytes.
// Building should cost about one SHA-256 over the payload; the dump adds the
// hex text of every payload byte. bench/command_container.sh runs it on a
// file beside sha256sum and openssl dgst (COMMAND_CONTAINER_BENCH_FILE).

#include "archive/CommandContainer.h"
#include "base/ByteTools.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

using namespace kestrun;

namespace {

const std::vector<std::uint8_t>& Data()
{
    static const std::vector<std::uint8_t> data = [] {
        if (const char* file = std::getenv("COMMAND_CONTAINER_BENCH_FILE")) {
            std::ifstream in(file, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<std::uint8_t> d(16u << 20);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
        return d;
    }();
    return data;
}

void OpenSslSha256(benchmark::State& state)
{
    const auto& data = Data();
    std::uint8_t digest[32];
    for (auto _ : state) {
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BuildContainer(benchmark::State& state)
{
    TMemoryStream source(Data());
    for (auto _ : state) {
        const auto container = cc::BuildZaltrom(source, nullptr);
        benchmark::DoNotOptimize(container->Size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Data().size()));
}

void DumpContainer(benchmark::State& state)
{
    TMemoryStream source(Data());
    const auto container = cc::BuildZaltrom(source, nullptr);
    for (auto _ : state) {
        const cc::TContainerDump dump = cc::DumpContainer(*container);
        benchmark::DoNotOptimize(BytesToHexPlain(dump.data).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Data().size()));
}

BENCHMARK(OpenSslSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpContainer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
