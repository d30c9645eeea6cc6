// The raster picture as PNG: loaded as 8-bit RGB or RGBA, saved with 16 bits
// per sample (image/PngCodec.h).

#include "image/PngCodec.h"
#include "image/RasterImage.h"

#include "base/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun {

TRasterImage TRasterImage::LoadPng(TStream& stream)
{
    std::vector<std::uint8_t> copy;
    TPngSource source = PngSource(stream, copy);
    TPngReader png(source);
    const std::uint32_t width = png.Width();
    const std::uint32_t height = png.Height();
    const int channels = png.Channels();

    TRasterImage image(static_cast<int>(width), static_cast<int>(height), channels == 4);
    const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
    std::vector<std::uint8_t*> rows(height);
    if (channels == 3) {
        // RGB rows are laid out as the picture keeps them: libpng writes
        // straight into it.
        for (std::uint32_t y = 0; y < height; ++y)
            rows[y] = image.m_rgb.data() + rowBytes * y;
        png.ReadRows(rows.data());
        return image;
    }
    // Every byte is written by libpng, so the buffer is not cleared first.
    const std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[rowBytes * height]);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = pixels.get() + rowBytes * y;
    png.ReadRows(rows.data());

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

} // namespace kestrun
