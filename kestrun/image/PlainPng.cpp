#include "image/PlainPng.h"

#include "image/RasterImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrun {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool IsType(const std::uint8_t* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Ancillary chunks that leave the samples as they are when no gamma,
// background or transparency handling is asked of libpng, and whose faults
// libpng reports as warnings at most.
bool IsPassive(const std::uint8_t* type)
{
    static const char* const kNames[] = {"gAMA", "cHRM", "sRGB", "bKGD", "pHYs", "tIME", "tEXt", "zTXt", "iTXt"};
    for (const char* name : kNames) {
        if (IsType(type, name)) return true;
    }
    return false;
}

// The largest passive chunk and the most of them taken; libpng limits both
// (far higher), so files near its limits go to libpng.
constexpr std::uint32_t kMaxPassiveLength = 1 << 20;
constexpr int kMaxPassiveChunks = 64;
// Deflate makes at most 1032 bytes of one coded byte.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

struct TChunk {
    std::uint32_t length;
    const std::uint8_t* type;
    const std::uint8_t* data;
    std::uint32_t crc;
};

// The chunks after the signature, one at a time.
class TChunkWalker {
public:
    TChunkWalker(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_at(8) {}

    // False at the end of the data or at a chunk that does not fit in it.
    bool Next(TChunk& chunk)
    {
        if (m_size < m_at || m_size - m_at < 12) return false;
        const std::uint8_t* p = m_data + m_at;
        chunk.length = BigEndian32(p);
        if (chunk.length > 0x7FFFFFFFu || m_size - m_at - 12 < chunk.length) return false;
        chunk.type = p + 4;
        chunk.data = p + 8;
        chunk.crc = BigEndian32(p + 8 + chunk.length);
        m_at += 12 + std::size_t{chunk.length};
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
};

bool CrcMatches(const TChunk& chunk)
{
    uLong crc = crc32(0, chunk.type, 4);
    crc = crc32(crc, chunk.data, chunk.length);
    return static_cast<std::uint32_t>(crc) == chunk.crc;
}

// Reverses one row's filter into `out`; `prior` is the row above, already
// reversed, or null for the first row (as a row of zeros). BPP is the
// bytes per pixel; the previous pixel stays in registers.
template <int BPP>
bool Unfilter(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
              std::size_t count)
{
    switch (filter) {
    case 0:
        std::memcpy(out, in, count);
        return true;
    case 1: {
        std::uint8_t left[BPP] = {};
        for (std::size_t i = 0; i < count; i += BPP) {
            for (int c = 0; c < BPP; ++c)
                left[c] = out[i + c] = static_cast<std::uint8_t>(in[i + c] + left[c]);
        }
        return true;
    }
    case 2:
        if (!prior) {
            std::memcpy(out, in, count);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
        }
        return true;
    case 3: {
        std::uint8_t left[BPP] = {};
        for (std::size_t i = 0; i < count; i += BPP) {
            for (int c = 0; c < BPP; ++c) {
                const unsigned up = prior ? prior[i + c] : 0;
                left[c] = out[i + c] = static_cast<std::uint8_t>(in[i + c] + ((left[c] + up) >> 1));
            }
        }
        return true;
    }
    case 4: {
        std::uint8_t left[BPP] = {};
        std::uint8_t upLeft[BPP] = {};
        for (std::size_t i = 0; i < count; i += BPP) {
            for (int c = 0; c < BPP; ++c) {
                const int a = left[c];
                const int b = prior ? prior[i + c] : 0;
                const int d = upLeft[c];
                const int p = a + b - d;
                const int pa = p > a ? p - a : a - p;
                const int pb = p > b ? p - b : b - p;
                const int pc = p > d ? p - d : d - p;
                const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : d;
                left[c] = out[i + c] = static_cast<std::uint8_t>(in[i + c] + predictor);
                upLeft[c] = static_cast<std::uint8_t>(b);
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Owns zlib's inflate state.
class TInflater {
public:
    TInflater() { m_ready = inflateInit2(&m_stream, 0) == Z_OK; } // the window the stream's header names
    ~TInflater()
    {
        if (m_ready) inflateEnd(&m_stream);
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    bool m_ready = false;
    z_stream m_stream{};
};

} // namespace

bool ReadPlainPngInfo(const std::uint8_t* data, std::size_t size, TPlainPngInfo& info)
{
    TChunkWalker walker(data, size);
    TChunk chunk{};
    // The header's check sum first: the picture is made from its size.
    if (!walker.Next(chunk) || !IsType(chunk.type, "IHDR") || chunk.length != 13 || !CrcMatches(chunk)) return false;
    const std::uint8_t* h = chunk.data;
    const std::uint32_t width = BigEndian32(h);
    const std::uint32_t height = BigEndian32(h + 4);
    // Rows of up to 256 Ki pixels: the inflated data is staged two rows or
    // more at a time.
    if (width == 0 || height == 0 || width > (1u << 18) || height > kMaxImagePixels ||
        std::uint64_t{width} * height > static_cast<std::uint64_t>(kMaxImagePixels)) {
        return false;
    }
    // Bit depth 8, colour type RGB or RGBA, deflate, adaptive filters, no
    // interlacing.
    if (h[8] != 8 || (h[9] != 2 && h[9] != 6) || h[10] != 0 || h[11] != 0 || h[12] != 0) return false;
    // Rows that the file's bytes could not hold go to libpng, which refuses
    // them before their memory is taken (CheckPngDataRoom).
    const std::uint64_t rowBytes = std::uint64_t{width} * (h[9] == 2 ? 3 : 4) + 1;
    if (rowBytes * height > kMaxDeflateRatio * size) return false;

    // The image data in one run of non-empty IDAT chunks, then IEND; between
    // them only passive chunks.
    bool inData = false;
    bool afterData = false;
    int passive = 0;
    while (walker.Next(chunk)) {
        if (IsType(chunk.type, "IDAT")) {
            if (afterData || chunk.length == 0) return false;
            inData = true;
            continue;
        }
        if (inData) {
            inData = false;
            afterData = true;
        }
        if (IsType(chunk.type, "IEND")) {
            if (!afterData || chunk.length != 0) return false;
            info.width = width;
            info.height = height;
            info.channels = h[9] == 2 ? 3 : 4;
            return true;
        }
        if (!IsPassive(chunk.type) || chunk.length > kMaxPassiveLength || ++passive > kMaxPassiveChunks) return false;
    }
    return false;
}

bool DecodePlainPng(const std::uint8_t* data, std::size_t size, const TPlainPngInfo& info, std::uint8_t* const* rows)
{
    const std::size_t rowBytes = std::size_t{info.width} * static_cast<std::size_t>(info.channels);
    const std::size_t rowLength = rowBytes + 1; // with the filter byte
    // Inflated data is taken in parts of many rows, so that zlib mostly
    // runs its fast loop; the part of a row left over moves to the front.
    const std::size_t stageSize = std::max<std::size_t>(2 * rowLength, 256 * 1024);
    const std::unique_ptr<std::uint8_t[]> stage(new std::uint8_t[stageSize]);
    std::size_t have = 0;
    std::uint32_t row = 0;
    bool ended = false;

    TInflater inflater;
    if (!inflater.m_ready) return false;
    z_stream& z = inflater.m_stream;

    // Reverses the filters of the whole rows in the stage; false for a bad
    // filter or for data past the last row.
    const auto takeRows = [&]() {
        std::size_t at = 0;
        for (; have - at >= rowLength; at += rowLength, ++row) {
            if (row == info.height) return false;
            const std::uint8_t* in = stage.get() + at;
            const std::uint8_t* prior = row == 0 ? nullptr : rows[row - 1];
            const bool good = info.channels == 3 ? Unfilter<3>(in[0], in + 1, rows[row], prior, rowBytes)
                                                 : Unfilter<4>(in[0], in + 1, rows[row], prior, rowBytes);
            if (!good) return false;
        }
        if (row == info.height && have > at) return false;
        std::memmove(stage.get(), stage.get() + at, have - at);
        have -= at;
        return true;
    };

    TChunkWalker walker(data, size);
    TChunk chunk{};
    while (walker.Next(chunk)) {
        if (!CrcMatches(chunk)) return false;
        if (IsType(chunk.type, "IEND")) break;
        if (!IsType(chunk.type, "IDAT")) continue;
        if (ended) return false; // compressed data after the stream's end
        z.next_in = const_cast<Bytef*>(chunk.data);
        z.avail_in = chunk.length;
        for (;;) {
            z.next_out = stage.get() + have;
            z.avail_out = static_cast<uInt>(stageSize - have);
            const int result = inflate(&z, Z_NO_FLUSH);
            have = stageSize - z.avail_out;
            if (result == Z_BUF_ERROR && z.avail_in == 0) break; // nothing more without input
            if (result != Z_OK && result != Z_STREAM_END) return false;
            if (!takeRows()) return false;
            if (result == Z_STREAM_END) {
                ended = true;
                if (z.avail_in != 0) return false;
                break;
            }
            // More output may wait in zlib while the stage was full.
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
    }
    return ended && row == info.height && have == 0;
}

} // namespace kestrun
