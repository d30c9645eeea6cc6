/*
 * Checks the image encoders, the decoder, loading by extension, blending and the bitmap sector
 * writer against exact bytes, log lines and exception texts. Most tests paint a small raster with
 * Filled and SetPixel, encode it and compare the stream with a byte list written by hand; Decode
 * and DecodeError run the way back. The encoded images start with four little-endian 16-bit
 * fields: mode, width, height and bits per pixel. Mode 2 adds a 16-bit transparent colour before
 * the pixels. Logged gives a test its own capturing logger, and log lines pile up in it over
 * several calls.
 */
#include "image/KivTools.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::u16string>;

namespace {

// Both members point to one logger: `capture` keeps the concrete type, which lines() needs, and
// `logger` is the form the functions under test take. `capture` must be declared first, because
// members are initialised in that order and `logger` is set from it.
struct Logged {
    TSmartPointer<TCaptureLogger> capture = MakeSmart<TCaptureLogger>();
    TLoggerPtr logger = capture;
    Lines lines() const { return capture->Lines(); }
};

// Takes ints so that call sites can pass expressions such as 255 - v without a cast; values
// outside 0 to 255 wrap in the narrowing. Alpha defaults to opaque.
TKivColor C(int r, int g, int b, int a = 255)
{
    return MakeKivColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(a));
}

TRasterImage Filled(int w, int h, TKivColor c, bool alpha = false)
{
    TRasterImage image(w, h, alpha);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y, c);
    }
    return image;
}

// `a` is taken by value, so the caller's bytes stay as they are while the copy grows.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the decoder with a logger of its own, so `lines` receives the output of this one call. If
// decoding raises, the exception passes through and `lines` is not written.
TRasterImageSP Decode(const Bytes& bytes, Lines* lines = nullptr)
{
    Logged log;
    TRasterImageSP image;
    LoadLegacyKivImage(log.logger, MakeSmart<TMemoryStream>(bytes), image);
    if (lines) *lines = log.lines();
    return image;
}

std::u16string DecodeError(const Bytes& bytes)
{
    try {
        Decode(bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    // Text that differs from the messages expected below, so a decode that wrongly succeeds shows
    // up as a failed comparison.
    return u"<no exception>";
}

} // namespace

TEST(KivTools, Encode1BppWithoutTransparency)
{
    // 3 x 10: a dark column 0, a bright column 1, column 2 dark in rows 8 and 9.
    TRasterImage image = Filled(3, 10, C(255, 255, 255));
    for (int y = 0; y < 10; ++y)
        image.SetPixel(0, y, C(128, 0, 0));
    image.SetPixel(2, 8, C(0, 0, 0));
    image.SetPixel(2, 9, C(0, 0, 0));
    Logged log;
    TMemoryStreamSP out;
    EncodeLegacy1Bpp(log.logger, image, false, out);
    // After the 8 header bytes come bands of eight rows, one byte per column with the upper row in
    // bit 0. Dark column 0 gives FF in the first band and 03 in the second, which holds just rows
    // 8 and 9; column 2 is dark in those two rows, hence 00 and then 03.
    EXPECT_EQ(out->Bytes(), (Bytes{1, 0, 3, 0, 10, 0, 1, 0, 0xFF, 0x00, 0x00, 0x03, 0x00, 0x03}));
    // The height is logged with its value rounded up to whole bands, 10 to 16. The hex dump has
    // one line per band and ends with an empty line.
    const Lines want = {u"  width            = 3",
                        u"  height           = 10[16]",
                        u"  transparent      = False",
                        u"FF 00 00 ",
                        u"03 00 03 ",
                        u""};
    EXPECT_EQ(log.lines(), want);
}

TEST(KivTools, Encode1BppWithTransparency)
{
    // No bright opaque pixel: transparent colour 0, black pixels get bit 0.
    Logged log;
    TMemoryStreamSP out;
    EncodeLegacy1Bpp(log.logger, Filled(2, 2, C(0, 0, 0)), true, out);
    // Mode 2, so the two bytes after the header are the transparent colour, followed by one byte
    // for each of the two columns.
    EXPECT_EQ(out->Bytes(), (Bytes{2, 0, 2, 0, 2, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.lines()[3], u"  transparentColor = 0");

    // A bright opaque pixel: transparent colour 1; dark pixels get 1, the
    // bright one 0. A bright pixel with low alpha does not count.
    TRasterImage image = Filled(2, 1, C(0, 0, 0), true);
    // Alpha 128 is the lowest value that still counts as opaque here; 127 below falls on the other
    // side of the limit.
    image.SetPixel(1, 0, C(200, 200, 200, 128));
    EncodeLegacy1Bpp(log.logger, image, true, out);
    EXPECT_EQ(out->Bytes(), (Bytes{2, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    image.SetPixel(1, 0, C(200, 200, 200, 127));
    EncodeLegacy1Bpp(log.logger, image, true, out);
    // With no bright opaque pixel left, the transparent colour returns to 0. The dark pixel
    // becomes 0 and the bright one 1, the reverse of the result before.
    EXPECT_EQ(out->Bytes(), (Bytes{2, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(KivTools, EncodersBytesAndLogLines)
{
    // Two pixels chosen for the alpha encoders: alpha 200 and 100 lie on either side of the 1-bit
    // limit, so the 1 bpp case stores 01 00, while the 8 bpp case stores both values as they are.
    TRasterImage alpha = Filled(2, 1, C(40, 40, 40, 200), true);
    alpha.SetPixel(1, 0, C(0, 0, 255, 100));
    // One row per encoder. The lambdas bring the different parameter lists to one signature. In
    // the 8 bpp row the 300 equal pixels become two runs of marker A5, count and value, since a
    // count byte ends at 255: 255 + 45 = 300. In the 16 bpp alpha row blue sits in the top five
    // bits, so pure blue is 0xF800, stored as 00 F8.
    struct Case {
        const char* what;
        std::function<void(const TLoggerPtr&, TMemoryStreamSP&)> encode;
        Bytes want;
        Lines lines;
    } cases[] = {
        {"1 bpp alpha",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) { EncodeLegacy1BppAlpha(l, alpha, o); },
         {3, 0, 2, 0, 1, 0, 1, 0, 1, 0},
         {u"  width       = 2", u"  height      = 1[8]", u"01 00 ", u""}},
        {"8 bpp, 300 grey pixels",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) { EncodeLegacy8Bpp(l, Filled(300, 1, C(40, 10, 0)), true, o); },
         {1, 0, 0x2C, 1, 1, 0, 8, 0, 0xA5, 0xFF, 0x28, 0xA5, 0x2D, 0x28},
         {u"  width = 300", u"  height = 1"}},
        {"8 bpp alpha",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) { EncodeLegacy8BppAlpha(l, alpha, o); },
         {3, 0, 2, 0, 1, 0, 8, 0, 200, 100},
         {u"  width = 2", u"  height = 1"}},
        {"16 bpp alpha",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) { EncodeLegacy16BppAlpha(l, alpha, o); },
         {3, 0, 2, 0, 1, 0, 16, 0, 0x45, 0x29, 0x00, 0xF8},
         {u"  width  = 2", u"  height = 1"}},
        {"16 bpp, value $CAFE is escaped",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) {
             // The colour is made from the 16-bit value so that it reduces to 0xCAFE again. That
             // value also marks a run, so a single such pixel has to be written as a run of length
             // 1: marker, count 1, value.
             EncodeLegacy16BppBgr565(l, Filled(1, 1, Rgb565ToKivColor(0xCAFE)), false, o);
         },
         {1, 0, 1, 0, 1, 0, 16, 0, 0xFE, 0xCA, 1, 0, 0xFE, 0xCA},
         {u"  width       = 1", u"  height      = 1", u"  transparent = False"}},
        {"32 bpp",
         [&](const TLoggerPtr& l, TMemoryStreamSP& o) {
             // Five equal pixels make one run: a 32-bit marker, a 32-bit count of 5 and the pixel
             // with its alpha byte first, then blue, green and red.
             EncodeLegacy32BppArgb8888(l, Filled(5, 1, C(1, 2, 3, 4), true), o);
         },
         {1, 0, 5, 0, 1, 0, 32, 0, 0xEF, 0xBE, 0xAD, 0xDE, 5, 0, 0, 0, 4, 3, 2, 1},
         {u"  width       = 5", u"  height      = 1"}},
    };
    // A fresh logger and stream for each row keep the lines of one encoder out of the next
    // comparison; `what` names the row that failed.
    for (const auto& c : cases) {
        Logged log;
        TMemoryStreamSP out;
        c.encode(log.logger, out);
        EXPECT_EQ(out->Bytes(), c.want) << c.what;
        EXPECT_EQ(log.lines(), c.lines) << c.what;
    }
}

TEST(KivTools, Encode16BppWithTransparencyUsesAnUnusedKey)
{
    // Pixel 0 is transparent, pixel 1 reduces to the first candidate (1), so
    // the key is 2 and the opaque pixel keeps its own value.
    TRasterImage image(2, 1, true);
    image.SetPixel(0, 0, C(9, 9, 9, 0));
    // Red 9 loses its three low bits and becomes 1, as red occupies the lowest bits of the 16-bit
    // value.
    image.SetPixel(1, 0, C(9, 0, 0, 255));
    Logged log;
    TMemoryStreamSP out;
    EncodeLegacy16BppBgr565(log.logger, image, true, out);
    // The key 2 appears twice: as the transparent colour after the header and as the value of
    // pixel 0. Pixel 1 follows as 1.
    EXPECT_EQ(out->Bytes(), (Bytes{2, 0, 2, 0, 1, 0, 16, 0, 2, 0, 2, 0, 1, 0}));
    EXPECT_EQ(log.lines()[2], u"  transparent = True");
    // Decoding gives the transparent pixel back.
    const TRasterImageSP back = Decode(out->Bytes());
    EXPECT_EQ(back->Pixel(0, 0).u8A, 0);
    // Red comes back as 8 and not 9, because 9 >> 3 is 1 and 1 << 3 is 8.
    EXPECT_EQ(back->Pixel(1, 0), C(8, 0, 0, 255));

    try {
        // Filled makes an image without an alpha channel by default, and asking for transparency
        // on such an image must raise.
        EncodeLegacy16BppBgr565(log.logger, Filled(1, 1, C(0, 0, 0)), true, out);
        // Without this line the test would also pass when nothing is raised.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The source image has no transparency info");
    }
}

TEST(KivTools, EncodersRefuseImagesBeyondTheHeader)
{
    Logged log;
    TMemoryStreamSP out;
    // The width field has 16 bits, so 70000 can't be stored.
    EXPECT_THROW(EncodeLegacy8Bpp(log.logger, TRasterImage(70000, 1, false), false, out), Exception);
    // The refusal has to come before the output stream is created.
    EXPECT_TRUE(out.IsNull());
}

TEST(KivTools, DecoderRoundTrips)
{
    // Eleven rows need two bands at 1 bpp, the second one partly filled, and the odd width gives
    // rows that don't end on an even pixel count.
    TRasterImage picture(5, 11, true);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The steps of 50 and 20 spread the values over both sides of the grey limit and wrap
            // past 255, for example x = 4, y = 3 gives 260 and so 4. Alpha alternates between 0
            // and 255 like a chessboard.
            const auto v = static_cast<std::uint8_t>((x * 50 + y * 20) % 256);
            picture.SetPixel(x, y, C(v, v / 2, 255 - v, (x + y) % 2 ? 255 : 0));
        }
    }
    Logged log;
    TMemoryStreamSP out;

    EncodeLegacy1Bpp(log.logger, picture, false, out);
    TRasterImageSP one = Decode(out->Bytes());
    EXPECT_FALSE(one->HasAlpha());
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Grey 128 still counts as dark and sets the bit; from 129 on the pixel is bright.
            EXPECT_EQ(one->Pixel(x, y), BoolToKivColor(KivColorToGrey(picture.Pixel(x, y)) <= 128));
        }
    }

    EncodeLegacy8Bpp(log.logger, picture, false, out);
    Lines lines;
    TRasterImageSP grey = Decode(out->Bytes(), &lines);
    // The decoder logs a transparent colour of 0 for mode 1 too, although the stream has no such
    // field.
    EXPECT_EQ(lines,
              (Lines{u"KivMode: 1: simple", u"Width: 5", u"Height: 11", u"BitPerPixel: 8", u"TransparentColor: 0"}));
    EXPECT_EQ(grey->Pixel(3, 4), GreyToKivColor(KivColorToGrey(picture.Pixel(3, 4))));

    EncodeLegacy8BppAlpha(log.logger, picture, out);
    TRasterImageSP alpha = Decode(out->Bytes());
    ASSERT_TRUE(alpha->HasAlpha());
    // This format stores alpha alone, so the decoded colour is black and the alpha matches the
    // source: 255 at (1, 0), 0 at (0, 0).
    EXPECT_EQ(alpha->Pixel(1, 0), C(0, 0, 0, 255));
    EXPECT_EQ(alpha->Pixel(0, 0), C(0, 0, 0, 0));

    EncodeLegacy16BppAlpha(log.logger, picture, out);
    TRasterImageSP colour = Decode(out->Bytes());
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The expected value passes through the same reduction to 16 bits, which has no room
            // for the source's alpha.
            EXPECT_EQ(colour->Pixel(x, y), Rgb565ToKivColor(KivColorToRgb565(picture.Pixel(x, y))));
        }
    }
}

TEST(KivTools, DecodeTransparent1Bpp)
{
    // Mode 2 with transparent colour 1: black pixels are the transparent ones.
    const TRasterImageSP image = Decode({2, 0, 2, 0, 1, 0, 1, 0, 1, 0, 1, 0});
    ASSERT_TRUE(image->HasAlpha());
    // Column 0 holds 01, so its top pixel equals the transparent colour 1 and decodes with alpha
    // 0; column 1 holds 00 and becomes opaque white.
    EXPECT_EQ(image->Pixel(0, 0), C(0, 0, 0, 0));
    EXPECT_EQ(image->Pixel(1, 0), C(255, 255, 255, 255));
}

TEST(KivTools, DecoderErrors)
{
    // The streams break off at different points. At 1 bpp, 2 x 9 pixels need two bands of two
    // bytes, and three bytes are given. At 16 bpp, 2 x 2 pixels need four values and three are
    // there, so the message names the missing pixel. In the forged case the single run covers
    // 65535 pixels, one row of the 65535 claimed.
    struct Case {
        const char* what;
        Bytes bytes;
        std::u16string want;
    } cases[] = {
        {"mode 0", {0, 0, 1, 0, 1, 0, 8, 0}, u"Kiv Type: 0 is unknown!"},
        {"mode 4", {4, 0, 1, 0, 1, 0, 8, 0}, u"Kiv Type: 4 is unknown!"},
        {"32 bits are not read", {1, 0, 1, 0, 1, 0, 32, 0}, u"Bits per pixel: 32 is unknown!"},
        {"short header", {1, 0, 1}, u"End of stream!"},
        {"1-bit data missing", {1, 0, 2, 0, 9, 0, 1, 0, 0, 0, 0}, u"End of stream!"},
        {"8-bit data ends early", {1, 0, 3, 0, 1, 0, 8, 0, 7, 7}, u"End of stream!"},
        {"16-bit data ends in row 1", {1, 0, 2, 0, 2, 0, 16, 0, 1, 0, 2, 0, 3, 0}, u"Only data for y = 1 x = 1"},
        {"forged size", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 16, 0, 0xFE, 0xCA, 0xFF, 0xFF, 0, 0}, u"End of stream!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeError(c.bytes), c.want) << c.what;
}

TEST(KivTools, LoadImageByExtension)
{
    TMemoryStream png;
    Filled(2, 1, C(1, 2, 3)).SavePng(png);
    Logged log;
    TRasterImageSP image;
    // The directory and the name contain further dots and the extension has mixed case: the part
    // after the last dot decides, whatever its case.
    LoadImageByExtension(log.logger, MakeSmart<TMemoryStream>(png.Bytes()), u"dir.v2/pic.final.PnG", image);
    EXPECT_EQ(image->Pixel(1, 0), C(1, 2, 3));

    // The same `image` variable is reused, so the loader must replace the picture already held
    // there. The stream is a 1 x 1 image at 8 bpp with grey 9.
    LoadImageByExtension(log.logger, MakeSmart<TMemoryStream>(Bytes{1, 0, 1, 0, 1, 0, 8, 0, 9}), u"x.IMG", image);
    EXPECT_EQ(image->Pixel(0, 0), GreyToKivColor(9));

    // A ".JPEG" name goes to the JPEG reader (which refuses PNG bytes).
    try {
        LoadImageByExtension(log.logger, MakeSmart<TMemoryStream>(png.Bytes()), u"photo.JPEG", image);
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message().substr(0, 6), u"JPEG: ");
    }
    try {
        LoadImageByExtension(log.logger, MakeSmart<TMemoryStream>(png.Bytes()), u"noextension", image);
        FAIL();
    } catch (const Exception& e) {
        // Without a dot the whole name stands in for the extension, which is why it appears twice.
        EXPECT_EQ(e.Message(), u"bitmap type: noextension = noextension is unknown");
    }
}

TEST(KivTools, Blends)
{
    Logged log;
    TRasterImage image(2, 1, true);
    image.SetPixel(0, 0, C(255, 255, 255, 128));
    image.SetPixel(1, 0, C(9, 9, 9, 0));
    TRasterImageSP out;
    BlendPngOntoColor(log.logger, C(0, 0, 0, 255), image, out);
    // White at alpha 128 over black gives 255 * 128 / 255 = 128, and the result is opaque.
    EXPECT_EQ(out->Pixel(0, 0), C(128, 128, 128, 255));
    EXPECT_EQ(out->Pixel(1, 0), C(0, 0, 0, 255));

    TRasterImage background = Filled(10, 20, C(0, 0, 0, 255));
    TRasterImage front = Filled(15, 5, C(200, 100, 0, 255), true);
    front.SetPixel(0, 0, C(0, 0, 0, 255));
    BlendPngOntoPng(log.logger, background, front, out);
    // The result covers the area common to both pictures: the smaller width, 10 of 10 and 15, and
    // the smaller height, 5 of 20 and 5.
    EXPECT_EQ(out->Width(), 10);
    EXPECT_EQ(out->Height(), 5);
    EXPECT_EQ(out->Pixel(3, 3), C(200, 100, 0, 255));

    MaskPixelsEqualToBackground(log.logger, background, front, out);
    EXPECT_EQ(out->Width(), 10);
    // The front pixel at (0, 0) was set to the background's black, so it turns transparent; its
    // neighbour differs and keeps its colour.
    EXPECT_EQ(out->Pixel(0, 0).u8A, 0);
    EXPECT_EQ(out->Pixel(1, 0), C(200, 100, 0, 255));
}

TEST(KivTools, BitmapSectorBytes)
{
    Logged log;
    TRasterImage bitmap = Filled(16, 16, C(255, 255, 255));
    bitmap.SetPixel(0, 0, C(0, 0, 0));
    auto one = MakeSmart<TMemoryStream>();
    WriteBitmapSector(log.logger, one, {MakeSmart<TRasterImage>(bitmap)});
    // The sector starts with a table of 21 bytes: the number of bitmaps and ten 16-bit offsets, 1
    // + 10 * 2. The first bitmap follows directly, so its offset is 21.
    Bytes want(21, 0);
    want[0] = 1;
    want[1] = 21;
    want = Concat(want, {16, 0, 0, 0, 16, 0, 0, 0, 5, 0, 0, 0, 16, 0, 0, 0});
    // Sixteen columns in two bands make 32 bytes; the one dark pixel at (0, 0) sets bit 0 of the
    // first.
    Bytes bands(32, 0);
    bands[0] = 1;
    want = Concat(want, bands);
    EXPECT_EQ(one->Bytes(), want);
    const Lines lines = log.lines();
    // Stops here if lines are missing, as the indexed accesses below would otherwise read past the
    // end.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], u"creating bitmaps...");
    EXPECT_EQ(lines[1], u"  width            = 16");
    EXPECT_EQ(lines[2], u"  height           = 16[16]");
    EXPECT_EQ(lines[3].substr(0, 6), u"01 00 ");
    EXPECT_EQ(lines.back(), u"creating bitmap sector...");

    auto two = MakeSmart<TMemoryStream>();
    WriteBitmapSector(log.logger, two, {MakeSmart<TRasterImage>(bitmap), MakeSmart<TRasterImage>(bitmap)});
    EXPECT_EQ(two->Size(), 21 + 2 * 48);
    // A bitmap takes 16 header bytes and 32 data bytes, so the second starts at 21 + 48 = 69. Its
    // offset is stored at byte 3, after the count and the first offset.
    EXPECT_EQ(two->Bytes()[3], 69);

    auto none = MakeSmart<TMemoryStream>();
    WriteBitmapSector(log.logger, none, {});
    // With no bitmaps the table is still written in full, and the first offset is 21 even though
    // the count is 0.
    EXPECT_EQ(none->Bytes(), (Bytes{0, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KivTools, BitmapSectorLimits)
{
    Logged log;
    // All eleven entries share one image; the count alone matters here.
    std::vector<TRasterImageSP> eleven(11, MakeSmart<TRasterImage>(1, 1, false));
    auto stream = MakeSmart<TMemoryStream>();
    try {
        WriteBitmapSector(log.logger, stream, eleven);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Only 10 bitmaps are supported");
    }
    // Two bitmaps of 70016 bytes: the second would start beyond 65535.
    auto big = MakeSmart<TRasterImage>(70000, 8, false);
    try {
        WriteBitmapSector(log.logger, stream, {big, big});
        FAIL();
    } catch (const Exception& e) {
        // 70000 columns in one band plus the 16 header bytes make 70016, and 21 + 70016 = 70037
        // doesn't fit in a 16-bit offset.
        EXPECT_EQ(e.Message(), u"bitmap sector offset 70037 of bitmap 1 exceeds 65535");
    }
    // Neither of the two failed calls may leave a partial sector in the stream.
    EXPECT_EQ(stream->Size(), 0);
    // Eleven names fail before any file is opened.
    try {
        CreateBitmapSector(log.logger, stream, std::vector<std::u16string>(11, u"/does/not/exist.png"));
        FAIL();
    } catch (const Exception& e) {
        // The files don't exist, so getting this message instead of a load error shows that the
        // count is checked first.
        EXPECT_EQ(e.Message(), u"Only 10 bitmaps are supported");
    }
}

TEST(KivTools, BitmapSectorFromFilesWritesNothingOnFailure)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kivtools_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::u16string png = AsciiToUtf16((dir / "a.png").string());
    {
        // The inner block ends the life of the file stream before the picture is loaded below.
        TFileStream f(png, TFileMode::fmCreate);
        Filled(16, 16, C(0, 0, 0)).SavePng(f);
    }
    Logged log;
    auto stream = MakeSmart<TMemoryStream>();
    CreateBitmapSector(log.logger, stream, {png});
    // 21 table bytes plus one 16 x 16 bitmap of 48 bytes.
    EXPECT_EQ(stream->Size(), 69);
    EXPECT_EQ(log.lines()[0], u"loading: 0: " + png);
    EXPECT_EQ(BuildBitmapSector(log.logger, {png})->Bytes(), stream->Bytes());

    auto untouched = MakeSmart<TMemoryStream>();
    // The first file loads and the second doesn't, so the sector may be written only after the
    // whole list has been read.
    EXPECT_THROW(CreateBitmapSector(log.logger, untouched, {png, u"/missing/b.png"}), Exception);
    EXPECT_EQ(untouched->Size(), 0);
    fs::remove_all(dir);
}
