// JPEG reading with libjpeg-turbo. Its errors arrive by longjmp, so the calls
// sit in functions that create no C++ object after their setjmp.

#include "image/RasterImage.h"

#include "base/Stream.h"
#include "base/StreamHead.h"
#include "base/Text.h"

#include "DeclaredSizes.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// The message codes, for the warning of data that ends early.
#include <jerror.h>

#include <csetjmp>

namespace kestrun {
namespace {

struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info)
{
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg's trace messages and warnings are dropped, except a warning that
// the data ends early: libjpeg would fill the rest of the picture grey and
// carry on, so a truncated file would load as a whole picture. That warning
// ends the decoding as an error does.
void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

class TJpegHandle {
public:
    TJpegHandle()
    {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = OnJpegError;
        error.manager.emit_message = OnJpegMessage;
        error.message[0] = 0;
    }
    ~TJpegHandle()
    {
        if (created) jpeg_destroy_decompress(&info);
    }
    TJpegHandle(const TJpegHandle&) = delete;
    TJpegHandle& operator=(const TJpegHandle&) = delete;

    jpeg_decompress_struct info{};
    TJpegError error{};
    bool created = false;
};

bool ReadJpegHeader(TJpegHandle& h, const std::uint8_t* data, unsigned long size)
{
    if (setjmp(h.error.jump)) return false;
    jpeg_create_decompress(&h.info);
    h.created = true;
    jpeg_mem_src(&h.info, data, size);
    jpeg_read_header(&h.info, TRUE);
    // libjpeg turns grey and YCbCr into RGB; CMYK comes out as it is and is
    // converted below.
    const bool cmyk = h.info.jpeg_color_space == JCS_CMYK || h.info.jpeg_color_space == JCS_YCCK;
    h.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&h.info);
    return true;
}

bool ReadJpegRows(TJpegHandle& h, std::uint8_t* pixels, std::size_t rowBytes)
{
    if (setjmp(h.error.jump)) return false;
    jpeg_start_decompress(&h.info);
    while (h.info.output_scanline < h.info.output_height) {
        JSAMPROW row = pixels + rowBytes * h.info.output_scanline;
        jpeg_read_scanlines(&h.info, &row, 1);
    }
    jpeg_finish_decompress(&h.info);
    return true;
}

} // namespace

TRasterImage TRasterImage::LoadJpeg(TStream& stream)
{
    // The start-of-image marker is checked before the file is read whole:
    // a large file that is no JPEG is refused having read two bytes, with
    // the text libjpeg gives for them.
    const std::vector<std::uint8_t> head = PeekBytes(stream, 2);
    if (head.empty()) throw EInvalidGraphic(u"JPEG: not a JPEG image");
    if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) {
        TJpegHandle handle;
        if (!ReadJpegHeader(handle, head.data(), static_cast<unsigned long>(head.size())))
            throw EInvalidGraphic(u"JPEG: " + Utf8ToUtf16(handle.error.message));
    }
    const std::vector<std::uint8_t> bytes = stream.ReadAll();
    if (bytes.empty()) throw EInvalidGraphic(u"JPEG: not a JPEG image");
    TJpegHandle handle;
    if (!ReadJpegHeader(handle, bytes.data(), static_cast<unsigned long>(bytes.size()))) {
        throw EInvalidGraphic(u"JPEG: " + Utf8ToUtf16(handle.error.message));
    }
    const std::int64_t width = handle.info.output_width;
    const std::int64_t height = handle.info.output_height;
    CheckSize(width, height);
    // A small file that declares a huge picture is refused before the
    // picture's memory is taken.
    if (!declared_sizes::BlocksFit(handle.info, bytes.size())) {
        throw EInvalidGraphic(u"JPEG: a file of " + UIntToStr(bytes.size()) + u" bytes can not hold the " +
                              UIntToStr(static_cast<std::uint64_t>(width)) + u" x " +
                              UIntToStr(static_cast<std::uint64_t>(height)) + u" pixels it declares");
    }
    const int components = handle.info.output_components;
    if (components != 3 && components != 4) throw EInvalidGraphic(u"JPEG: unexpected colour components");

    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
    if (!ReadJpegRows(handle, pixels.data(), rowBytes)) {
        throw EInvalidGraphic(u"JPEG: " + Utf8ToUtf16(handle.error.message));
    }

    TRasterImage image(static_cast<int>(width), static_cast<int>(height), false);
    const std::size_t count = static_cast<std::size_t>(width * height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &pixels[i * static_cast<std::size_t>(components)];
        if (components == 3) {
            image.m_rgb[i * 3] = p[0];
            image.m_rgb[i * 3 + 1] = p[1];
            image.m_rgb[i * 3 + 2] = p[2];
        } else {
            // Adobe writes CMYK inverted: each sample is 255 - ink.
            image.m_rgb[i * 3] = static_cast<std::uint8_t>(p[0] * p[3] / 255);
            image.m_rgb[i * 3 + 1] = static_cast<std::uint8_t>(p[1] * p[3] / 255);
            image.m_rgb[i * 3 + 2] = static_cast<std::uint8_t>(p[2] * p[3] / 255);
        }
    }
    return image;
}

} // namespace kestrun
