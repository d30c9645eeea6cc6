// PNG reading and writing with libpng; plain 8-bit RGB and RGBA files load
// into the standard image through image/PlainPng.h first. libpng reports
// errors by longjmp, so every call into it sits in a small function that
// creates no C++ object after its setjmp; buffers are made before, outside
// those functions.

#include "image/RasterImage.h"
#include "image/PlainPng.h"
#include "image/StandardImage.h"

#include "base/Stream.h"
#include "base/Text.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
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

void WriteToVector(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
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
bool ReadPngHeader(TPngReadHandle& h, TPngSource* source, png_uint_32* width, png_uint_32* height,
                   int* channels)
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

bool WritePng(TPngWriteHandle& h, std::vector<std::uint8_t>* out, png_uint_32 width, png_uint_32 height,
              int colorType, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_write_fn(h.png, out, WriteToVector, FlushNothing);
    // zlib level 1: 16-bit samples make large PNGs, and at the default level
    // deflate takes three times as long for a few percent fewer bytes.
    png_set_compression_level(h.png, 1);
    png_set_IHDR(h.png, h.info, width, height, 16, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(h.png, h.info);
    png_write_image(h.png, rows);
    png_write_end(h.png, nullptr);
    return true;
}

[[noreturn]] void RaisePngError(const char* what, const TPngError& error)
{
    throw EInvalidGraphic(AsciiToUtf16(what) + Utf8ToUtf16(error.message));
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
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y + inset;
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
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.m_rgb.data() + rowBytes * y;
        if (!ReadPngRows(png.handle, rows.data())) RaisePngError("PNG: ", png.error);
        return image;
    }
    // Every byte is written by libpng, so the buffer is not cleared first.
    const std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[rowBytes * height]);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.get() + rowBytes * y;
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
    if (m_width == 0 || m_height == 0) throw EInvalidGraphic(u"PNG: an empty image can not be saved");
    // 16-bit samples are big-endian; v * 257 maps 0..255 onto 0..65535 and
    // reads back as v.
    const std::size_t channels = m_hasAlpha ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(m_width) * channels * 2;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(m_height));
    const std::size_t count = static_cast<std::size_t>(PixelCount());
    std::uint8_t* out = pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            *out++ = m_rgb[i * 3 + c];
            *out++ = m_rgb[i * 3 + c];
        }
        if (m_hasAlpha) {
            *out++ = m_alpha[i];
            *out++ = m_alpha[i];
        }
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(m_height));
    for (int y = 0; y < m_height; ++y) rows[static_cast<std::size_t>(y)] = pixels.data() + rowBytes * static_cast<std::size_t>(y);

    std::vector<std::uint8_t> encoded;
    TPngError error{};
    {
        TPngWriteHandle handle(error);
        if (!WritePng(handle, &encoded, static_cast<png_uint_32>(m_width), static_cast<png_uint_32>(m_height),
                      m_hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows.data())) {
            RaisePngError("PNG: ", error);
        }
    }
    stream.WriteBuffer(encoded);
}

void TStandardImage::LoadPng(TStream& stream)
{
    std::vector<std::uint8_t> copy;
    TPngSource source = PngSource(stream, copy);
    TPlainPngInfo plain;
    if (ReadPlainPngInfo(source.data, source.size, plain)) {
        TStandardImage image(TSize{static_cast<std::int32_t>(plain.width), static_cast<std::int32_t>(plain.height)});
        if (DecodeAbgrRows(image.m_data->Memory(), plain.width, plain.height, plain.channels, [&](png_bytepp rows) {
                return DecodePlainPng(source.data, source.size, plain, rows);
            })) {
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
