/*
 * Converts RGBA colours with 8 bits a channel to and from packed integers, TColor, grey and 16-bit
 * codes, blends them, and applies them to raster images. The blending functions share BlendChannel
 * and its rounding, so their results agree to the last bit. FindUnusedColor builds on the two
 * 16-bit conversions and depends on a code surviving the trip to a colour and back.
 */
#include "image/KivColor.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "image/RasterImage.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <memory>

namespace kestrun {

TKivColor MakeKivColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    TKivColor c;
    c.u8R = r;
    c.u8G = g;
    c.u8B = b;
    c.u8A = a;
    return c;
}

// Red sits in the highest byte and alpha in the lowest: 0x11223344 gives red 0x11 and alpha 0x44.
TKivColor CardinalToKivColor(std::uint32_t value)
{
    return MakeKivColor(static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
}

std::uint32_t KivColorToCardinal(TKivColor color)
{
    // The channels are widened to unsigned first; as plain ints, a red of 128 or more would be
    // shifted into the sign bit.
    return std::uint32_t{color.u8R} << 24 | std::uint32_t{color.u8G} << 16 | std::uint32_t{color.u8B} << 8 | color.u8A;
}

// TColor keeps red in the lowest byte, so 0xFF8000 is blue 255, green 128, red 0. Alpha comes out
// as 0, which BlendKivColor treats as invisible until SetKivColorAlpha sets another.
TKivColor ColorToKivColor(TColor color)
{
    const auto rgb = static_cast<std::uint32_t>(color) & 0xFFFFFF;
    return MakeKivColor(static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb >> 16), 0);
}

TColor KivColorToColor(TKivColor color)
{
    return static_cast<TColor>(std::uint32_t{color.u8R} | std::uint32_t{color.u8G} << 8 |
                               std::uint32_t{color.u8B} << 16);
}

// The first differing channel decides, in the order red, green, blue, alpha: red 1 with all else 0
// sorts after red 0 with all else 255.
int CompareKivColor(TKivColor a, TKivColor b)
{
    const std::uint8_t av[] = {a.u8R, a.u8G, a.u8B, a.u8A};
    const std::uint8_t bv[] = {b.u8R, b.u8G, b.u8B, b.u8A};
    for (int i = 0; i < 4; ++i) {
        if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
    }
    return 0;
}

namespace {

// Round to nearest, halves to even (the default rounding mode).
std::uint8_t RoundByte(double value)
{
    const double r = std::nearbyint(value);
    // Clamped before the cast, since converting a double outside the byte's range is undefined.
    return static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
}

} // namespace

// Alpha is the foreground's share: alpha 51 is 0.2, so 200 over 100 gives 40 + 80 = 120.
std::uint8_t BlendChannel(std::uint8_t alpha, std::uint8_t foreground, std::uint8_t background)
{
    const double x = alpha / 255.0;
    return RoundByte(foreground * x + (1 - x) * background);
}

// The colour channels are weighted by the foreground's alpha alone; the background's alpha only
// enters the resulting alpha. Two alphas of 128 combine to 192.
TKivColor AlphaBlendKivColor(TKivColor background, TKivColor foreground)
{
    const double af = foreground.u8A / 255.0;
    const double ab = background.u8A / 255.0;
    TKivColor result;
    result.u8A = RoundByte(((1 - af) * ab + af) * 255);
    result.u8R = BlendChannel(foreground.u8A, foreground.u8R, background.u8R);
    result.u8G = BlendChannel(foreground.u8A, foreground.u8G, background.u8G);
    result.u8B = BlendChannel(foreground.u8A, foreground.u8B, background.u8B);
    return result;
}

TKivColor BlendKivColor(TKivColor background, TKivColor foreground)
{
    // The two extremes need no arithmetic, and an opaque background stays opaque without its alpha
    // being computed.
    if (foreground.u8A == 0) return background;
    if (foreground.u8A == 255) return foreground;
    if (background.u8A == 255) {
        return MakeKivColor(BlendChannel(foreground.u8A, foreground.u8R, background.u8R),
                            BlendChannel(foreground.u8A, foreground.u8G, background.u8G),
                            BlendChannel(foreground.u8A, foreground.u8B, background.u8B), 255);
    }
    return AlphaBlendKivColor(background, foreground);
}

std::uint8_t KivColorToGrey(TKivColor color)
{
    // The brightest channel counts, not a weighted mean: 10, 200, 30 gives 200.
    return std::max({color.u8R, color.u8G, color.u8B});
}

TKivColor GreyToKivColor(std::uint8_t grey)
{
    return MakeKivColor(grey, grey, grey, 255);
}

// True is black and false is white, both opaque.
TKivColor BoolToKivColor(bool value)
{
    return value ? MakeKivColor(0, 0, 0, 255) : MakeKivColor(255, 255, 255, 255);
}

// Red takes the low five bits, green the next six and blue the top five; the lower bits of each
// channel are lost. 255, 128, 8 gives 31 + 1024 + 2048 = 3103.
std::uint16_t KivColorToRgb565(TKivColor color)
{
    return static_cast<std::uint16_t>((color.u8R >> 3) | (color.u8G >> 2) << 5 | (color.u8B >> 3) << 11);
}

// The lost bits come back as zeros, so a full red of 31 becomes 248, not 255. Coding the result
// again gives the same value.
TKivColor Rgb565ToKivColor(std::uint16_t value)
{
    return MakeKivColor(static_cast<std::uint8_t>((value & 31) << 3),
                        static_cast<std::uint8_t>(((value >> 5) & 63) << 2),
                        static_cast<std::uint8_t>(((value >> 11) & 31) << 3), 255);
}

std::uint8_t KivColorAlpha(TKivColor color)
{
    return color.u8A;
}

TKivColor SetKivColorAlpha(std::uint8_t alpha, TKivColor color)
{
    color.u8A = alpha;
    return color;
}

std::u16string LegacyModeName(int mode)
{
    switch (mode) {
    case 1:
        return u"simple";
    case 2:
        return u"transparent";
    case 3:
        return u"alpha";
    default:
        throw Exception(u"KivMode: " + IntToStr(mode) + u" is unknown");
    }
}

void GetPngRowColors(const TRasterImage& image, int row, TKivColorArray& colors)
{
    colors.resize(static_cast<std::size_t>(image.Width()));
    for (int x = 0; x < image.Width(); ++x)
        colors[static_cast<std::size_t>(x)] = image.Pixel(x, row);
}

void ReplaceTransparentPixels(TRasterImage& image, std::uint8_t threshold, TKivColor color)
{
    if (!image.HasAlpha()) throw Exception(u"The source image has no transparency info");
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // The threshold itself is included: 0 replaces only fully transparent pixels and 255
            // replaces every pixel.
            if (image.Alpha(x, y) <= threshold) image.SetPixel(x, y, color);
        }
    }
}

TKivColor FindUnusedColor(const TRasterImage& image)
{
    // A candidate counts as used when any pixel, whatever its alpha, codes to
    // the same 16-bit value: the transparent key is compared in that form.
    auto used = std::make_unique<std::bitset<65536>>();
    const auto& rgb = image.RgbData();
    const std::size_t count = static_cast<std::size_t>(image.PixelCount());
    for (std::size_t i = 0; i < count; ++i) {
        used->set(KivColorToRgb565(MakeKivColor(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255)));
    }
    // Starts at 1, so code 0, black, is never offered. The first candidate is red 8 with green and
    // blue 0; an image that uses all 1024 codes raises.
    for (std::uint16_t n = 1; n <= 1024; ++n) {
        if (!used->test(n)) return Rgb565ToKivColor(n);
    }
    throw Exception(u"no unused color found");
}

} // namespace kestrun
