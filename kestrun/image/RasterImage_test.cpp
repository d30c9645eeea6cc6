/*
 * Checks that TRasterImage loads PNG, JPEG and BMP data into the right pixels, saves PNG that
 * reads back unchanged, and refuses damaged files. Helpers build each file in memory: libpng and
 * libjpeg encode theirs, while BMPs are put together byte by byte so that their headers can
 * declare sizes the data does not back. The bytes go through a TMemoryStream into a loader, and
 * the result is compared pixel by pixel. Refusals are checked by exception type or, where the
 * reason matters, by the exact message. The tests share no state, so their order does not matter.
 */
#include "image/RasterImage.h"

#include "base/Stream.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A palette PNG whose second entry is half transparent through tRNS.
Bytes PalettePngWithTrns()
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = 2;
    // Entries are R, G, B, A: opaque red, then blue with alpha 128. A PNG palette holds no alpha,
    // so libpng has to put it into a tRNS chunk.
    const std::uint8_t colormap[] = {255, 0, 0, 255, 0, 0, 255, 128};
    const std::uint8_t pixels[] = {0, 1};
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call does the writing.
    // A row stride of 0 means rows without gaps.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
    // The second call sets size to the bytes really written, so anything beyond them is dropped.
    out.resize(size);
    return out;
}

// Two grey pixels, 10 and 200, with neither palette nor alpha, made with the same two calls: one
// for the size, one for the data.
Bytes GreyPng()
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_GRAY;
    const std::uint8_t pixels[] = {10, 200};
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr));
    out.resize(size);
    return out;
}

// Encodes a picture of one flat colour; sample points to the values of a single pixel, one per
// component. A flat colour keeps the JPEG loss small enough for the tests to compare pixels within
// a narrow tolerance.
Bytes Jpeg(int width, int height, J_COLOR_SPACE space, int components, const std::uint8_t* sample)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it. The standard one ends the process on an error, so no failure comes back to the
    // caller.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    // The defaults depend on in_color_space, so it is set first; quality is set afterwards because
    // the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // All rows are alike, so one row is filled once and handed to libjpeg for every scanline.
    Bytes row(static_cast<std::size_t>(width * components));
    for (int x = 0; x < width; ++x)
        std::copy_n(sample, components, &row[static_cast<std::size_t>(x * components)]);
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer and size are final only after jpeg_finish_compress. jpeg_mem_dest allocated the
    // buffer with malloc, and destroying the compressor does not release it, hence the copy and
    // the free below.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// Writes v low byte first, as BMP stores its numbers: 0x7C00 becomes 00 7C. It overwrites in
// place, so b must already reach at + 1.
void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The four-byte counterpart of Put16: byte i takes bits 8 * i and up, so 40 becomes 28 00 00 00 in
// hex.
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP with a 40-byte info header, the palette or masks given, then pixels.
Bytes Bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
          const Bytes& paletteOrMasks, const Bytes& pixels, std::uint32_t colorsUsed = 0)
{
    // The 14-byte file header and the 40-byte info header. The bytes start as zero, so header
    // fields not set below stay 0.
    Bytes b(54);
    b[0] = 'B';
    b[1] = 'M';
    // Pixels follow the palette or masks directly: a palette of two entries takes 8 bytes and puts
    // them at 62.
    const std::uint32_t offset = static_cast<std::uint32_t>(54 + paletteOrMasks.size());
    Put32(b, 2, static_cast<std::uint32_t>(offset + pixels.size()));
    Put32(b, 10, offset);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(width));
    // The cast keeps the bits of a negative height, which is how BMP marks rows stored top-down.
    Put32(b, 22, static_cast<std::uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    Put32(b, 30, compression);
    // Zero means a full palette for the depth, such as two entries at 1 bit. A shorter palette
    // needs its count given here.
    Put32(b, 46, colorsUsed);
    b.insert(b.end(), paletteOrMasks.begin(), paletteOrMasks.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TRasterImage LoadBmpBytes(const Bytes& bytes)
{
    TMemoryStream s(bytes);
    return TRasterImage::LoadBmp(s);
}

// Compares the three colours and leaves alpha alone. The coordinates in the message tell which of
// a test's many calls failed.
void ExpectRgb(const TRasterImage& image, int x, int y, int r, int g, int b)
{
    const TKivColor c = image.Pixel(x, y);
    EXPECT_EQ(c.u8R, r) << x << "," << y;
    EXPECT_EQ(c.u8G, g) << x << "," << y;
    EXPECT_EQ(c.u8B, b) << x << "," << y;
}

} // namespace

TEST(RasterImage, PngRoundTripWith16BitSamples)
{
    TRasterImage image(3, 2, true);
    image.SetPixel(0, 0, MakeKivColor(1, 2, 3, 4));
    // Colour under an alpha of 0 has to survive too; premultiplying anywhere on the way would turn
    // this pixel black.
    image.SetPixel(2, 1, MakeKivColor(255, 128, 0, 0));
    TMemoryStream png;
    image.SavePng(png);
    // IHDR: bit depth 16, colour type 6 (RGB with alpha).
    EXPECT_EQ(png.Bytes()[24], 16);
    // The signature takes 8 bytes, the chunk's length and name 8, width and height 8, so the bit
    // depth stands at 24 and the colour type at 25.
    EXPECT_EQ(png.Bytes()[25], 6);
    // The file was written through this same stream, so reading has to go back to its start.
    png.SetPosition(0);
    const TRasterImage back = TRasterImage::LoadPng(png);
    ASSERT_EQ(back.Width(), 3);
    ASSERT_EQ(back.Height(), 2);
    EXPECT_TRUE(back.HasAlpha());
    // The full sample arrays are compared, not just the two pixels set. A sample of 128 is saved
    // as 80 80 in hex and must come back as 128.
    EXPECT_EQ(back.RgbData(), image.RgbData());
    EXPECT_EQ(back.AlphaData(), image.AlphaData());

    TRasterImage opaque(1, 1, false);
    TMemoryStream rgb;
    opaque.SavePng(rgb);
    EXPECT_EQ(rgb.Bytes()[25], 2); // RGB
    rgb.SetPosition(0);
    EXPECT_FALSE(TRasterImage::LoadPng(rgb).HasAlpha());
}

TEST(RasterImage, PngPaletteTransparencyBecomesAlpha)
{
    TMemoryStream s(PalettePngWithTrns());
    const TRasterImage image = TRasterImage::LoadPng(s);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.Pixel(0, 0), MakeKivColor(255, 0, 0, 255));
    EXPECT_EQ(image.Pixel(1, 0), MakeKivColor(0, 0, 255, 128));

    // Without transparency the loader must not add alpha, and a grey sample has to be repeated in
    // all three colours.
    TMemoryStream grey(GreyPng());
    const TRasterImage g = TRasterImage::LoadPng(grey);
    EXPECT_FALSE(g.HasAlpha());
    ExpectRgb(g, 1, 0, 200, 200, 200);
}

TEST(RasterImage, BadPngAndJpegRaise)
{
    TMemoryStream garbage(Bytes{1, 2, 3});
    EXPECT_THROW(TRasterImage::LoadPng(garbage), EInvalidGraphic);
    // Half of the file still begins with a valid signature, so the refusal must come from the
    // missing data.
    Bytes cut = PalettePngWithTrns();
    cut.resize(cut.size() / 2);
    TMemoryStream truncated(cut);
    EXPECT_THROW(TRasterImage::LoadPng(truncated), EInvalidGraphic);
    // These bytes pass LoadJpeg's check of the first two, so the refusal comes from libjpeg's
    // header reading, which runs out of data looking for the next marker.
    TMemoryStream notJpeg(Bytes{0xFF, 0xD8, 0, 0});
    EXPECT_THROW(TRasterImage::LoadJpeg(notJpeg), EInvalidGraphic);
    TRasterImage empty;
    TMemoryStream out;
    EXPECT_THROW(empty.SavePng(out), EInvalidGraphic);
}

TEST(RasterImage, JpegRgbGreyAndCmyk)
{
    const std::uint8_t red[] = {250, 10, 10};
    TMemoryStream rgb(Jpeg(16, 8, JCS_RGB, 3, red));
    const TRasterImage a = TRasterImage::LoadJpeg(rgb);
    EXPECT_EQ(a.Width(), 16);
    EXPECT_EQ(a.Height(), 8);
    EXPECT_FALSE(a.HasAlpha());
    // JPEG is lossy, so the colours are compared within a tolerance even at quality 95.
    EXPECT_NEAR(a.Pixel(3, 3).u8R, 250, 6);
    EXPECT_NEAR(a.Pixel(3, 3).u8G, 10, 6);

    const std::uint8_t grey[] = {100};
    TMemoryStream g(Jpeg(8, 8, JCS_GRAYSCALE, 1, grey));
    const TRasterImage b = TRasterImage::LoadJpeg(g);
    EXPECT_NEAR(b.Pixel(0, 0).u8R, 100, 3);
    // Grey expands to the same value in each colour, so this comparison can be exact.
    EXPECT_EQ(b.Pixel(0, 0).u8R, b.Pixel(0, 0).u8B);

    // Inverted CMYK as Adobe writes it: no ink at all is white.
    const std::uint8_t white[] = {255, 255, 255, 255};
    // Four components take the loader's CMYK branch: 255 * 255 / 255 gives 255 for each colour.
    TMemoryStream c(Jpeg(8, 8, JCS_CMYK, 4, white));
    const TRasterImage w = TRasterImage::LoadJpeg(c);
    EXPECT_NEAR(w.Pixel(0, 0).u8G, 255, 3);
}

// A JPEG whose data cannot hold the picture its frame declares (at least one
// bit per block) is refused before the picture's memory is taken; one whose
// data could hold it but ends early fails as libjpeg reports it.
TEST(RasterImage, JpegsWhoseDataCanNotHoldTheirPictureAreRefused)
{
    const std::uint8_t red[] = {250, 10, 10};
    const Bytes real = Jpeg(16, 8, JCS_RGB, 3, red);
    // The same file with the frame's height and width set.
    const auto declaring = [&](std::uint16_t width, std::uint16_t height) {
        Bytes b = real;
        // The search starts after the two-byte start-of-image marker. After FF C0 come two bytes
        // of length and one of precision, then height and width, high byte first: 8000 is 1F 40.
        // The bound keeps at + 8 inside the data.
        for (std::size_t at = 2; at + 9 < b.size(); ++at) {
            if (b[at] == 0xFF && b[at + 1] == 0xC0) {
                b[at + 5] = static_cast<std::uint8_t>(height >> 8);
                b[at + 6] = static_cast<std::uint8_t>(height);
                b[at + 7] = static_cast<std::uint8_t>(width >> 8);
                b[at + 8] = static_cast<std::uint8_t>(width);
                return b;
            }
        }
        ADD_FAILURE() << "no frame";
        return b;
    };
    // The encoded length is the encoder's affair, so the expected messages take it from the file
    // itself.
    const std::u16string size = UIntToStr(real.size());
    // At one bit per 8 x 8 block, 8000 x 8000 needs 125,000 bytes for its luminance alone, far
    // beyond this small file. The 100 luminance blocks of 80 x 80 need only 13 bytes, so that case
    // gets as far as decoding.
    const struct {
        const char* what;
        Bytes bytes;
        std::u16string error;
    } cases[] = {
        {"8000 x 8000", declaring(8000, 8000),
         u"JPEG: a file of " + size + u" bytes can not hold the 8000 x 8000 pixels it declares"},
        {"65000 x 1", declaring(65000, 1),
         u"JPEG: a file of " + size + u" bytes can not hold the 65000 x 1 pixels it declares"},
        {"80 x 80: blocks enough, data short", declaring(80, 80),
         u"JPEG: Corrupt JPEG data: premature end of data segment"},
    };
    for (const auto& c : cases) {
        TMemoryStream in(c.bytes);
        // Stays empty if the load succeeds, which then fails the comparison below, as every case
        // here expects a message.
        std::u16string error;
        try {
            TRasterImage::LoadJpeg(in);
        } catch (const EInvalidGraphic& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(RasterImage, BmpDepths)
{
    // 24 bits, bottom-up, 2 x 2, rows padded to 8 bytes.
    const Bytes rows24 = {0, 0, 255, 0, 255, 0, 0, 0, /* bottom */ 255, 0, 0, 255, 255, 255, 0, 0};
    // Samples are stored blue, green, red, so 0, 0, 255 is red. Two pixels take 6 bytes and two
    // zeros pad the row to a multiple of four.
    const TRasterImage a = LoadBmpBytes(Bmp(2, 2, 24, 0, {}, rows24));
    ExpectRgb(a, 0, 1, 255, 0, 0); // first file row is the bottom row
    ExpectRgb(a, 1, 1, 0, 255, 0);
    ExpectRgb(a, 0, 0, 0, 0, 255);
    ExpectRgb(a, 1, 0, 255, 255, 255);
    EXPECT_FALSE(a.HasAlpha());

    // The same rows top-down.
    const TRasterImage top = LoadBmpBytes(Bmp(2, -2, 24, 0, {}, rows24));
    // With a negative height the first row of the file is row 0 of the picture.
    ExpectRgb(top, 0, 0, 255, 0, 0);

    // 1 bit with a two-entry palette: black, white.
    const Bytes palette1 = {0, 0, 0, 0, 255, 255, 255, 0};
    // The highest bit is the leftmost pixel: 1, 0, 1 gives white, black, white.
    const TRasterImage one = LoadBmpBytes(Bmp(3, 1, 1, 0, palette1, {0b10100000, 0, 0, 0}));
    ExpectRgb(one, 0, 0, 255, 255, 255);
    ExpectRgb(one, 1, 0, 0, 0, 0);
    ExpectRgb(one, 2, 0, 255, 255, 255);

    // 4 and 8 bits with a palette of three colours.
    const Bytes palette3 = {0, 0, 0, 0, 0, 0, 200, 0, 0, 200, 0, 0};
    // The high nibble comes first, so 0x12 is entry 1 and then entry 2. The count of 3 tells the
    // loader that the palette is shorter than the 16 entries of 4 bits.
    const TRasterImage four = LoadBmpBytes(Bmp(3, 1, 4, 0, palette3, {0x12, 0x00, 0, 0}, 3));
    ExpectRgb(four, 0, 0, 200, 0, 0);
    ExpectRgb(four, 1, 0, 0, 200, 0);
    ExpectRgb(four, 2, 0, 0, 0, 0);
    const TRasterImage eight = LoadBmpBytes(Bmp(2, 1, 8, 0, palette3, {2, 9, 0, 0}, 3));
    ExpectRgb(eight, 0, 0, 0, 200, 0);
    ExpectRgb(eight, 1, 0, 0, 0, 0); // index beyond the palette: black

    // 16 bits 5-5-5 and 5-6-5 bit fields; 32 bits with and without fields.
    Bytes px16(4);
    Put16(px16, 0, 0x7C00);
    // 0x7C00 sets all five red bits; full red has to scale to 255, not stop at 248.
    const TRasterImage r555 = LoadBmpBytes(Bmp(1, 1, 16, 0, {}, px16));
    ExpectRgb(r555, 0, 0, 255, 0, 0);
    Bytes masks565(12);
    Put32(masks565, 0, 0xF800);
    Put32(masks565, 4, 0x07E0);
    Put32(masks565, 8, 0x001F);
    Put16(px16, 0, 0x07E0);
    // The masks stand where a palette would. 0x07E0 is pure green only under 5-6-5: read as 5-5-5
    // it would also set the lowest red bit.
    const TRasterImage g565 = LoadBmpBytes(Bmp(1, 1, 16, 3, masks565, px16));
    ExpectRgb(g565, 0, 0, 0, 255, 0);
    const TRasterImage argb = LoadBmpBytes(Bmp(1, 1, 32, 0, {}, {10, 20, 30, 0}));
    ExpectRgb(argb, 0, 0, 30, 20, 10);
}

TEST(RasterImage, BmpRle)
{
    const Bytes palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    // RLE8 4 x 2: bottom row "1 1 1 2" (a run, then an absolute pair padded),
    // end of line, top row a run of two 2s and then the end of the bitmap.
    const Bytes rle8 = {3, 1, 0, 3, 2, 2, 2, 0, 0, 0, 2, 2, 0, 1};
    // The code 0, 3 introduces three literal values and a padding byte that keeps the codes at
    // even offsets. Only the first value has room in the row of 4, at x 3.
    const TRasterImage a = LoadBmpBytes(Bmp(4, 2, 8, 1, palette, rle8, 3));
    ExpectRgb(a, 0, 1, 255, 0, 0);
    ExpectRgb(a, 2, 1, 255, 0, 0);
    ExpectRgb(a, 3, 1, 0, 255, 0);
    ExpectRgb(a, 4 - 3, 0, 0, 255, 0);
    ExpectRgb(a, 2, 0, 0, 0, 0); // skipped: palette entry 0
    // RLE4: a run of 4 nibbles alternating 1, 2.
    const Bytes rle4 = {4, 0x12, 0, 1};
    const TRasterImage b = LoadBmpBytes(Bmp(4, 1, 4, 2, palette, rle4, 3));
    ExpectRgb(b, 0, 0, 255, 0, 0);
    ExpectRgb(b, 1, 0, 0, 255, 0);
    ExpectRgb(b, 2, 0, 255, 0, 0);
    // Runs past the row end are cut, deltas past the edge are harmless.
    const Bytes wild = {255, 1, 0, 2, 255, 0, 0, 1};
    // A run of 255 pixels meets a row of 4, then a delta moves 255 to the right before the end
    // code. Neither may raise.
    EXPECT_NO_THROW(LoadBmpBytes(Bmp(4, 1, 8, 1, palette, wild, 3)));
}

// An uncompressed bitmap whose file cannot hold the rows it declares is
// refused before the picture's memory is taken. Run codes may end the
// picture early, the rest taking palette entry 0: such a bitmap loads
// whatever it declares; one whose codes the file cuts off is refused.
TEST(RasterImage, BmpsWhoseFileCanNotHoldTheirPixelsAreRefused)
{
    const Bytes palette = {0, 0, 0, 0, 0, 0, 255, 0};
    const Bytes rows24 = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const Bytes shortRows(rows24.begin(), rows24.end() - 1);
    // The sizes in the messages are 54 header bytes plus palette and pixels: 54 + 8 + 996 = 1058.
    // A row of 8000 one-bit pixels takes exactly 1000 bytes, so the two such cases sit on either
    // side of the limit.
    const struct {
        const char* what;
        Bytes bytes;
        std::u16string error; // empty: it loads, as wide as it declares
        int width = 0;
    } cases[] = {
        {"8000 x 8000 of 4 bits, no pixels", Bmp(8000, 8000, 4, 0, palette, {}, 2),
         u"BMP: a file of 62 bytes can not hold the 8000 x 8000 pixels it declares"},
        {"100 x 100 of 24 bits, 3 bytes", Bmp(100, 100, 24, 0, {}, {1, 2, 3}),
         u"BMP: a file of 57 bytes can not hold the 100 x 100 pixels it declares"},
        {"2 x 2 of 24 bits, a byte short", Bmp(2, -2, 24, 0, {}, shortRows),
         u"BMP: a file of 69 bytes can not hold the 2 x 2 pixels it declares"},
        {"8000 x 1 of 1 bit, a row of 996 bytes", Bmp(8000, 1, 1, 0, palette, Bytes(996), 2),
         u"BMP: a file of 1058 bytes can not hold the 8000 x 1 pixels it declares"},
        {"8000 x 1 of 1 bit, a row of 1000 bytes", Bmp(8000, 1, 1, 0, palette, Bytes(1000), 2), u"", 8000},
        {"RLE8 of 8000 x 8000, cut off", Bmp(8000, 8000, 8, 1, palette, {3, 1, 0, 0, 3, 1}, 2),
         u"BMP: the compressed data is truncated"},
        {"RLE4 of 8000 x 8000, cut off", Bmp(8000, 8000, 4, 2, palette, {4, 0x11, 0, 3, 0x11}, 2),
         u"BMP: the compressed data is truncated"},
        {"RLE8 of 2000 x 2000, ended early", Bmp(2000, 2000, 8, 1, palette, {3, 1, 0, 1}, 2), u"", 2000},
    };
    for (const auto& c : cases) {
        std::u16string error;
        try {
            const TRasterImage image = LoadBmpBytes(c.bytes);
            // Reached only when the load succeeds. A case that should have been refused has width
            // 0 and fails here as well as on its message.
            EXPECT_EQ(image.Width(), c.width) << c.what;
        } catch (const EInvalidGraphic& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
    // The picture ended early: the rest takes palette entry 0.
    const TRasterImage early = LoadBmpBytes(Bmp(2000, 2000, 8, 1, palette, {3, 1, 0, 1}, 2));
    // Rows run bottom-up, so the run of three lands in row 1999 at x 0 to 2; x 3 is the first
    // pixel no code touched.
    ExpectRgb(early, 2, 1999, 255, 0, 0);
    ExpectRgb(early, 3, 1999, 0, 0, 0);
    ExpectRgb(early, 1999, 0, 0, 0, 0);
}

TEST(RasterImage, BadBmpsRaise)
{
    // Only the exception type is checked here. The forged size declares 2^40 pixels, more than
    // 32-bit arithmetic can hold, and so must be caught before any size is computed in a narrow
    // type or memory is taken.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"not a bitmap", {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"truncated header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}},
        {"truncated pixels", Bmp(100, 100, 24, 0, {}, {1, 2, 3})},
        {"zero width", Bmp(0, 1, 24, 0, {}, {})},
        {"forged size", Bmp(1 << 20, 1 << 20, 24, 0, {}, {})},
        {"unsupported depth", Bmp(1, 1, 7, 0, {}, {0, 0, 0, 0})},
        {"unsupported compression", Bmp(1, 1, 24, 4, {}, {0, 0, 0, 0})},
        {"RLE8 on 24 bits", Bmp(1, 1, 24, 1, {}, {0, 0, 0, 0})},
        {"truncated RLE", Bmp(4, 2, 8, 1, {}, {3, 1})},
        {"top-down RLE", Bmp(4, -2, 8, 1, {}, {0, 1})},
    };
    for (const auto& c : cases)
        EXPECT_THROW(LoadBmpBytes(c.bytes), EInvalidGraphic) << c.what;
}
