// Decodes the same run-length data with both decoders of the pad image format,
// Kestrun's (kestrun/image/RleCoder) and kiv_handler's
// (qel/tools/rle_coder), and requires the same bytes from both. The first
// bytes choose the value and counter widths and the indicator; the rest is the
// coded data.
//
// Where they differ by design: data that ends inside a value or a triple.
// Kestrun's decoder keeps such bytes back (and Finish raises), kiv_handler's
// passes an incomplete last value through; there Kestrun's bytes must be the
// start of kiv_handler's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Stream.h"
#include "image/RleCoder.h"
#include "qel/tools/rle_coder.h"

namespace {

std::string DecodeWithKestrun(const std::uint8_t* data, std::size_t size, std::uint32_t dataBytes,
                              std::uint32_t counterBytes, std::uint32_t indicator, bool& incomplete)
{
    auto out = kestrun::MakeSmart<kestrun::TMemoryStream>();
    kestrun::RleCoder::TRleDecoder decoder(out, dataBytes * 8, counterBytes * 8, indicator);
    decoder.Write(data, size);
    incomplete = decoder.Incomplete();
    const auto& bytes = out->Bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string DecodeWithKivHandler(const std::uint8_t* data, std::size_t size, std::uint32_t dataBytes,
                                 std::uint32_t counterBytes, std::uint32_t indicator)
{
    qel::tools::algorithm::rle_decoder_t decoder(dataBytes, indicator, counterBytes);
    std::string out;
    std::size_t pos = 0;
    for (bool done = false; !done;) {
        done = decoder.transform(
            [&](char* buffer, std::int64_t count) -> std::int64_t {
                if (pos >= size) return -1;
                const auto k = std::min<std::size_t>(static_cast<std::size_t>(count), size - pos);
                std::copy_n(data + pos, k, buffer);
                pos += k;
                return static_cast<std::int64_t>(k);
            },
            [&](const char* bytes, std::int64_t count) -> std::int64_t {
                out.append(bytes, static_cast<std::size_t>(count));
                return count;
            });
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Runs of up to 65535 values from at most 256 coded bytes keep every
    // decoded image small; wider counters add nothing the decoders treat apart.
    if (size < 3 || size > 3 + 256) return 0;
    const std::uint32_t dataBytes = 1 + (data[0] & 3);
    const std::uint32_t counterBytes = 1 + ((data[0] >> 2) & 1);
    const std::uint32_t mask = dataBytes == 4 ? 0xFFFFFFFFu : (1u << (8 * dataBytes)) - 1;
    const std::uint32_t indicator = (data[1] | (data[2] << 8) | (data[0] & 0xF0) << 12) & mask;
    data += 3;
    size -= 3;

    bool incomplete = false;
    const std::string kestrun = DecodeWithKestrun(data, size, dataBytes, counterBytes, indicator, incomplete);
    const std::string kiv = DecodeWithKivHandler(data, size, dataBytes, counterBytes, indicator);
    if (incomplete ? kiv.compare(0, kestrun.size(), kestrun) != 0 : kiv != kestrun) std::abort();
    return 0;
}
