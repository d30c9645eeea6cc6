/*
 * Keeps a picture as two row-major arrays, three colour bytes per pixel and, only with an alpha
 * channel, one alpha byte. The constructor passes the size through CheckSize before it allocates.
 * The pixel methods turn (x, y) into one pixel number with Index, used as it is for alpha and
 * times three for colour.
 */
#include "image/RasterImage.h"

#include "base/Text.h"

#include <cassert>

namespace kestrun {

TRasterImage::TRasterImage(int width, int height, bool hasAlpha)
{
    CheckSize(width, height);
    m_width = width;
    m_height = height;
    m_hasAlpha = hasAlpha;
    m_rgb.assign(static_cast<std::size_t>(PixelCount()) * 3, 0);
    if (hasAlpha) m_alpha.assign(static_cast<std::size_t>(PixelCount()), 255);
}

void TRasterImage::CheckSize(std::int64_t width, std::int64_t height)
{
    if (width < 0 || height < 0) {
        throw EInvalidGraphic(u"Invalid image size: " + IntToStr(width) + u" x " + IntToStr(height));
    }
    // Each side is bounded before the product is formed, so the 64-bit multiplication cannot
    // overflow. An empty picture, such as 0 x 5, passes.
    if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
        throw EInvalidGraphic(u"Image too large: " + IntToStr(width) + u" x " + IntToStr(height));
    }
}

std::size_t TRasterImage::Index(int x, int y) const
{
    // Checked only in builds with assertions, so callers must keep x and y in range themselves.
    assert(x >= 0 && x < m_width && y >= 0 && y < m_height);
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x);
}

TKivColor TRasterImage::Pixel(int x, int y) const
{
    const std::size_t i = Index(x, y);
    const std::uint8_t* p = &m_rgb[i * 3];
    return MakeKivColor(p[0], p[1], p[2], m_hasAlpha ? m_alpha[i] : 255);
}

void TRasterImage::SetPixel(int x, int y, TKivColor color)
{
    const std::size_t i = Index(x, y);
    std::uint8_t* p = &m_rgb[i * 3];
    p[0] = color.u8R;
    p[1] = color.u8G;
    p[2] = color.u8B;
    if (m_hasAlpha) m_alpha[i] = color.u8A;
}

void TRasterImage::SetRgb(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::uint8_t* p = &m_rgb[Index(x, y) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

std::uint8_t TRasterImage::Alpha(int x, int y) const
{
    return m_hasAlpha ? m_alpha[Index(x, y)] : 255;
}

void TRasterImage::SetAlpha(int x, int y, std::uint8_t alpha)
{
    if (m_hasAlpha) m_alpha[Index(x, y)] = alpha;
}

} // namespace kestrun
