#pragma once
// The pixel colour of the pad image formats and the small operations that the
// image coders, the blends and the bitmap sector are built from.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

class TRasterImage;

// One pixel. The byte order A, B, G, R is part of the persisted image and of
// the colour record that crosses into the image handler library; read as a
// little-endian u32 it is R shl 24 or G shl 16 or B shl 8 or A.
struct TKivColor {
    std::uint8_t u8A = 0;
    std::uint8_t u8B = 0;
    std::uint8_t u8G = 0;
    std::uint8_t u8R = 0;

    friend bool operator==(const TKivColor&, const TKivColor&) = default;
};
static_assert(sizeof(TKivColor) == 4);

using TKivColorArray = std::vector<TKivColor>;
using TKivColorMatrix = std::vector<TKivColorArray>;

// The class library's colour value: red in bits 0-7, green 8-15, blue 16-23.
using TColor = std::int32_t;

TKivColor MakeKivColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
TKivColor CardinalToKivColor(std::uint32_t value);
std::uint32_t KivColorToCardinal(TKivColor color);
// Alpha is left 0; the caller sets it. There are no system colours on this
// platform, so only the low 24 bits of the value count.
TKivColor ColorToKivColor(TColor color);
TColor KivColorToColor(TKivColor color);
// R, then G, then B, then A decide; -1, 0 or 1.
int CompareKivColor(TKivColor a, TKivColor b);

// Round(f * x + (1 - x) * b) with x = alpha / 255, halves to the even neighbour.
std::uint8_t BlendChannel(std::uint8_t alpha, std::uint8_t foreground, std::uint8_t background);
// The general "over" blend; the colour channels are not divided by the result alpha.
TKivColor AlphaBlendKivColor(TKivColor background, TKivColor foreground);
// The blend of the image blends: shortcuts for fully transparent and fully
// opaque foregrounds and for opaque backgrounds, else AlphaBlendKivColor.
TKivColor BlendKivColor(TKivColor background, TKivColor foreground);

// The largest of R, G and B.
std::uint8_t KivColorToGrey(TKivColor color);
TKivColor GreyToKivColor(std::uint8_t grey);
// False: opaque white; True: opaque black.
TKivColor BoolToKivColor(bool value);
// 16BPPBGR565: red in the low five bits, blue in the high five.
std::uint16_t KivColorToRgb565(TKivColor color);
TKivColor Rgb565ToKivColor(std::uint16_t value);
std::uint8_t KivColorAlpha(TKivColor color);
TKivColor SetKivColorAlpha(std::uint8_t alpha, TKivColor color);

// Name of a legacy pad image mode: 1 "simple", 2 "transparent", 3 "alpha";
// other modes raise "KivMode: <mode> is unknown".
std::u16string LegacyModeName(int mode);

// Operations on a raster image.

// Row `row` as colours; alpha from the alpha channel, 255 without one.
void GetPngRowColors(const TRasterImage& image, int row, TKivColorArray& colors);
// Every pixel whose alpha is at most `threshold` gets the colour's R, G, B and
// A. Raises "The source image has no transparency info" without an alpha
// channel.
void ReplaceTransparentPixels(TRasterImage& image, std::uint8_t threshold, TKivColor color);
// The first of Rgb565ToKivColor(1..1024) whose 16BPPBGR565 value no pixel of
// the image reduces to, so that a key chosen with it never matches a pixel
// once the image is coded in 16 bits. Raises "no unused color found".
TKivColor FindUnusedColor(const TRasterImage& image);

} // namespace kestrun
