#pragma once
// A plain picture of 8-bit R, G, B samples with an optional alpha channel:
// what the image conversions work on. Read from PNG, JPEG and BMP, written as
// PNG with 16 bits per sample.

#include "base/Exceptions.h"
#include "base/HeldItemBound.h"
#include "image/KivColor.h"

#include <cstdint>
#include <vector>

namespace kestrun {

class TStream;

// Raised for pictures that cannot be read or written.
KESTRUN_DECLARE_EXCEPTION(EInvalidGraphic, Exception);

// The largest picture any loader accepts: a bound that keeps a forged size in
// a small file from reserving gigabytes. It is the most pixels whose pad
// image form, an 8-byte head and 4 bytes per pixel, a script can hold as a
// stream (kMaxHeldItemSize): 67,108,862, two short of 8192 x 8192.
inline constexpr std::int64_t kMaxImagePixels = (kMaxHeldItemSize - 8) / 4;

class TRasterImage {
public:
    TRasterImage() = default;
    // A black picture; with alpha, fully opaque.
    TRasterImage(int width, int height, bool hasAlpha);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool HasAlpha() const { return m_hasAlpha; }
    std::int64_t PixelCount() const { return std::int64_t{m_width} * m_height; }

    // The colour at (x, y) with its alpha (255 without alpha channel).
    TKivColor Pixel(int x, int y) const;
    // Sets R, G, B, and A when the picture has an alpha channel.
    void SetPixel(int x, int y, TKivColor color);
    // Sets R, G, B only.
    void SetRgb(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    std::uint8_t Alpha(int x, int y) const;
    // Ignored without alpha channel.
    void SetAlpha(int x, int y, std::uint8_t alpha);

    // Row-major samples: three bytes R, G, B per pixel; one byte per pixel.
    const std::vector<std::uint8_t>& RgbData() const { return m_rgb; }
    std::vector<std::uint8_t>& RgbData() { return m_rgb; }
    const std::vector<std::uint8_t>& AlphaData() const { return m_alpha; }
    std::vector<std::uint8_t>& AlphaData() { return m_alpha; }

    // Readers of the stream from its position to its end. A PNG keeps its
    // transparency (alpha channel, palette or colour key) as an alpha channel;
    // JPEG and BMP pictures have none. Failures raise EInvalidGraphic.
    static TRasterImage LoadPng(TStream& stream);
    static TRasterImage LoadJpeg(TStream& stream);
    static TRasterImage LoadBmp(TStream& stream);

    // Writes a PNG of colour type RGB, or RGB with alpha, with 16 bits per
    // sample at the stream's position.
    void SavePng(TStream& stream) const;

    // Raises EInvalidGraphic unless 0 <= width, height and the pixel count is
    // at most kMaxImagePixels.
    static void CheckSize(std::int64_t width, std::int64_t height);

private:
    std::size_t Index(int x, int y) const;

    int m_width = 0;
    int m_height = 0;
    bool m_hasAlpha = false;
    std::vector<std::uint8_t> m_rgb;
    std::vector<std::uint8_t> m_alpha;
};

} // namespace kestrun
