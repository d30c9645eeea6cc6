// PNG reading and writing with libpng. libpng reports errors by longjmp, so
// every call into it sits in a small function that creates no C++ object
// after its setjmp; buffers are made before, outside those functions.

#include "image/PngCodec.h"

#include "base/Exceptions.h"
#include "base/StreamHead.h"
#include "base/Text.h"
#include "image/RasterImage.h"

#include "DeclaredSizes.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace kestrun {
namespace {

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

// A chunk that the rest of the data cannot hold is refused at its header
// when libpng would take its memory first (declared_sizes).
void ReadFromSource(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "unexpected end of data");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    if (declared_sizes::OversizedChunkBytes(png, out, count) > source->size - source->position)
        png_error(png, "unexpected end of data");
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

// Reads the header: the picture's size and the bytes its rows take in the
// file's own format, with the filter byte of each row.
bool ReadPngInfo(TPngReadHandle& h, TPngSource* source, png_uint_32* width, png_uint_32* height,
                 std::uint64_t* declared)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, source, ReadFromSource);
    png_set_user_limits(h.png, static_cast<png_uint_32>(kMaxImagePixels), static_cast<png_uint_32>(kMaxImagePixels));
    png_read_info(h.png, h.info);
    *width = png_get_image_width(h.png, h.info);
    *height = png_get_image_height(h.png, h.info);
    *declared = std::uint64_t{*height} * (std::uint64_t{png_get_rowbytes(h.png, h.info)} + 1);
    return true;
}

// Sets the transformations to 8-bit RGB or RGBA; libpng takes the memory of
// its rows here.
bool ReadPngHeader(TPngReadHandle& h, png_uint_32* width, png_uint_32* height, int* channels)
{
    if (setjmp(png_jmpbuf(h.png))) return false;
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
    // A plain memory stream takes every piece as it comes: gathering the
    // pieces first would only copy them twice.
    bool direct = false;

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
        if (sink->direct) {
            sink->stream->WriteBuffer(data, static_cast<std::int64_t>(count));
        } else {
            if (sink->part.size() + count > TPngSink::kPart) sink->Flush();
            if (count >= TPngSink::kPart) {
                sink->stream->WriteBuffer(data, static_cast<std::int64_t>(count));
            } else {
                sink->part.insert(sink->part.end(), data, data + count);
            }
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

} // namespace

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
        // The signature is checked before the stream is read whole.
        const std::vector<std::uint8_t> head = PeekBytes(stream, 8);
        if (head.size() < 8 || png_sig_cmp(head.data(), 0, 8) != 0) throw EInvalidGraphic(u"PNG: not a PNG image");
        copy = stream.ReadAll();
        source.data = copy.data();
        source.size = copy.size();
    }
    if (source.size < 8 || png_sig_cmp(source.data, 0, 8) != 0) {
        throw EInvalidGraphic(u"PNG: not a PNG image");
    }
    return source;
}

void CheckPngDataRoom(std::uint32_t width, std::uint32_t height, std::uint64_t declared, std::size_t fileSize)
{
    // Deflate makes at most 1032 bytes of one coded byte; the rest allows
    // for the zlib frame and the rows of an interlaced picture's passes.
    constexpr std::uint64_t kMaxDeflateRatio = 1032;
    constexpr std::uint64_t kSlack = 64 * 1024;
    if (declared > kMaxDeflateRatio * fileSize + kSlack)
        throw EInvalidGraphic(u"PNG: a file of " + UIntToStr(fileSize) + u" bytes can not hold the " +
                              UIntToStr(width) + u" x " + UIntToStr(height) + u" pixels it declares");
}

struct TPngReader::TState {
    TPngError error{};
    TPngReadHandle handle{error};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
};

TPngReader::TPngReader(TPngSource& source) : m_state(std::make_unique<TState>())
{
    TState& s = *m_state;
    std::uint64_t declared = 0;
    if (!ReadPngInfo(s.handle, &source, &s.width, &s.height, &declared)) RaisePngError("PNG: ", s.error);
    // Both before libpng or the caller takes memory for the rows.
    TRasterImage::CheckSize(s.width, s.height);
    CheckPngDataRoom(s.width, s.height, declared, source.size);
    if (!ReadPngHeader(s.handle, &s.width, &s.height, &s.channels)) RaisePngError("PNG: ", s.error);
    if (s.channels != 3 && s.channels != 4) throw EInvalidGraphic(u"PNG: unexpected channel count");
}

TPngReader::~TPngReader() = default;

std::uint32_t TPngReader::Width() const
{
    return m_state->width;
}

std::uint32_t TPngReader::Height() const
{
    return m_state->height;
}

int TPngReader::Channels() const
{
    return m_state->channels;
}

void TPngReader::ReadRows(std::uint8_t** rows)
{
    if (!ReadPngRows(m_state->handle, rows)) RaisePngError("PNG: ", m_state->error);
}

void WritePng16(TStream& stream, int width, int height, bool hasAlpha, const TPngRowFill& fill)
{
    if (width == 0 || height == 0) throw EInvalidGraphic(u"PNG: an empty image can not be saved");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (hasAlpha ? 8 : 6);
    std::vector<std::uint8_t> row(rowBytes);
    // A memory stream gets room for the samples' raw size, more than the
    // compressed rows take in practice: the PNG then appends without the
    // block being moved as it grows, and room left unwritten costs no memory.
    // The room stops at the bound of a stream: only a PNG that is itself
    // larger is refused, when it is written.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
        const auto raw = static_cast<std::int64_t>((rowBytes + 1) * static_cast<std::size_t>(height));
        memory->Reserve(std::min(memory->Position() + raw + raw / 256 + 4096, kMaxHeldItemSize));
    }
    TPngSink sink{&stream, {}, {}};
    sink.direct = typeid(stream) == typeid(TMemoryStream);
    if (!sink.direct) sink.part.reserve(TPngSink::kPart);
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

} // namespace kestrun
