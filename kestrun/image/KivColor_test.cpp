/*
 * Checks the colour conversions, blends and raster image operations against values worked out by
 * hand. C builds colours in R, G, B, A order and ExpectColor compares them channel by channel. The
 * conversion and blend tests run on plain values, many of them in tables of cases, while the last
 * two build small images in memory and pass them to the row, replacement and key colour functions.
 * Expected failures are caught as Exception and compared by message. The tests share no state.
 */
#include "image/KivColor.h"

#include "base/Exceptions.h"
#include "image/RasterImage.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {

// Takes ints so that the tables can use plain literals; the casts keep the low eight bits, so
// arguments belong in 0 to 255.
TKivColor C(int r, int g, int b, int a)
{
    return MakeKivColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(a));
}

// EXPECT rather than ASSERT lets all four channels be reported when several differ.
void ExpectColor(TKivColor got, TKivColor want)
{
    EXPECT_EQ(got.u8R, want.u8R);
    EXPECT_EQ(got.u8G, want.u8G);
    EXPECT_EQ(got.u8B, want.u8B);
    EXPECT_EQ(got.u8A, want.u8A);
}

} // namespace

TEST(KivColor, ByteOrderAndCardinalView)
{
    const TKivColor c = C(0x11, 0x22, 0x33, 0x44);
    // Looks at the object's memory itself, because a wrong member order could cancel out in a
    // conversion to the cardinal and back.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
    EXPECT_EQ(bytes[0], 0x44); // A, B, G, R
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[2], 0x22);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(KivColorToCardinal(c), 0x11223344u);
    ExpectColor(CardinalToKivColor(0x11223344u), c);
    // TColor keeps red in its lowest byte, so 0x00332211 means red 0x11, green 0x22, blue 0x33. It
    // carries no alpha: the result has 0 there, and the way back below drops 0x44.
    ExpectColor(ColorToKivColor(0x00332211), C(0x11, 0x22, 0x33, 0));
    EXPECT_EQ(KivColorToColor(c), 0x00332211);
    EXPECT_EQ(KivColorAlpha(c), 0x44);
    ExpectColor(SetKivColorAlpha(7, c), C(0x11, 0x22, 0x33, 7));
}

TEST(KivColor, Compare)
{
    // Each case leaves one channel to decide. In the second all colours match and alpha 4 against
    // 5 gives -1; 200 against 100 would turn negative if the channels were compared as signed
    // bytes.
    struct Case {
        TKivColor a, b;
        int want;
    } cases[] = {
        {C(1, 2, 3, 4), C(1, 2, 3, 4), 0},       {C(1, 2, 3, 4), C(1, 2, 3, 5), -1},    // alpha alone differs
        {C(2, 0, 0, 0), C(1, 255, 255, 255), 1},                                        // red decides first
        {C(1, 2, 9, 0), C(1, 3, 0, 0), -1},      {C(200, 0, 0, 0), C(100, 0, 0, 0), 1}, // unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareKivColor(c.a, c.b), c.want);
}

TEST(KivColor, GreyBoolAndRgb565)
{
    EXPECT_EQ(KivColorToGrey(C(10, 200, 30, 0)), 200);
    ExpectColor(GreyToKivColor(40), C(40, 40, 40, 255));
    ExpectColor(BoolToKivColor(false), C(255, 255, 255, 255));
    ExpectColor(BoolToKivColor(true), C(0, 0, 0, 255));

    // The last case shows that low bits are cut, not rounded: 7 shr 3 and 3 shr 2 are both 0.
    // Alpha has no place in the 16 bits.
    struct Case {
        TKivColor color;
        std::uint16_t rgb565;
    } cases[] = {
        {C(255, 255, 255, 255), 0xFFFF}, {C(255, 0, 0, 255), 0x001F}, {C(0, 255, 0, 255), 0x07E0},
        {C(0, 0, 255, 255), 0xF800},     {C(7, 3, 7, 0), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivColorToRgb565(c.color), c.rgb565);
    // Expanding fills the lost low bits with zeros, so full red comes back as 31 * 8 = 248 and
    // full green as 63 * 4 = 252, and alpha becomes 255.
    ExpectColor(Rgb565ToKivColor(0xFFFF), C(248, 252, 248, 255));
    ExpectColor(Rgb565ToKivColor(0x001F), C(248, 0, 0, 255));
    // Going from 16 bits to a colour and back must lose nothing. The odd step samples 676 values
    // with changing bits in all three fields.
    for (std::uint32_t v = 0; v < 65536; v += 97) {
        EXPECT_EQ(KivColorToRgb565(Rgb565ToKivColor(static_cast<std::uint16_t>(v))), v);
    }
}

TEST(KivColor, BlendChannel)
{
    // b + (f - b) * alpha / 255 rounded to the nearest integer.
    struct Case {
        // Worked example: alpha 200 with foreground 0 over 255 gives 255 - 255 * 200 / 255 = 55,
        // which covers a falling blend. An exact half can't occur, as it would need the even
        // number 2 * (f - b) * alpha to equal an odd multiple of 255.
        int alpha, f, b, want;
    } cases[] = {
        {0, 200, 10, 10},   {255, 200, 10, 200}, {51, 255, 0, 51}, {85, 3, 0, 1}, {128, 255, 0, 128}, // 127.998
        {127, 255, 0, 127}, {1, 255, 0, 1},      {1, 127, 0, 0},                                      // 0.498
        {1, 128, 0, 1},                                                                               // 0.502
        {200, 0, 255, 55},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlendChannel(static_cast<std::uint8_t>(c.alpha), static_cast<std::uint8_t>(c.f),
                               static_cast<std::uint8_t>(c.b)),
                  c.want)
            << c.alpha << " " << c.f << " " << c.b;
    }
}

TEST(KivColor, Blends)
{
    // A transparent foreground gives the background with its own alpha.
    ExpectColor(BlendKivColor(C(1, 2, 3, 77), C(200, 200, 200, 0)), C(1, 2, 3, 77));
    // An opaque foreground is taken as it is.
    ExpectColor(BlendKivColor(C(1, 2, 3, 77), C(9, 8, 7, 255)), C(9, 8, 7, 255));
    // Half-transparent over opaque: alpha 255, channels weighted.
    ExpectColor(BlendKivColor(C(0, 0, 0, 255), C(255, 255, 255, 128)), C(128, 128, 128, 255));
    // Half-transparent over fully transparent: alpha 128, channels weighted
    // 128/255 towards the foreground, not divided by the result alpha.
    ExpectColor(BlendKivColor(C(0, 0, 0, 0), C(255, 100, 0, 128)), C(128, 50, 0, 128));
    // The general blend: A = ((1 - af) * ab + af) * 255.
    ExpectColor(AlphaBlendKivColor(C(0, 0, 0, 128), C(255, 255, 255, 128)), C(128, 128, 128, 192));
    // With foreground alpha 0 the general formula leaves the background unchanged, the same result
    // as the shortcut in BlendKivColor.
    ExpectColor(AlphaBlendKivColor(C(10, 20, 30, 255), C(0, 0, 0, 0)), C(10, 20, 30, 255));
}

TEST(KivColor, LegacyModeName)
{
    EXPECT_EQ(LegacyModeName(1), u"simple");
    EXPECT_EQ(LegacyModeName(2), u"transparent");
    EXPECT_EQ(LegacyModeName(3), u"alpha");
    try {
        LegacyModeName(4);
        // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"KivMode: 4 is unknown");
    }
}

TEST(KivColor, RowColorsAndReplaceTransparentPixels)
{
    TRasterImage image(2, 1, true);
    image.SetPixel(0, 0, C(1, 2, 3, 0));
    image.SetPixel(1, 0, C(4, 5, 6, 200));
    TKivColorArray row;
    GetPngRowColors(image, 0, row);
    ASSERT_EQ(row.size(), 2u);
    ExpectColor(row[0], C(1, 2, 3, 0));
    ExpectColor(row[1], C(4, 5, 6, 200));

    // Threshold 0 still catches the first pixel because the limit is inclusive; the second, with
    // alpha 200, must stay as it was.
    ReplaceTransparentPixels(image, 0, C(9, 9, 9, 255));
    ExpectColor(image.Pixel(0, 0), C(9, 9, 9, 255));
    ExpectColor(image.Pixel(1, 0), C(4, 5, 6, 200));

    TRasterImage opaque(1, 1, false);
    // The row is reused on purpose: row[0] still has alpha 0 from the first image, so the 255
    // below can only come from this call.
    GetPngRowColors(opaque, 0, row);
    EXPECT_EQ(row[0].u8A, 255);
    try {
        ReplaceTransparentPixels(opaque, 0, C(0, 0, 0, 0));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The source image has no transparency info");
    }
}

TEST(KivColor, FindUnusedColor)
{
    // Values 1 and 3 are taken, so the search from 1 upwards must stop at the gap, 2.
    TRasterImage image(2, 1, false);
    image.SetPixel(0, 0, Rgb565ToKivColor(1));
    image.SetPixel(1, 0, Rgb565ToKivColor(3));
    ExpectColor(FindUnusedColor(image), Rgb565ToKivColor(2));

    // A pixel that only reduces to a candidate's 16-bit value still takes it:
    // (9, 0, 0) codes as 1 just like the candidate (8, 0, 0).
    TRasterImage near(1, 1, false);
    near.SetPixel(0, 0, C(9, 0, 0, 255));
    ExpectColor(FindUnusedColor(near), Rgb565ToKivColor(2));

    // Without pixels nothing is taken and the first candidate wins.
    TRasterImage empty;
    ExpectColor(FindUnusedColor(empty), Rgb565ToKivColor(1));

    // One pixel for each candidate, 1 to 1024, uses up the whole search range, although most
    // 16-bit values are still free.
    TRasterImage full(1024, 1, false);
    for (int x = 0; x < 1024; ++x)
        full.SetPixel(x, 0, Rgb565ToKivColor(static_cast<std::uint16_t>(x + 1)));
    try {
        FindUnusedColor(full);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"no unused color found");
    }
}
