#include "image/StandardImage.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "image/KivFormat.h"
#include "image/KivReader.h"
#include "image/KivTools.h"
#include "image/PlainPng.h"
#include "image/PngCodec.h"
#include "image/RasterImage.h"
#include "image/RleCoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace kestrun {
namespace {

const char16_t* const kLoadNode = u"TStandardImage.Load(ANode: TKivHeaderNodeSP): ";

// The persisted image's head: width and height.
constexpr std::int64_t kPersistedHead = 8;

// Collects decoded pixel data up to the size the image needs and stops the
// decoder there, so a run that claims billions of units costs nothing.
class TBoundedSink : public TMemoryStream {
public:
    struct TFull {};
    explicit TBoundedSink(std::int64_t limit) : m_limit(limit) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        const std::int64_t room = m_limit - Position();
        if (count > room) {
            TMemoryStream::Write(buffer, std::max<std::int64_t>(0, room));
            throw TFull{};
        }
        return TMemoryStream::Write(buffer, count);
    }

private:
    std::int64_t m_limit;
};

// A, B, G, R per pixel to R, G, B, A with every sample doubled into a
// big-endian 16-bit one (v * 257), as the raster picture writes them.
void AbgrToRgba16(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 8) {
        out[0] = out[1] = in[3];
        out[2] = out[3] = in[2];
        out[4] = out[5] = in[1];
        out[6] = out[7] = in[0];
    }
}

// R, G, B at `in` to A (255), B, G, R at `out`, where out <= in and pixel
// i's output [4i, 4i + 4) lies before the input of pixel i + 1 (the RGB row
// sits at the end of its own A, B, G, R row). Each pixel's samples are read
// before its output is written, as near the row's end the two overlap.
void RgbToAbgr(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes from R on, reversed, hold R, G, B in the upper three;
        // the lowest (the next pixel's R, not read for the last pixel)
        // becomes A.
        for (; i + 1 < count; ++i, in += 3, out += 4) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in, 4);
            pixel = __builtin_bswap32(pixel) | 0xFFu;
            std::memcpy(out, &pixel, 4);
        }
    }
    for (; i < count; ++i, in += 3, out += 4) {
        const std::uint8_t r = in[0], g = in[1], b = in[2];
        out[0] = 0xFF;
        out[1] = b;
        out[2] = g;
        out[3] = r;
    }
}

// R, G, B, A to A, B, G, R in place: the bytes of each pixel reversed.
void RgbaToAbgr(std::uint8_t* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, pixels, 4);
        pixel = __builtin_bswap32(pixel);
        std::memcpy(pixels, &pixel, 4);
    }
}

// Decodes R, G, B (and A) rows with `read` into pixel memory of A, B, G, R
// (4 bytes per pixel): each row is decoded at the end of its own row of
// pixel memory and then turned into A, B, G, R from the front; pixel i is
// written over bytes [4i, 4i + 4), which hold no sample of a later pixel.
template <typename TRead>
bool DecodeAbgrRows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels, TRead read)
{
    const std::size_t rowBytes = std::size_t{width} * 4;
    const std::size_t inset = channels == 3 ? width : 0;
    std::vector<std::uint8_t*> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = pixels + rowBytes * y + inset;
    if (!read(rows.data())) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* const row = pixels + rowBytes * y;
        if (channels == 3) {
            RgbToAbgr(row + inset, row, width);
        } else {
            RgbaToAbgr(row, width);
        }
    }
    return true;
}
// The picture's colour of every 16-bit RGB565 value, made once.
const TKivColor* Rgb565Colors()
{
    static const std::vector<TKivColor> colors = [] {
        std::vector<TKivColor> table(65536);
        for (std::uint32_t v = 0; v < table.size(); ++v)
            table[v] = Rgb565ToKivColor(static_cast<std::uint16_t>(v));
        return table;
    }();
    return colors.data();
}

// Turns RGB565 units into pixels and appends them to the pixel memory a
// batch at a time, so the memory is written once and never zero-filled
// first; takes no more than the picture's pixels.
class TPixelAppender {
public:
    TPixelAppender(TMemoryStream& memory, std::int64_t pixels) : m_memory(memory), m_left(pixels) {}
    ~TPixelAppender() = default;
    TPixelAppender(const TPixelAppender&) = delete;
    TPixelAppender& operator=(const TPixelAppender&) = delete;

    bool Full() const { return m_left == 0; }
    // Units taken so far.
    std::int64_t Taken() const { return m_taken; }

    void Put(std::uint16_t value)
    {
        if (m_left == 0) return;
        m_batch[m_used++] = m_colors[value];
        --m_left;
        ++m_taken;
        if (m_used == kBatch) Flush();
    }
    void PutRun(std::uint16_t value, std::uint64_t count)
    {
        std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(m_left)));
        m_left -= n;
        m_taken += n;
        const TKivColor color = m_colors[value];
        while (n > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(n, kBatch - m_used));
            std::fill_n(m_batch.data() + m_used, k, color);
            m_used += k;
            n -= static_cast<std::int64_t>(k);
            if (m_used == kBatch) Flush();
        }
    }
    // Little-endian units, as many as the bytes hold whole.
    void PutUnits(const std::uint8_t* bytes, std::size_t units)
    {
        for (std::size_t i = 0; i < units && m_left > 0; ++i)
            Put(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    void Flush()
    {
        if (m_used > 0) m_memory.WriteBuffer(m_batch.data(), static_cast<std::int64_t>(m_used * sizeof(TKivColor)));
        m_used = 0;
    }

private:
    static constexpr std::size_t kBatch = 4096;
    TMemoryStream& m_memory;
    std::int64_t m_left;
    std::int64_t m_taken = 0;
    const TKivColor* m_colors = Rgb565Colors();
    std::array<TKivColor, kBatch> m_batch;
    std::size_t m_used = 0;
};

// RLE data of 16-bit units decoded straight into pixels, as TRleDecoder
// decodes it (a unit equal to the indicator starts the triple indicator,
// count, value; a count of 0 makes nothing; coded data that ends inside a
// unit or a triple ends there), until the picture is full. The data may
// come in pieces split anywhere.
class TRle16Decoder {
public:
    TRle16Decoder(TPixelAppender& out, std::uint32_t counterBytes, std::uint32_t indicator)
        : m_out(out), m_counterBytes(counterBytes), m_indicator(indicator)
    {
    }

    // False once the picture is full.
    bool Write(TByteView piece)
    {
        std::size_t at = 0;
        if (m_carried > 0) {
            // An item begun in the last piece, completed from this one.
            const std::size_t before = m_carried;
            while (m_carried < m_carry.size() && at < piece.size())
                m_carry[m_carried++] = piece[at++];
            const std::size_t used = Decode(m_carry.data(), m_carried);
            if (used < before) {
                std::copy(m_carry.begin() + static_cast<std::ptrdiff_t>(used),
                          m_carry.begin() + static_cast<std::ptrdiff_t>(m_carried), m_carry.begin());
                m_carried -= used;
                return !m_out.Full();
            }
            at = used - before;
            m_carried = 0;
        }
        at += Decode(piece.data() + at, piece.size() - at);
        if (!m_out.Full()) {
            std::copy(piece.begin() + static_cast<std::ptrdiff_t>(at), piece.end(), m_carry.begin());
            m_carried = piece.size() - at;
        }
        return !m_out.Full();
    }

private:
    // Decodes the whole items at p; returns the bytes they took.
    std::size_t Decode(const std::uint8_t* p, std::size_t size)
    {
        const auto unit = [](const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); };
        const std::size_t triple = 2 + m_counterBytes + 2;
        std::size_t at = 0;
        while (!m_out.Full() && size - at >= 2) {
            const std::uint16_t value = unit(p + at);
            if (value != m_indicator) {
                m_out.Put(value);
                at += 2;
                continue;
            }
            if (size - at < triple) break;
            std::uint64_t count = 0;
            for (std::uint32_t i = 0; i < m_counterBytes; ++i)
                count |= std::uint64_t{p[at + 2 + i]} << (8 * i);
            m_out.PutRun(unit(p + at + 2 + m_counterBytes), count);
            at += triple;
        }
        return at;
    }

    TPixelAppender& m_out;
    std::uint32_t m_counterBytes;
    std::uint32_t m_indicator;
    // Bytes of an item not complete yet; no item is longer.
    std::array<std::uint8_t, 8> m_carry{};
    std::size_t m_carried = 0;
};

} // namespace

TStandardImage::TStandardImage() : m_data(MakeSmart<TMemoryStream>()) {}

TStandardImage::TStandardImage(TSize size) : TStandardImage()
{
    SetSize(size);
}

TStandardImage::TStandardImage(TStream& stream) : TStandardImage()
{
    Restore(stream);
}

void TStandardImage::SetSize(TSize size)
{
    TRasterImage::CheckSize(size.cx, size.cy);
    const std::int64_t bytes = std::int64_t{size.cx} * size.cy * 4;
    m_data->Reserve(kPersistedHead + bytes); // room for TakePersisted
    m_data->SetSize(bytes);
    m_size = size;
}

std::size_t TStandardImage::Index(int x, int y) const
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_size.cx) + static_cast<std::size_t>(x);
}

TKivColor TStandardImage::At(std::size_t index) const
{
    TKivColor c;
    std::memcpy(&c, m_data->Memory() + index * 4, 4);
    return c;
}

void TStandardImage::Put(std::size_t index, TKivColor color)
{
    std::memcpy(m_data->Memory() + index * 4, &color, 4);
}

TKivColor TStandardImage::Pixel(int x, int y) const
{
    return At(Index(x, y));
}

void TStandardImage::SetPixel(int x, int y, TKivColor color)
{
    Put(Index(x, y), color);
}

void TStandardImage::Persist(TStream& stream) const
{
    std::uint8_t head[8];
    PutU32LE(head, static_cast<std::uint32_t>(m_size.cx));
    PutU32LE(head + 4, static_cast<std::uint32_t>(m_size.cy));
    stream.WriteBuffer(head, 8);
    if (m_data->Size() > 0) stream.WriteBuffer(m_data->Memory(), m_data->Size());
}

TSmartPointer<TMemoryStream> TStandardImage::TakePersisted()
{
    const std::int64_t bytes = m_data->Size();
    TSmartPointer<TMemoryStream> persisted = m_data;
    persisted->SetSize(kPersistedHead + bytes);
    std::uint8_t* const memory = persisted->Memory();
    if (bytes > 0) std::memmove(memory + kPersistedHead, memory, static_cast<std::size_t>(bytes));
    PutU32LE(memory, static_cast<std::uint32_t>(m_size.cx));
    PutU32LE(memory + 4, static_cast<std::uint32_t>(m_size.cy));
    persisted->SetPosition(0);
    m_data = MakeSmart<TMemoryStream>();
    m_size = TSize{};
    return persisted;
}

TStandardImage::TSize TStandardImage::RestoreSize(TStream& stream)
{
    std::uint8_t head[8];
    std::int64_t got = 0;
    while (got < 8) {
        const std::int64_t n = stream.Read(head + got, 8 - got);
        if (n <= 0) break;
        got += n;
    }
    if (got != 8) throw Exception(u"TStandardImage.Restore: can not read the size");
    const auto width = static_cast<std::int32_t>(GetU32LE(head));
    const auto height = static_cast<std::int32_t>(GetU32LE(head + 4));
    // Check before reserving: the size comes from outside.
    const std::int64_t left = stream.Size() - stream.Position();
    if (width < 0 || height < 0 || std::int64_t{width} * height > left / 4) {
        throw Exception(u"TStandardImage.Restore: can not read the data");
    }
    return TSize{width, height};
}

void TStandardImage::Restore(TStream& stream)
{
    const TSize size = RestoreSize(stream);
    const std::int64_t bytes = std::int64_t{size.cx} * size.cy * 4;
    auto data = MakeSmart<TMemoryStream>();
    data->Reserve(kPersistedHead + bytes); // room for TakePersisted
    data->SetSize(bytes);
    if (bytes > 0) {
        try {
            stream.ReadBuffer(data->Memory(), bytes);
        } catch (const EReadError&) {
            throw Exception(u"TStandardImage.Restore: can not read the data");
        }
    }
    m_data = data;
    m_size = size;
}

void TStandardImage::Load(const std::u16string& fileName, const TSmartPointer<TStream>& stream)
{
    const std::u16string extension = ImageFileExtension(fileName);
    if (SameText(extension, u"kiv") || SameText(extension, u"img")) {
        const bool padImage = TKivReader().ContainsNewKivHeader(stream);
        stream->SetPosition(0);
        if (padImage) {
            // The graph lives only for the load: its data blocks may stay
            // in the stream rather than be copied out of it.
            TKivHeaderNodeSP root;
            TKivReader().ReadInPlace(stream, root);
            Load(root);
        } else {
            TRasterImageSP image;
            LoadLegacyKivImage(MakeSmart<TSilentLogger>(), stream, image);
            Load(*image);
        }
        return;
    }
    if (SameText(extension, u"png")) {
        LoadPng(*stream);
        return;
    }
    if (!SameText(extension, u"bmp") && !SameText(extension, u"jpg") && !SameText(extension, u"jpeg")) {
        throw Exception(UnknownBitmapTypeText(fileName, extension));
    }
    TRasterImageSP image;
    LoadImageByExtension(MakeSmart<TSilentLogger>(), stream, fileName, image);
    Load(*image);
}

void TStandardImage::LoadPng(TStream& stream)
{
    std::vector<std::uint8_t> copy;
    TPngSource source = PngSource(stream, copy);
    TPlainPngInfo plain;
    if (ReadPlainPngInfo(source.data, source.size, plain)) {
        TStandardImage image(TSize{static_cast<std::int32_t>(plain.width), static_cast<std::int32_t>(plain.height)});
        if (DecodeAbgrRows(image.m_data->Memory(), plain.width, plain.height, plain.channels, [&](std::uint8_t** rows) {
                return DecodePlainPng(source.data, source.size, plain, rows);
            })) {
            m_size = image.m_size;
            m_data = image.m_data;
            return;
        }
        // A fault: libpng reads the file again and reports it.
    }
    TPngReader png(source);
    TStandardImage image(TSize{static_cast<std::int32_t>(png.Width()), static_cast<std::int32_t>(png.Height())});
    DecodeAbgrRows(image.m_data->Memory(), png.Width(), png.Height(), png.Channels(), [&](std::uint8_t** rows) {
        png.ReadRows(rows);
        return true;
    });
    m_size = image.m_size;
    m_data = image.m_data;
}

void TStandardImage::Load(const TRasterImage& image)
{
    SetSize(TSize{image.Width(), image.Height()});
    // Row-major R, G, B (and alpha) into A, B, G, R per pixel; without an
    // alpha channel every pixel is opaque.
    const std::size_t count = static_cast<std::size_t>(image.PixelCount());
    const std::uint8_t* rgb = image.RgbData().data();
    const std::uint8_t* alpha = image.HasAlpha() ? image.AlphaData().data() : nullptr;
    std::uint8_t* out = m_data->Memory();
    for (std::size_t i = 0; i < count; ++i, rgb += 3, out += 4) {
        out[0] = 255;
        out[1] = rgb[2];
        out[2] = rgb[1];
        out[3] = rgb[0];
    }
    if (alpha) {
        out = m_data->Memory();
        for (std::size_t i = 0; i < count; ++i)
            out[4 * i] = alpha[i];
    }
}

void TStandardImage::Load(const TKivHeaderNodeSP& node)
{
    if (!node) throw Exception(std::u16string(kLoadNode) + u"no node");
    if (node->IsRawData()) throw Exception(std::u16string(kLoadNode) + u"raw data not expected");
    const std::uint8_t type = node->Size() > 0 ? node->Buffer()[0] : 0;
    if (type != KIVHT_IMAGE)
        throw Exception(std::u16string(kLoadNode) + u"kiv header unsupported: " + HeaderTypeName(type));
    if (node->Size() < TKivImageHeader16BppBgr565::kSize) {
        throw Exception(std::u16string(kLoadNode) + u"kiv image header too short: " + UIntToStr(node->Size()));
    }
    TKivImageHeaderBase header;
    header.Load(node->Buffer());
    if (static_cast<std::uint8_t>(header.u32ImageType) != KIVIHT_16BPPBGR565) {
        throw Exception(std::u16string(kLoadNode) + u"kiv image header unsupported: " +
                        ImageHeaderTypeName(header.u32ImageType));
    }
    if (header.u32Width > std::uint32_t(std::numeric_limits<std::int32_t>::max()) ||
        header.u32Height > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
        throw EInvalidGraphic(u"Image too large: " + UIntToStr(header.u32Width) + u" x " + UIntToStr(header.u32Height));
    }
    TRasterImage::CheckSize(header.u32Width, header.u32Height);
    // The pixel memory is filled by appending (LoadPixelData), not sized
    // and zero-filled first.
    TStandardImage decoded;
    decoded.m_size = TSize{static_cast<std::int32_t>(header.u32Width), static_cast<std::int32_t>(header.u32Height)};
    decoded.m_data->Reserve(kPersistedHead + std::int64_t{decoded.m_size.cx} * decoded.m_size.cy * 4);
    decoded.LoadPixelData(*node);
    m_size = decoded.m_size;
    m_data = decoded.m_data;
}

// The pixels of an image header: its first link is the data header (plain or
// run-length coded) whose first link holds the stored bytes; a data block
// linked directly counts as plain data.
void TStandardImage::LoadPixelData(const TKivHeaderNode& image)
{
    const std::int64_t pixels = std::int64_t{m_size.cx} * m_size.cy;
    const std::int64_t needed = pixels * 2;
    if (image.Links().empty()) {
        if (pixels == 0) return;
        throw Exception(u"TStandardImage.Load: the image has no data");
    }
    const TKivHeaderNode& first = *image.Links().front();
    TPixelAppender out(*m_data, pixels);
    // The bytes of stored pixels, converted when there are enough.
    const auto plain = [&](const TKivHeaderNode* block) {
        const std::int64_t size =
            block ? (block->InSource() ? block->SourceSize() : static_cast<std::int64_t>(block->Size())) : 0;
        if (size >= needed) {
            TKivReader::ReadBlock(*block, [&](TByteView piece) {
                out.PutUnits(piece.data(), piece.size() / 2);
                return !out.Full();
            });
            out.Flush();
        }
        return size;
    };
    // Bytes of pixel data found: what the stored or decoded data holds, up
    // to what the picture needs.
    std::int64_t found = 0;
    if (first.IsRawData()) {
        found = plain(&first);
    } else {
        const std::uint8_t type = first.Size() > 0 ? first.Buffer()[0] : 0;
        if (type != KIVHT_DATA || first.Size() < TKivDataHeaderBase::kSize) {
            throw Exception(u"TStandardImage.Load: first link is no data header: " + HeaderTypeName(type));
        }
        const std::uint32_t dataType = GetU32LE(first.Buffer() + 8);
        const TKivHeaderNode* block = first.Links().empty() ? nullptr : first.Links().front().Get();
        if (block && !block->IsRawData()) throw Exception(u"TStandardImage.Load: first link is no RawData");
        if (static_cast<std::uint8_t>(dataType) == KIVDHT_PLAIN) {
            found = plain(block);
        } else if (static_cast<std::uint8_t>(dataType) == KIVDHT_RLE && first.Size() >= TKivDataHeaderRle::kSize) {
            TKivDataHeaderRle rle;
            rle.Load(first.Buffer());
            const std::uint32_t counterBits = rle.u8CounterBitCount;
            if (rle.u8DataBitCount == 16 &&
                (counterBits == 8 || counterBits == 16 || counterBits == 24 || counterBits == 32)) {
                // The pad's own kind: decoded straight into the pixels.
                TRle16Decoder decoder(out, counterBits / 8, rle.u32RleIndicator);
                if (block) TKivReader::ReadBlock(*block, [&](TByteView piece) { return decoder.Write(piece); });
                out.Flush();
                found = out.Taken() * 2;
            } else {
                auto sink = MakeSmart<TBoundedSink>(needed);
                // Room for all of it at once: no part is copied as it grows.
                sink->Reserve(needed);
                try {
                    RleCoder::TRleDecoder decoder(sink, rle.u8DataBitCount, rle.u8CounterBitCount, rle.u32RleIndicator);
                    if (block) {
                        TKivReader::ReadBlock(*block, [&](TByteView piece) {
                            decoder.Write(piece.data(), piece.size());
                            return true;
                        });
                    }
                } catch (const TBoundedSink::TFull&) {
                    // Everything the image needs is there; the rest is ignored.
                }
                found = sink->Size();
                if (found >= needed) {
                    out.PutUnits(sink->Memory(), static_cast<std::size_t>(pixels));
                    out.Flush();
                }
            }
        } else {
            throw Exception(u"TStandardImage.Load: data header unsupported: " + DataHeaderTypeName(dataType));
        }
    }
    if (found < needed) {
        throw Exception(u"TStandardImage.Load: the pixel data holds " + UIntToStr(static_cast<std::uint64_t>(found)) +
                        u" bytes, " + IntToStr(needed) + u" needed");
    }
}

void TStandardImage::ExportAsPng(TStream& stream) const
{
    const std::size_t width = static_cast<std::size_t>(m_size.cx);
    const std::uint8_t* const pixels = m_data->Memory();
    WritePng16(stream, m_size.cx, m_size.cy, true, [&](int y, std::uint8_t* out) {
        AbgrToRgba16(pixels + static_cast<std::size_t>(y) * width * 4, out, width);
    });
}

void TStandardImage::ExportPersistedAsPng(TStream& persisted, TStream& png)
{
    const TSize size = RestoreSize(persisted);
    const std::size_t width = static_cast<std::size_t>(size.cx);
    std::vector<std::uint8_t> pixels(width * 4);
    WritePng16(png, size.cx, size.cy, true, [&](int, std::uint8_t* out) {
        try {
            persisted.ReadBuffer(pixels.data(), static_cast<std::int64_t>(pixels.size()));
        } catch (const EReadError&) {
            throw Exception(u"TStandardImage.Restore: can not read the data");
        }
        AbgrToRgba16(pixels.data(), out, width);
    });
}

void TStandardImage::ExportData(TStream& stream, std::uint32_t format) const
{
    const std::size_t count = static_cast<std::size_t>(m_size.cx) * static_cast<std::size_t>(m_size.cy);
    std::vector<std::uint8_t> out;
    auto bands = [&](auto bitSet) {
        const int bandCount = (m_size.cy + 7) / 8;
        out.reserve(static_cast<std::size_t>(bandCount) * static_cast<std::size_t>(m_size.cx));
        for (int band = 0; band < bandCount; ++band) {
            for (int x = 0; x < m_size.cx; ++x) {
                std::uint8_t byte = 0;
                for (int k = 0; k < 8 && 8 * band + k < m_size.cy; ++k) {
                    if (bitSet(Pixel(x, 8 * band + k))) byte |= static_cast<std::uint8_t>(1 << k);
                }
                out.push_back(byte);
            }
        }
    };
    switch (format) {
    case CF_1BPP:
        bands([](TKivColor c) { return KivColorToGrey(c) <= 128; });
        break;
    case CF_1BPPAlpha:
        bands([](TKivColor c) { return c.u8A < 128; });
        break;
    case CF_8BPP:
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = KivColorToGrey(At(i));
        break;
    case CF_8BPPAlpha:
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = At(i).u8A;
        break;
    case CF_16BPPBGR565: {
        // KivColorToRgb565 over the stored A, B, G, R bytes, a part at a time
        // (a memory stream gets room for all of it first).
        if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
            memory->Reserve(memory->Position() + static_cast<std::int64_t>(count * 2));
        }
        constexpr std::size_t kPart = 16384;
        std::uint8_t words[2 * kPart];
        const std::uint8_t* in = m_data->Memory();
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(kPart, count - done);
            for (std::size_t i = 0; i < n; ++i, in += 4) {
                const unsigned value = (in[3] >> 3) | (in[2] >> 2) << 5 | (in[1] >> 3) << 11;
                words[2 * i] = static_cast<std::uint8_t>(value);
                words[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            }
            stream.WriteBuffer(words, static_cast<std::int64_t>(2 * n));
            done += n;
        }
        return;
    }
    case CF_32BPPRGBA8888:
        out = m_data->Bytes();
        break;
    default:
        throw Exception(u"ExportData: AKivColorFormat: " + ColorFormatName(format) + u" is not supported");
    }
    stream.WriteBuffer(out);
}

void TStandardImage::Transpose()
{
    const std::size_t oldWidth = static_cast<std::size_t>(m_size.cx);
    const std::size_t oldHeight = static_cast<std::size_t>(m_size.cy);
    const std::size_t count = oldWidth * oldHeight;
    // New pixel i is old pixel (i div oldHeight, i mod oldHeight); follow each
    // cycle of that permutation once.
    std::vector<bool> done(count, false);
    for (std::size_t start = 0; start < count; ++start) {
        if (done[start]) continue;
        const TKivColor first = At(start);
        std::size_t j = start;
        for (;;) {
            done[j] = true;
            const std::size_t source = oldWidth * (j % oldHeight) + j / oldHeight;
            if (source == start) {
                Put(j, first);
                break;
            }
            Put(j, At(source));
            j = source;
        }
    }
    std::swap(m_size.cx, m_size.cy);
}

void TStandardImage::MirrorX()
{
    for (int y = 0; y < m_size.cy / 2; ++y) {
        for (int x = 0; x < m_size.cx; ++x) {
            const TKivColor top = Pixel(x, y);
            SetPixel(x, y, Pixel(x, m_size.cy - 1 - y));
            SetPixel(x, m_size.cy - 1 - y, top);
        }
    }
}

void TStandardImage::MirrorY()
{
    for (int y = 0; y < m_size.cy; ++y) {
        for (int x = 0; x < m_size.cx / 2; ++x) {
            const TKivColor left = Pixel(x, y);
            SetPixel(x, y, Pixel(m_size.cx - 1 - x, y));
            SetPixel(m_size.cx - 1 - x, y, left);
        }
    }
}

void TStandardImage::Rotate(std::int32_t degrees)
{
    // Adding 360 until the angle is not negative gives the same remainder.
    const std::int64_t angle = ((std::int64_t{degrees} % 360) + 360) % 360;
    switch (angle) {
    case 90:
        Transpose();
        MirrorY();
        break;
    case 180:
        MirrorX();
        MirrorY();
        break;
    case 270:
        Transpose();
        MirrorX();
        break;
    default:
        break;
    }
}

} // namespace kestrun
