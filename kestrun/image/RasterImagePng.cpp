// PNG reading and writing with libpng; plain 8-bit RGB and RGBA files load
// into the standard image through image/PlainPng.h first. libpng reports
// errors by longjmp, so every call into it sits in a small function that
// creates no C++ object after its setjmp; buffers are made before, outside
// those functions.

#include "image/PlainPng.h"
#include "image/RasterImage.h"
#include "image/StandardImage.h"

#include "base/Stream.h"
#include "base/Text.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace kestrun {
namespace {

struct TPngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

struct TPngError {
    char message[256];
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* error = static_cast<TPngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromSource(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "unexpected end of data");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

void FlushNothing(png_structp) {}

// Owns libpng's read structures.
class TPngReadHandle {
public:
    explicit TPngReadHandle(TPngError& error)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) throw EOutOfMemory(u"Out of memory");
    }
    ~TPngReadHandle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    TPngReadHandle(const TPngReadHandle&) = delete;
    TPngReadHandle& operator=(const TPngReadHandle&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Reads the header and sets the transformations to 8-bit RGB or RGBA.
bool ReadPngHeader(TPngReadHandle& h, TPngSource* source, png_uint_32* width, png_uint_32* height, int* channels)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, source, ReadFromSource);
    png_set_user_limits(h.png, static_cast<png_uint_32>(kMaxImagePixels), static_cast<png_uint_32>(kMaxImagePixels));
    png_read_info(h.png, h.info);
    png_set_expand(h.png); // palette to RGB, small grey to 8 bits, tRNS to alpha
    png_set_strip_16(h.png);
    png_set_gray_to_rgb(h.png);
    png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);
    *width = png_get_image_width(h.png, h.info);
    *height = png_get_image_height(h.png, h.info);
    *channels = png_get_channels(h.png, h.info);
    return true;
}

bool ReadPngRows(TPngReadHandle& h, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_read_image(h.png, rows);
    png_read_end(h.png, nullptr);
    return true;
}

class TPngWriteHandle {
public:
    explicit TPngWriteHandle(TPngError& error)
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
        if (png) info = png_create_info_struct(png);
        if (!png || !info) throw EOutOfMemory(u"Out of memory");
    }
    ~TPngWriteHandle() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    TPngWriteHandle(const TPngWriteHandle&) = delete;
    TPngWriteHandle& operator=(const TPngWriteHandle&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

[[noreturn]] void RaisePngError(const char* what, const TPngError& error)
{
    throw EInvalidGraphic(AsciiToUtf16(what) + Utf8ToUtf16(error.message));
}

// Where libpng's output goes: a part of up to kPart bytes, handed to the
// stream whenever it fills. A failure of the stream is kept and reported
// to libpng as an error, as no exception may pass through libpng.
struct TPngSink {
    static constexpr std::size_t kPart = 65536;
    TStream* stream;
    std::vector<std::uint8_t> part;
    std::exception_ptr failure;

    void Flush()
    {
        if (!part.empty()) stream->WriteBuffer(part.data(), static_cast<std::int64_t>(part.size()));
        part.clear();
    }
};

void WriteToSink(png_structp png, png_bytep data, png_size_t count)
{
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
    try {
        if (sink->part.size() + count > TPngSink::kPart) sink->Flush();
        if (count >= TPngSink::kPart) {
            sink->stream->WriteBuffer(data, static_cast<std::int64_t>(count));
        } else {
            sink->part.insert(sink->part.end(), data, data + count);
        }
    } catch (...) {
        sink->failure = std::current_exception();
    }
    if (sink->failure) png_error(png, "the stream can not be written");
}

bool StartPngWrite(TPngWriteHandle& h, TPngSink* sink, png_uint_32 width, png_uint_32 height, int colorType)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_write_fn(h.png, sink, WriteToSink, FlushNothing);
    // zlib level 1: 16-bit samples make large PNGs, and at the default level
    // deflate takes three times as long for a few percent fewer bytes.
    png_set_compression_level(h.png, 1);
    png_set_IHDR(h.png, h.info, width, height, 16, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(h.png, h.info);
    return true;
}

bool WritePngRow(TPngWriteHandle& h, png_bytep row)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_write_row(h.png, row);
    return true;
}

bool EndPngWrite(TPngWriteHandle& h)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_write_end(h.png, nullptr);
    return true;
}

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

// Writes a PNG of 16 bits per sample (RGB, or RGB with alpha) row by row:
// `fill(y, row)` puts row y's big-endian samples into `row`, so only one
// row of 16-bit samples is held at a time.
template <typename TFill>
void WritePng16(TStream& stream, int width, int height, bool hasAlpha, TFill fill)
{
    if (width == 0 || height == 0) throw EInvalidGraphic(u"PNG: an empty image can not be saved");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (hasAlpha ? 8 : 6);
    std::vector<std::uint8_t> row(rowBytes);
    // A memory stream gets room for the samples' raw size, more than the
    // compressed rows take in practice: the PNG then appends without the
    // block being moved as it grows, and room left unwritten costs no memory.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        const auto raw = static_cast<std::int64_t>((rowBytes + 1) * static_cast<std::size_t>(height));
        memory->Reserve(memory->Position() + raw + raw / 256 + 4096);
    }
    TPngSink sink{&stream, {}, {}};
    sink.part.reserve(TPngSink::kPart);
    TPngError error{};
    TPngWriteHandle handle(error);
    const auto check = [&](bool written) {
        if (written) return;
        if (sink.failure) std::rethrow_exception(sink.failure);
        RaisePngError("PNG: ", error);
    };
    check(StartPngWrite(handle, &sink, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                        hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB));
    for (int y = 0; y < height; ++y) {
        fill(y, row.data());
        check(WritePngRow(handle, row.data()));
    }
    check(EndPngWrite(handle));
    sink.Flush();
}

// The bytes of a PNG from the stream's position to its end. A plain memory
// stream is read where its bytes lie (its position left at the end, as
// reading them would); any other stream is read into `copy` first.
TPngSource PngSource(TStream& stream, std::vector<std::uint8_t>& copy)
{
    TPngSource source{nullptr, 0, 0};
    if (typeid(stream) == typeid(TMemoryStream)) {
        auto& memory = static_cast<TMemoryStream&>(stream);
        const std::int64_t position = memory.Position();
        const std::int64_t size = memory.Size();
        if (position < size) {
            source.data = memory.Memory() + position;
            source.size = static_cast<std::size_t>(size - position);
            memory.SetPosition(size);
        }
    } else {
        copy = stream.ReadAll();
        source.data = copy.data();
        source.size = copy.size();
    }
    if (source.size < 8 || png_sig_cmp(source.data, 0, 8) != 0) {
        throw EInvalidGraphic(u"PNG: not a PNG image");
    }
    return source;
}

// Reads the header and checks size and channels.
// libpng reading a PNG past its header, which gave the picture's size and
// its channels (3 or 4).
struct TPngStart {
    TPngError error{};
    TPngReadHandle handle{error};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;

    explicit TPngStart(TPngSource& source)
    {
        if (!ReadPngHeader(handle, &source, &width, &height, &channels)) RaisePngError("PNG: ", error);
        TRasterImage::CheckSize(width, height);
        if (channels != 3 && channels != 4) throw EInvalidGraphic(u"PNG: unexpected channel count");
    }
};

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
bool DecodeAbgrRows(std::uint8_t* pixels, png_uint_32 width, png_uint_32 height, int channels, TRead read)
{
    const std::size_t rowBytes = std::size_t{width} * 4;
    const std::size_t inset = channels == 3 ? width : 0;
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + rowBytes * y + inset;
    if (!read(rows.data())) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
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

TRasterImage TRasterImage::LoadPng(TStream& stream)
{
    std::vector<std::uint8_t> copy;
    TPngSource source = PngSource(stream, copy);
    TPngStart png(source);
    const png_uint_32 width = png.width;
    const png_uint_32 height = png.height;
    const int channels = png.channels;

    TRasterImage image(static_cast<int>(width), static_cast<int>(height), channels == 4);
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
    std::vector<png_bytep> rows(height);
    if (channels == 3) {
        // RGB rows are laid out as the picture keeps them: libpng writes
        // straight into it.
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = image.m_rgb.data() + rowBytes * y;
        if (!ReadPngRows(png.handle, rows.data())) RaisePngError("PNG: ", png.error);
        return image;
    }
    // Every byte is written by libpng, so the buffer is not cleared first.
    const std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[rowBytes * height]);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.get() + rowBytes * y;
    if (!ReadPngRows(png.handle, rows.data())) RaisePngError("PNG: ", png.error);

    const std::size_t count = std::size_t{width} * height;
    const std::uint8_t* p = pixels.get();
    std::uint8_t* rgb = image.m_rgb.data();
    std::uint8_t* alpha = image.m_alpha.data();
    for (std::size_t i = 0; i < count; ++i, p += 4, rgb += 3) {
        rgb[0] = p[0];
        rgb[1] = p[1];
        rgb[2] = p[2];
        alpha[i] = p[3];
    }
    return image;
}

void TRasterImage::SavePng(TStream& stream) const
{
    // 16-bit samples are big-endian; v * 257 maps 0..255 onto 0..65535 and
    // reads back as v.
    const std::size_t width = static_cast<std::size_t>(m_width);
    WritePng16(stream, m_width, m_height, m_hasAlpha, [&](int y, std::uint8_t* out) {
        const std::size_t first = static_cast<std::size_t>(y) * width;
        const std::uint8_t* rgb = m_rgb.data() + first * 3;
        for (std::size_t x = 0; x < width; ++x, rgb += 3) {
            out[0] = out[1] = rgb[0];
            out[2] = out[3] = rgb[1];
            out[4] = out[5] = rgb[2];
            out += 6;
            if (m_hasAlpha) {
                out[0] = out[1] = m_alpha[first + x];
                out += 2;
            }
        }
    });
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

void TStandardImage::LoadPng(TStream& stream)
{
    std::vector<std::uint8_t> copy;
    TPngSource source = PngSource(stream, copy);
    TPlainPngInfo plain;
    if (ReadPlainPngInfo(source.data, source.size, plain)) {
        TStandardImage image(TSize{static_cast<std::int32_t>(plain.width), static_cast<std::int32_t>(plain.height)});
        if (DecodeAbgrRows(image.m_data->Memory(), plain.width, plain.height, plain.channels,
                           [&](png_bytepp rows) { return DecodePlainPng(source.data, source.size, plain, rows); })) {
            m_size = image.m_size;
            m_data = image.m_data;
            return;
        }
        // A fault: libpng reads the file again and reports it.
    }
    TPngStart png(source);
    const png_uint_32 width = png.width;
    const png_uint_32 height = png.height;
    const int channels = png.channels;
    TStandardImage image(TSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    if (!DecodeAbgrRows(image.m_data->Memory(), width, height, channels,
                        [&](png_bytepp rows) { return ReadPngRows(png.handle, rows); })) {
        RaisePngError("PNG: ", png.error);
    }
    m_size = image.m_size;
    m_data = image.m_data;
}

} // namespace kestrun
