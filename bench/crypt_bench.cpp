// Throughput of the AES streams against OpenSSL's raw EVP calls on 64 MiB.
// The streams hand whole runs of blocks to EVP, so they should stay within a
// few percent of the raw figures; a large gap means per-block work crept in.

#include "crypto/Aes256CryptStream.h"
#include "crypto/HashStream.h"
#include "crypto/PadCryptoStream.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

using namespace kestrun;

namespace {

// Each iteration times one 64 MiB pass of cipher or hash work, either through bare EVP calls or
// through the library's streams, so the reported rates compare directly. The benchmarks draw on
// one shared buffer, and the cipher ones on a key made from one fixed pass phrase before their
// timed loops start. Stream cases either push the buffer into an encrypting stream or pull it
// through a stream built over it. In the cipher cases a discarding stream takes the output, so
// storing it adds no cost.
constexpr std::size_t kSize = 64u << 20;

const std::vector<std::uint8_t>& Data()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kSize);
        // The product repeats every 256 bytes and the shift adds one more per 2048 bytes: byte 256
        // is 0 like byte 0, but byte 2048 is 1. The whole pattern repeats after 512 KiB.
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
        return d;
    }();
    return data;
}

TSmartPointer<TCryptKey> Key()
{
    TSmartPointer<TCryptKey> publicKey, privateKey;
    TAes256CryptFactory().CreateCryptKey(u"benchmark pass phrase", publicKey, privateKey);
    return privateKey;
}

// Takes every byte and keeps none.
class TNullStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // Reports the full count as written, so a copying caller sees no short write.
    std::int64_t Write(const void*, std::int64_t count) override
    {
        m_position += count;
        return count;
    }
    // An origin other than these two leaves the position as it was and returns it.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        if (origin == TSeekOrigin::soBeginning) m_position = offset;
        if (origin == TSeekOrigin::soCurrent) m_position += offset;
        return m_position;
    }

private:
    std::int64_t m_position = 0;
};

// The context and output buffer are made once and reused; only the cipher setup and the single
// update call are timed. ECB takes no IV, so the zero one matters to the CBC runs alone.
void RawEvp(benchmark::State& state, const EVP_CIPHER* cipher, int encrypt)
{
    const auto key = Key()->Key();
    const std::uint8_t iv[16] = {};
    std::vector<std::uint8_t> out(kSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt);
        // With padding on, a decrypting update would hold back the last block until a final call.
        // With it off, the 4194304 whole blocks come out of one update, and any whole-block input
        // can be decrypted, so the plain pattern serves there too.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, Data().data(), static_cast<int>(kSize));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_RawEvpCbcEncrypt(benchmark::State& state)
{
    RawEvp(state, EVP_aes_256_cbc(), 1);
}
void BM_RawEvpCbcDecrypt(benchmark::State& state)
{
    RawEvp(state, EVP_aes_256_cbc(), 0);
}
void BM_RawEvpEcbEncrypt(benchmark::State& state)
{
    RawEvp(state, EVP_aes_256_ecb(), 1);
}

// "cs enc2 file": the plain data copied into an encryption stream.
void BM_CbcStreamWriteEncrypt(benchmark::State& state)
{
    const auto key = Key();
    TMemoryStream source(Data());
    for (auto _ : state) {
        // A fresh stream per iteration starts a new encryption; its construction and destruction
        // fall inside the timing.
        TAes256EncryptionStream enc(key, MakeSmart<TNullStream>());
        enc.CopyFrom(source, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// "cs enc file" / "cs dec file": the data read through the stream, in place.
template <class TCrypt>
void ReadThrough(benchmark::State& state)
{
    const auto key = Key();
    auto source = MakeSmart<TMemoryStream>(Data());
    TNullStream sink;
    for (auto _ : state) {
        // The source outlives each stream and is shared by all iterations, so it goes back to the
        // start before the next stream is built on it.
        source->SetPosition(0);
        TCrypt stream(key, source);
        sink.CopyFrom(stream, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_CbcStreamReadEncrypt(benchmark::State& state)
{
    ReadThrough<TAes256EncryptionStream>(state);
}
void BM_CbcStreamReadDecrypt(benchmark::State& state)
{
    ReadThrough<TAes256DecryptionStream>(state);
}

void BM_PadEcbStreamWriteEncrypt(benchmark::State& state)
{
    const auto key = Key()->Key();
    TMemoryStream source(Data());
    for (auto _ : state) {
        TPadCryptoStream enc(MakeSmart<TNullStream>(), key, 32, true);
        enc.CopyFrom(source, 0);
        // Closing inside the loop counts the stream's finishing work in the time.
        enc.Close();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Sha256Stream(benchmark::State& state)
{
    TMemoryStream source(Data());
    TSha256HashStream hash;
    for (auto _ : state) {
        hash.CopyFrom(source, 0);
        benchmark::DoNotOptimize(hash.GetHash());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

} // namespace

// Each raw run is registered just ahead of the stream runs using the same cipher and direction,
// which keeps comparable figures together in the report.
BENCHMARK(BM_RawEvpCbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CbcStreamWriteEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CbcStreamReadEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpCbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CbcStreamReadDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpEcbEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadEcbStreamWriteEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Stream)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
