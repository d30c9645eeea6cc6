// Fuzzes the run-length decoder, alone and through the Boost stream filter:
// the first bytes choose the value and count widths, the indicator and the
// piece sizes; the rest is the coded data. Decoding must never fault, and
// decoding the encoder's output must give the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "qel/tools/rle_coder.h"
#include "qel/tools/stream_transforming_filter.h"

namespace {

using qel::tools::algorithm::rle_decoder_t;
using qel::tools::algorithm::rle_encoder_t;
namespace io = boost::iostreams;

std::string decode_in_pieces(const uint8_t* data, std::size_t size, int64_t d, uint32_t indicator, int64_t c,
                             int64_t in_piece, int64_t out_piece)
{
    rle_decoder_t decoder(d, indicator, c);
    std::string out;
    std::size_t pos = 0;
    for (int rounds = 0; rounds < 1 << 22; ++rounds) {
        const bool done = decoder.transform(
            [&](char* buf, int64_t count) -> int64_t {
                if (pos >= size) return -1;
                const int64_t k = std::min<int64_t>({count, in_piece, static_cast<int64_t>(size - pos)});
                std::copy_n(data + pos, k, buf);
                pos += k;
                return k;
            },
            [&](const char* bytes, int64_t count) -> int64_t {
                // A full output makes the decoder stop and wait for the next call.
                if (out.size() > (1u << 16)) return 0;
                const int64_t k = std::min(count, out_piece);
                out.append(bytes, static_cast<std::size_t>(k));
                return k;
            });
        // Long runs may code far more bytes than fit a test: stop early.
        if (done || out.size() > (1u << 16)) break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    const int64_t d = 1 + (data[0] & 3);
    const int64_t c = 1 + ((data[0] >> 2) & 3);
    const uint32_t indicator = data[1] | (data[2] << 8);
    const int64_t in_piece = 1 + (data[3] & 7);
    const int64_t out_piece = 1 + (data[3] >> 3);
    data += 4;
    size -= 4;

    // Through the filter, as the pad image reader uses it, reading a bounded amount.
    {
        io::filtering_istream in;
        in.push(qel::tools::stream::stream_transforming_filter_t(std::make_unique<rle_decoder_t>(d, indicator, c)));
        in.push(io::array_source(reinterpret_cast<const char*>(data), size));
        std::vector<char> buf(4096);
        std::size_t total = 0;
        while (in && total < (1u << 16)) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            total += static_cast<std::size_t>(in.gcount());
        }
    }
    // In pieces: the same bytes whatever the split.
    const std::string whole = decode_in_pieces(data, size, d, indicator, c, 1 << 30, 1 << 30);
    const std::string pieces = decode_in_pieces(data, size, d, indicator, c, in_piece, out_piece);
    if (whole.size() < (1u << 16) && whole != pieces) std::abort();

    // Encoding the input and decoding it again gives the input back.
    std::string coded;
    {
        io::filtering_ostream out;
        out.push(qel::tools::stream::stream_transforming_filter_t(std::make_unique<rle_encoder_t>(d, indicator, c)));
        out.push(io::back_inserter(coded));
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string back = decode_in_pieces(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), d,
                                              indicator, c, in_piece, out_piece);
    if (back != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
}
