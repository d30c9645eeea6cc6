#include "image/StandardImage.h"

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
            TKivHeaderNodeSP root;
            TKivReader().Read(stream, root);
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
        throw Exception(u"bitmap type: " + fileName + u" = " + extension + u" is unknown");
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
    TStandardImage decoded(
        TSize{static_cast<std::int32_t>(header.u32Width), static_cast<std::int32_t>(header.u32Height)});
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
    const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>* bytes = &none;
    TSmartPointer<TBoundedSink> sink;
    if (first.IsRawData()) {
        bytes = &first.Bytes();
    } else {
        const std::uint8_t type = first.Size() > 0 ? first.Buffer()[0] : 0;
        if (type != KIVHT_DATA || first.Size() < TKivDataHeaderBase::kSize) {
            throw Exception(u"TStandardImage.Load: first link is no data header: " + HeaderTypeName(type));
        }
        const std::uint32_t dataType = GetU32LE(first.Buffer() + 8);
        const TKivHeaderNode* block = first.Links().empty() ? nullptr : first.Links().front().Get();
        if (block && !block->IsRawData()) throw Exception(u"TStandardImage.Load: first link is no RawData");
        const std::vector<std::uint8_t>& stored = block ? block->Bytes() : none;
        if (static_cast<std::uint8_t>(dataType) == KIVDHT_PLAIN) {
            bytes = &stored;
        } else if (static_cast<std::uint8_t>(dataType) == KIVDHT_RLE && first.Size() >= TKivDataHeaderRle::kSize) {
            TKivDataHeaderRle rle;
            rle.Load(first.Buffer());
            sink = MakeSmart<TBoundedSink>(needed);
            // Room for all of it at once: no part is copied as it grows.
            sink->Reserve(needed);
            try {
                RleCoder::TRleDecoder decoder(sink, rle.u8DataBitCount, rle.u8CounterBitCount, rle.u32RleIndicator);
                decoder.Write(stored.data(), stored.size());
            } catch (const TBoundedSink::TFull&) {
                // Everything the image needs is there; the rest is ignored.
            }
            bytes = &sink->Bytes();
        } else {
            throw Exception(u"TStandardImage.Load: data header unsupported: " + DataHeaderTypeName(dataType));
        }
    }
    if (static_cast<std::int64_t>(bytes->size()) < needed) {
        throw Exception(u"TStandardImage.Load: the pixel data holds " + UIntToStr(bytes->size()) + u" bytes, " +
                        IntToStr(needed) + u" needed");
    }
    for (std::int64_t i = 0; i < pixels; ++i) {
        const auto at = static_cast<std::size_t>(2 * i);
        Put(static_cast<std::size_t>(i),
            Rgb565ToKivColor(static_cast<std::uint16_t>((*bytes)[at] | (*bytes)[at + 1] << 8)));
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
