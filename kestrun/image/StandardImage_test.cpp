/*
 * Checks the in-memory picture against pixels, bytes and error texts written out in the tests, and
 * checks its faster paths against the slower ones they must equal. PNG input is either written by
 * libpng with random samples or put together chunk by chunk so that a chosen fault can be placed
 * in it. It is then loaded once directly and once through a TRasterImage, and size, pixels and
 * error text are compared. Pad images take a similar course: node graphs are loaded as they are or
 * written to a memory file and read back. Random generators have fixed seeds, so a failing case
 * comes back on the next run. A stream that was just written or read must be set back to position
 * 0 before the next reader takes it.
 */
#include "image/StandardImage.h"

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "image/KivReader.h"
#include "image/KivTools.h"
#include "image/KivWriter.h"
#include "image/PlainPng.h"
#include "image/RasterImage.h"
#include "image/RleCoder.h"
#include "testing/KivTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <functional>
#include <random>

using namespace kestrun;
using namespace kestrun::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes int so that loop counters and products can be passed without casts at the call. A value is
// cut to its low byte, so callers keep theirs within 0 to 255.
TKivColor C(int r, int g, int b, int a = 255)
{
    return MakeKivColor(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(a));
}

// A 3 x 2 image whose pixel (x, y) has red 10 * x + y.
TStandardImage Sample()
{
    // The constructor leaves new pixels undefined, so both loops must cover the whole image. Read
    // row by row the reds are 0, 10, 20 and then 1, 11, 21, six different values, so a pixel moved
    // to the wrong place shows in the transform tests.
    TStandardImage image(TStandardImage::TSize{3, 2});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            image.SetPixel(x, y, C(10 * x + y, 0, 0));
    }
    return image;
}

// The red channels row by row.
std::vector<int> Reds(const TStandardImage& image)
{
    // Columns run fastest, so the list has width * height entries and entry y * width + x belongs
    // to (x, y). The expected lists of the transform cases are written in this order.
    std::vector<int> reds;
    for (int y = 0; y < image.Size().cy; ++y) {
        for (int x = 0; x < image.Size().cx; ++x)
            reds.push_back(image.Pixel(x, y).u8R);
    }
    return reds;
}

// Turns the outcome of a load into text that a table can compare. The text returned after a load
// without exception matches no expected message, so a node that is wrongly accepted fails its own
// case and the remaining cases still run.
std::u16string LoadNodeError(const TKivHeaderNodeSP& node)
{
    try {
        TStandardImage().Load(node);
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no exception>";
}

// A PNG of the given form with random samples (palette indexes within the
// palette), written by libpng; tRNS with `trns` entries (palette) or a colour
// key taken from the first pixel, so that some pixels match it.
Bytes RandomPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, bool interlaced, int trns,
                std::mt19937& random, int filters = 0)
{
    // Samples per pixel: 4 for RGBA, 3 for RGB, 2 for grey with alpha. Grey and palette both have
    // one, a palette pixel being a single index.
    const int samples = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                        : colorType == PNG_COLOR_TYPE_RGB     ? 3
                        : colorType == PNG_COLOR_TYPE_GA      ? 2
                                                              : 1;
    // Rows are packed to bits and padded to a whole byte: 13 pixels of 1 bit are 13 bits, (13 + 7)
    // / 8 = 2 bytes, the last 3 bits unused.
    const std::size_t rowBytes = (std::size_t{width} * samples * bitDepth + 7) / 8;
    // As many entries as an index of this depth can name, 4 at depth 2 and 256 at depth 8. Random
    // packed indexes below 8 bits therefore lie within the palette by themselves. The cap at 8
    // keeps the number at 256 for depth 16, which has no palette.
    const int paletteSize = 1 << std::min(bitDepth, 8);
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (auto& row : rows) {
        for (auto& b : row)
            b = static_cast<std::uint8_t>(random());
        // Repeat a few pixels so runs occur as well.
        if (rowBytes > 8 && random() % 2 == 0) std::copy_n(row.begin(), rowBytes / 2, row.begin() + rowBytes / 2);
    }
    Bytes out;
    // Without error handlers of its own, libpng uses its default ones, which jump to the setjmp
    // point below. That point must therefore be set before the first call that can fail.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error comes back here with a nonzero value. Both structs are freed, the failure is
    // recorded and an empty PNG is returned, so the caller goes on with bytes that no loader
    // accepts.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test picture";
        return {};
    }
    // The output vector is handed over as libpng's io pointer, because a lambda used as a plain
    // function pointer can capture nothing.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            // libpng delivers the file in pieces of varying length, so the bytes are appended in
            // the order of the calls.
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 0 leaves the choice of row filters to libpng. Any other value is a mask of PNG_FILTER_
    // flags, and with it comes the small output buffer.
    if (filters != 0) {
        png_set_filter(png, 0, filters);
        // libpng writes an IDAT chunk when this buffer is full, so a chunk holds at most 97 bytes
        // of data and a larger picture is spread over many chunks.
        png_set_compression_buffer_size(png, 97); // many IDAT chunks
    }
    std::vector<png_color> palette(static_cast<std::size_t>(paletteSize));
    // Holds at least one entry even when no transparency is wanted. With trns 2 the first two
    // palette entries get a random alpha and the entries after them stay opaque.
    std::vector<png_byte> alphas(static_cast<std::size_t>(std::max(trns, 1)));
    for (auto& c : palette)
        c = {static_cast<png_byte>(random()), static_cast<png_byte>(random()), static_cast<png_byte>(random())};
    for (auto& a : alphas)
        a = static_cast<png_byte>(random());
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), paletteSize);
        if (trns > 0) png_set_tRNS(png, info, alphas.data(), trns, nullptr);
    } else if (trns > 0) {
        // The first pixel's samples as the colour key.
        const Bytes& r = rows[0];
        // Sample i of the first pixel as the file stores it. 16-bit samples have the high byte
        // first. Below 8 bits the first pixel sits in the top bits of byte 0: at depth 2 the byte
        // 0xB4 gives 0xB4 >> 6 = 2. That branch ignores i, since the only keyed form of such a
        // depth is grey with its one sample.
        auto sample = [&](int i) -> png_uint_16 {
            if (bitDepth == 16) return static_cast<png_uint_16>(r[2 * i] << 8 | r[2 * i + 1]);
            if (bitDepth == 8) return r[i];
            return static_cast<png_uint_16>(r[0] >> (8 - bitDepth));
        };
        png_color_16 key{};
        if (colorType == PNG_COLOR_TYPE_GRAY) {
            key.gray = sample(0);
        } else {
            key.red = sample(0);
            key.green = sample(1);
            key.blue = sample(2);
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the chunks that come before the image data, so palette and transparency have to be
    // set by now.
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    if (colorType == PNG_COLOR_TYPE_PALETTE && bitDepth == 8) {
        // Indexes past the palette are not allowed.
        for (auto& row : rows) {
            for (auto& b : row)
                b = static_cast<std::uint8_t>(b % paletteSize);
        }
    }
    // Takes the whole picture at once and makes the seven Adam7 passes itself when interlacing is
    // set. The row pointers refer into rows, which must stay unchanged in size until the call is
    // done.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The pixels and size of an image, or the error text of its loading.
struct TLoaded {
    // Stays 0 x 0 when loading raised an error, because size and pixels are taken after the load
    // has returned.
    TStandardImage::TSize size;
    Bytes pixels;
    // Empty when nothing was raised; the tests use that as the sign of success.
    std::u16string error;
};

// Runs one way of loading on a fresh image and turns the result, good or bad, into a value, so
// that two ways can be compared field by field. Only the library's Exception is turned into text;
// another type passes through and fails the test.
template <typename F>
TLoaded LoadWith(F load)
{
    TLoaded loaded;
    try {
        TStandardImage image;
        load(image);
        loaded.size = image.Size();
        loaded.pixels = image.Stream()->Bytes();
    } catch (const Exception& e) {
        loaded.error = e.Message();
    }
    return loaded;
}

// The path under test: LoadPng decodes straight into the image's pixel memory. The bytes get a
// stream of their own at position 0, so the same PNG can be loaded repeatedly.
TLoaded LoadDirect(const Bytes& png)
{
    return LoadWith([&](TStandardImage& image) {
        TMemoryStream s(png);
        image.LoadPng(s);
    });
}

// The reference path: the PNG is first decoded into a TRasterImage, whose pixels the image then
// takes over. Its result is what LoadDirect has to match.
TLoaded LoadThroughRaster(const Bytes& png)
{
    return LoadWith([&](TStandardImage& image) {
        TMemoryStream s(png);
        image.Load(TRasterImage::LoadPng(s));
    });
}

// Passes when both paths fail with the same text as well as when both succeed with the same
// pixels. A test that needs success must check LoadDirect's error for itself.
void ExpectSameLoad(const Bytes& png, const std::string& what)
{
    const TLoaded direct = LoadDirect(png);
    const TLoaded raster = LoadThroughRaster(png);
    EXPECT_EQ(direct.error, raster.error) << what;
    EXPECT_EQ(direct.size.cx, raster.size.cx) << what;
    EXPECT_EQ(direct.size.cy, raster.size.cy) << what;
    // Compared as a bool so that a mismatch reports the case's name and not the contents of two
    // pixel buffers.
    EXPECT_TRUE(direct.pixels == raster.pixels) << what;
}

// A PNG put together chunk by chunk, so that faults can be placed anywhere.
struct TPngParts {
    // The default is small, 5 x 4 pixels, so a case changes just the part it is about.
    std::uint32_t width = 5, height = 4;
    int colorType = 2;                                 // RGB
    std::vector<std::pair<std::string, Bytes>> before; // chunks before the data
    // Filter bytes repeat from the start when the rows outnumber them: with {0, 5} rows 0 and 2
    // get filter 0, rows 1 and 3 the invalid 5.
    std::vector<int> filters = {0, 1, 2, 3, 4};        // per row, in turn
    std::size_t idatSize = 0;                          // 0: one IDAT
    std::vector<std::pair<std::string, Bytes>> after;  // chunks after the data
    // Compressed together with the rows, so the stream is well formed but holds more than the
    // header's size calls for.
    Bytes extraRaw;                                    // raw bytes after the rows
    bool iend = true;
};

// PNG stores its numbers with the high byte first: the shifts 24, 16, 8, 0 turn 5 into 0, 0, 0, 5.
void PutU32BE(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Lays out length, type, data and CRC. The length counts the data alone while the CRC covers type
// and data, which is why both go into one body first. A chunk takes 12 bytes more than its data,
// so IHDR with 13 bytes of data takes 25.
void PutChunk(Bytes& out, const std::string& type, const Bytes& data)
{
    PutU32BE(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutU32BE(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Builds the file from signature, IHDR, extra chunks, IDATs and IEND, with correct lengths and
// CRCs throughout. The random bytes stand for rows that are already filtered: a PNG filter can be
// undone for whatever bytes it meets, so random rows with filters 0 to 4 are a valid picture and
// no filtering code is needed here.
Bytes BuildPng(const TPngParts& parts, std::mt19937& random)
{
    const std::size_t channels = parts.colorType == 6 ? 4 : 3;
    Bytes raw;
    for (std::uint32_t y = 0; y < parts.height; ++y) {
        // The filter byte comes ahead of the row's samples, so an RGB row of 5 pixels is 1 + 15 =
        // 16 bytes and the default picture 64 raw bytes.
        raw.push_back(static_cast<std::uint8_t>(parts.filters[y % parts.filters.size()]));
        for (std::size_t i = 0; i < parts.width * channels; ++i)
            raw.push_back(static_cast<std::uint8_t>(random()));
    }
    raw.insert(raw.end(), parts.extraRaw.begin(), parts.extraRaw.end());
    // compress needs the room of the worst case beforehand, since random data may grow. It then
    // sets packedSize to the bytes really used, and the buffer is cut to that; leftover bytes
    // would otherwise land in the IDATs.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutU32BE(ihdr, parts.width);
    PutU32BE(ihdr, parts.height);
    // After width and height follow bit depth 8, the colour type, then compression method 0,
    // filter method 0 and no interlacing, 13 bytes in all.
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(parts.colorType), 0, 0, 0});
    PutChunk(out, "IHDR", ihdr);
    for (const auto& [type, data] : parts.before)
        PutChunk(out, type, data);
    // With idatSize 0 the step is the whole stream and the loop runs once. With step 7 a stream of
    // 20 bytes gives chunks of 7, 7 and 6, the min keeping the last one within the data.
    const std::size_t step = parts.idatSize ? parts.idatSize : packed.size();
    for (std::size_t at = 0; at < packed.size(); at += step) {
        PutChunk(out, "IDAT",
                 Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                       packed.begin() + static_cast<std::ptrdiff_t>(std::min(packed.size(), at + step))));
    }
    for (const auto& [type, data] : parts.after)
        PutChunk(out, type, data);
    if (parts.iend) PutChunk(out, "IEND", {});
    return out;
}

// Whether the straight decoder takes the PNG at all.
bool TakenPlain(const Bytes& png)
{
    // The length is tested first, so ReadPlainPngInfo gets at least the 8 bytes of a PNG
    // signature. The info it fills is dropped; just its yes or no counts.
    TPlainPngInfo info;
    return png.size() >= 8 && ReadPlainPngInfo(png.data(), png.size(), info);
}

} // namespace

// Compares the whole result of each transform with a list written by hand. For 90 degrees
// clockwise the left column read upwards becomes the top row: rows 0 10 20 and 1 11 21 turn into 1
// 0, then 11 10, then 21 20.
TEST(StandardImage, TransformsOnA3x2Image)
{
    // Width and height are those expected after the transform, and reds holds the result row by
    // row. Size and content are checked separately because a 3 x 2 and a 2 x 3 image hold equally
    // many pixels.
    struct Case {
        const char* what;
        std::function<void(TStandardImage&)> apply;
        int width, height;
        std::vector<int> reds;
    } cases[] = {
        {"transpose", [](TStandardImage& i) { i.Transpose(); }, 2, 3, {0, 1, 10, 11, 20, 21}},
        {"mirror x", [](TStandardImage& i) { i.MirrorX(); }, 3, 2, {1, 11, 21, 0, 10, 20}},
        {"mirror y", [](TStandardImage& i) { i.MirrorY(); }, 3, 2, {20, 10, 0, 21, 11, 1}},
        {"rotate 90 clockwise", [](TStandardImage& i) { i.Rotate(90); }, 2, 3, {1, 0, 11, 10, 21, 20}},
        {"rotate 180", [](TStandardImage& i) { i.Rotate(180); }, 3, 2, {21, 11, 1, 20, 10, 0}},
        {"rotate 270", [](TStandardImage& i) { i.Rotate(270); }, 2, 3, {20, 21, 10, 11, 0, 1}},
        {"rotate -90 is 270", [](TStandardImage& i) { i.Rotate(-90); }, 2, 3, {20, 21, 10, 11, 0, 1}},
        {"rotate 450 is 90", [](TStandardImage& i) { i.Rotate(450); }, 2, 3, {1, 0, 11, 10, 21, 20}},
        {"rotate 45 changes nothing", [](TStandardImage& i) { i.Rotate(45); }, 3, 2, {0, 10, 20, 1, 11, 21}},
        {"rotate INT_MIN",
         [](TStandardImage& i) { i.Rotate(std::numeric_limits<std::int32_t>::min()); },
         3,
         2,
         {0, 10, 20, 1, 11, 21}}, // -2147483648 mod 360 = 232 after adding 360s
        {"transpose twice restores",
         [](TStandardImage& i) {
             // Two calls must cancel out, size included: 3 x 2 becomes 2 x 3 and then 3 x 2 again.
             i.Transpose();
             i.Transpose();
         },
         3,
         2,
         {0, 10, 20, 1, 11, 21}},
    };
    for (const auto& c : cases) {
        // A new sample for each case, since the transforms work in place and would otherwise build
        // on one another.
        TStandardImage image = Sample();
        c.apply(image);
        EXPECT_EQ(image.Size().cx, c.width) << c.what;
        EXPECT_EQ(image.Size().cy, c.height) << c.what;
        EXPECT_EQ(Reds(image), c.reds) << c.what;
    }
    TStandardImage t = Sample();
    t.Transpose();
    EXPECT_EQ(t.Pixel(1, 2).u8R, 21); // old (2, 1)
}

// Covers wide, tall and square shapes as well as a single row and a single column. The colour
// holds the pixel's own coordinates, red x and green y, so a misplaced pixel also tells where it
// came from.
TEST(StandardImage, TransposeOfLargerShapes)
{
    for (auto [w, h] : {std::pair{7, 3}, {1, 9}, {9, 1}, {16, 16}, {5, 12}}) {
        TStandardImage image(TStandardImage::TSize{w, h});
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                image.SetPixel(x, y, C(x, y, 0));
        }
        image.Transpose();
        // Stops the test here when the width is wrong, because the loops below read pixels by the
        // swapped size. For 7 x 3 the result is 3 x 7 and its pixel (2, 6) must hold red 6, green
        // 2.
        ASSERT_EQ(image.Size().cx, h);
        for (int y = 0; y < w; ++y) {
            for (int x = 0; x < h; ++x)
                EXPECT_EQ(image.Pixel(x, y), C(y, x, 0)) << w << "x" << h;
        }
    }
}

// Fixes the persisted form byte by byte and then the refusals, which Restore and
// ExportPersistedAsPng have to word alike.
TEST(StandardImage, PersistAndRestore)
{
    TStandardImage image(TStandardImage::TSize{2, 1});
    image.SetPixel(0, 0, C(1, 2, 3, 4));
    image.SetPixel(1, 0, C(5, 6, 7, 8));
    TMemoryStream stream;
    image.Persist(stream);
    // Width 2 and height 1 as 32-bit numbers with the low byte first, then the pixels in the order
    // A, B, G, R: the colour (1, 2, 3, 4) is stored as 4, 3, 2, 1.
    EXPECT_EQ(stream.Bytes(), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 8, 7, 6, 5}));
    stream.SetPosition(0);
    TStandardImage back(stream);
    EXPECT_EQ(back.Size().cx, 2);
    EXPECT_EQ(back.Pixel(1, 0), C(5, 6, 7, 8));

    // The bytes FF FF FF FF read as width -1. FF FF FF 7F is 2147483647, and that number squared
    // times 4 exceeds a signed 64-bit count. The last case announces one pixel, 4 bytes, and holds
    // 3.
    struct Case {
        const char* what;
        Bytes bytes;
        std::u16string want;
    } cases[] = {
        {"four bytes", {1, 0, 0, 0}, u"TStandardImage.Restore: can not read the size"},
        {"negative width", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, u"TStandardImage.Restore: can not read the data"},
        {"overflowing pixel count",
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F},
         u"TStandardImage.Restore: can not read the data"},
        {"pixels missing", {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, u"TStandardImage.Restore: can not read the data"},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.bytes);
        try {
            TStandardImage().Restore(s);
            // Reached when Restore accepts the bad bytes. It records a failure without leaving the
            // test, so the PNG check and the other cases still run.
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.want) << c.what;
        }
        // The PNG written straight from a persisted image refuses it alike.
        TMemoryStream again(c.bytes);
        TMemoryStream png;
        try {
            TStandardImage::ExportPersistedAsPng(again, png);
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.want) << c.what;
        }
    }
    // Eight zero bytes are a complete persisted image of 0 x 0. Restore takes it, whereas a PNG of
    // it is refused, so an empty image can be persisted but not exported.
    TMemoryStream empty(Bytes(8, 0));
    EXPECT_NO_THROW(TStandardImage().Restore(empty));
    // Restore has read the size and moved on; without this the export would fail on a missing size
    // and not on the empty image.
    empty.SetPosition(0);
    TMemoryStream none;
    try {
        TStandardImage::ExportPersistedAsPng(empty, none);
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), u"PNG: an empty image can not be saved");
    }
}

// The persisted image taken from an image's own memory holds the bytes
// Persist writes, for a new image and a restored one; the image is left
// empty. Its PNG made row by row equals the restored image's PNG.
TEST(StandardImage, TakenPersistedImageAndItsPng)
{
    // The three colour channels and alpha follow different formulas, so swapped channels would
    // show in the byte comparison.
    TStandardImage made(TStandardImage::TSize{3, 2});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            made.SetPixel(x, y, C(10 * x + y, 2 * x, 3 * y, 40 * x + y));
    }
    TMemoryStream persisted;
    made.Persist(persisted);
    persisted.SetPosition(0);
    TStandardImage restored(persisted);
    // One image got its memory from the size constructor, the other from Restore. Moving the
    // pixels up by the 8-byte head has to work for both: 24 bytes of pixels become 32 bytes of
    // persisted image.
    for (TStandardImage* image : {&made, &restored}) {
        const TSmartPointer<TMemoryStream> taken = image->TakePersisted();
        EXPECT_EQ(taken->Bytes(), persisted.Bytes());
        // The taken stream is ready to be read from its start, so the caller need not set it back.
        EXPECT_EQ(taken->Position(), 0);
        EXPECT_EQ(image->Size().cx, 0);
        EXPECT_EQ(image->Size().cy, 0);
        EXPECT_EQ(image->Stream()->Size(), 0);
    }
    // The persisted bytes are read twice, first restored as a whole and then row by row, and both
    // readers start at the stream's position.
    persisted.SetPosition(0);
    TStandardImage whole(persisted);
    TMemoryStream wanted;
    whole.ExportAsPng(wanted);
    persisted.SetPosition(0);
    TMemoryStream rows;
    TStandardImage::ExportPersistedAsPng(persisted, rows);
    EXPECT_EQ(rows.Bytes(), wanted.Bytes());
}

// White, opaque, and red with alpha 100 give a different picture in each format. Red counts as 255
// in CF_8BPP, just as white does, and takes the low five bits in CF_16BPPBGR565, 0x001F stored as
// 1F 00. CF_32BPPRGBA8888 puts out the bytes A, B, G, R.
TEST(StandardImage, ExportData)
{
    TStandardImage image(TStandardImage::TSize{2, 1});
    image.SetPixel(0, 0, C(255, 255, 255, 255));
    image.SetPixel(1, 0, C(255, 0, 0, 100));
    struct Case {
        std::uint32_t format;
        Bytes want;
    } cases[] = {
        {CF_1BPP, {0, 0}},
        {CF_1BPPAlpha, {0, 1}},
        {CF_8BPP, {255, 255}},
        {CF_8BPPAlpha, {255, 100}},
        {CF_16BPPBGR565, {0xFF, 0xFF, 0x1F, 0x00}},
        {CF_32BPPRGBA8888, {255, 255, 255, 255, 100, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        TMemoryStream out;
        out.WriteBuffer(Bytes{9}); // appends at the position
        image.ExportData(out, c.format);
        Bytes want = {9};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(out.Bytes(), want) << c.format;
    }
    // Ten rows are more than the eight bits of a byte, so this image shows how CF_1BPP packs its
    // pixels; the 2 x 1 image above has just one row.
    TStandardImage tall(TStandardImage::TSize{3, 10});
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 3; ++x)
            tall.SetPixel(x, y, C(0, 0, 0));
    }
    TMemoryStream bits;
    tall.ExportData(bits, CF_1BPP);
    // A byte holds eight rows of one column. Black sets the bit, so the three columns give FF for
    // rows 0 to 7, then 03 for rows 8 and 9, which fill the two low bits.
    EXPECT_EQ(bits.Bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0x03, 0x03, 0x03}));
    TMemoryStream none;
    try {
        // An unsupported format has to raise an error that names it, not leave the output silently
        // empty.
        image.ExportData(none, CF_2BPP);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"ExportData: AKivColorFormat: CF_2BPP[02] is not supported");
    }
}

TEST(StandardImage, PngExportAndLoad)
{
    TStandardImage image = Sample();
    // One pixel with an alpha other than 255 shows that transparency survives the way through PNG;
    // the pixel beside it shows that opaque ones stay opaque.
    image.SetPixel(0, 0, C(1, 2, 3, 77));
    TMemoryStream png;
    image.ExportAsPng(png);
    auto stream = MakeSmart<TMemoryStream>(png.Bytes());
    TStandardImage back;
    back.Load(u"pic.png", stream);
    EXPECT_EQ(Reds(back), Reds(image));
    EXPECT_EQ(back.Pixel(0, 0), C(1, 2, 3, 77));
    EXPECT_EQ(back.Pixel(1, 0).u8A, 255);

    // Made without an alpha channel, so the 255 expected below has to be supplied by Load.
    TRasterImage opaque(1, 1, false);
    opaque.SetPixel(0, 0, C(4, 5, 6));
    TStandardImage fromPng;
    fromPng.Load(opaque);
    EXPECT_EQ(fromPng.Pixel(0, 0), C(4, 5, 6, 255));

    try {
        // The stream holds a valid PNG, so the refusal rests on the extension alone.
        TStandardImage().Load(u"pic.gif", stream);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"bitmap type: pic.gif = gif is unknown");
    }
    // A huge type (a script's text of megabytes) is shown cut, with its length.
    try {
        // The message quotes both the file name and the type, and each is cut to 4096 characters.
        // The name has "p." in front, hence 4094 times x and a full length of 1000002, against
        // 4096 and 1000000 for the type.
        TStandardImage().Load(u"p." + std::u16string(1000000, u'x'), stream);
        FAIL();
    } catch (const Exception& e) {
        const std::u16string shown = std::u16string(4096, u'x') + u"... (1000000 characters)";
        EXPECT_EQ(e.Message(), u"bitmap type: p." + std::u16string(4094, u'x') + u"... (1000002 characters) = " +
                                   shown + u" is unknown");
    }
}

// A stream that takes `room` bytes in all and refuses further writes.
class TFullStream : public TMemoryStream {
public:
    // The room is the total size in bytes the stream may reach, not an allowance per write.
    explicit TFullStream(std::int64_t room) : m_room(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // A write that would pass the limit is refused as a whole, with nothing of it stored. The
        // sum assumes writes at the end of the stream, which is how the PNG is put out.
        if (Size() + count > m_room) throw EWriteError(u"disk full");
        return TMemoryStream::Write(buffer, count);
    }

private:
    std::int64_t m_room;
};

// A target that fails while the PNG is written raises its own error, whether
// it fails in the middle of the compressed rows or at the last bytes.
TEST(StandardImage, PngExportToAFailingStreamRaisesTheStreamsError)
{
    // Random colours hardly compress, so the PNG becomes large enough for the stream to fail while
    // rows are still being written.
    TStandardImage image(TStandardImage::TSize{200, 150});
    std::mt19937 random(5);
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x)
            image.SetPixel(x, y, C(random() & 255, random() & 255, random() & 255, x));
    }
    TMemoryStream whole;
    image.ExportAsPng(whole);
    // The rooms below rely on this: 100000 bytes must lie inside the compressed rows and not
    // behind the end of the file.
    ASSERT_GT(whole.Size(), 2 * 65536); // more than two parts of output
    // Room 0 refuses the first write, 100000 one in the middle, and one byte less than the whole
    // refuses the last.
    for (const std::int64_t room : {std::int64_t{0}, std::int64_t{100000}, whole.Size() - 1}) {
        TFullStream target(room);
        try {
            image.ExportAsPng(target);
            // Reached if the export ends without an error. The catch names EWriteError, so an
            // error turned into another type on its way through the PNG writer fails the test too.
            FAIL() << room;
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message(), u"disk full") << room;
        }
    }
    // The counterpart with exactly enough room: a limit equal to the size must not fail, and a
    // second export has to give the same bytes.
    TFullStream enough(whole.Size());
    image.ExportAsPng(enough);
    EXPECT_EQ(enough.Bytes(), whole.Bytes());
}

// Loads the same pixels once as plain data from a node and once run-length coded through a written
// file, and expects the same picture.
TEST(StandardImage, LoadPadImagePlainAndRle)
{
    // 3 x 2 in 16BPPBGR565: white, red, then zeros.
    const Bytes pixels = {0xFF, 0xFF, 0x1F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    TStandardImage plain;
    plain.Load(PlainImage(3, 2, pixels));
    EXPECT_EQ(plain.Size().cx, 3);
    // 16-bit colours widen by shifting, with the low bits left 0: 31 becomes 31 << 3 = 248 and
    // green 63 becomes 63 << 2 = 252, so white does not come back as 255.
    EXPECT_EQ(plain.Pixel(0, 0), C(248, 252, 248));
    EXPECT_EQ(plain.Pixel(1, 0), C(248, 0, 0));
    EXPECT_EQ(plain.Pixel(2, 1), C(0, 0, 0));

    auto coded = MakeSmart<TMemoryStream>();
    {
        // The encoder lives in a block of its own, so it is destroyed before its output is read
        // below. Unit size 16, counter size 16 and the indicator 0xAFFE must be the same in the
        // data header, or the decoder would read the triples wrongly.
        RleCoder::TRleEncoder encoder(coded, 16, 16, 0xAFFE);
        encoder.Write(pixels.data(), pixels.size());
    }
    auto image = ImageNode(3, 2);
    image->Links().push_back(RleDataNode(RawBlock(coded->Bytes()), 16, 16, 0xAFFE));
    // Through a file: write, then load by extension.
    auto file = MakeSmart<TMemoryStream>();
    TKivWriter().Write(file, image);
    file->SetPosition(0);
    TStandardImage rle;
    rle.Load(u"picture.kiv", file);
    EXPECT_EQ(Reds(rle), Reds(plain));
    EXPECT_EQ(rle.Pixel(0, 0), plain.Pixel(0, 0));
}

// A stream that is no plain memory stream: a pad image read in place from
// it is read a part at a time.
class TPartReadStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
};

// Coded pad images whose triples fall on every byte of the boundary between
// two parts (a varying lead of plain units before alternating triples and
// plain units), for each counter width: loaded from a file read in parts,
// from a memory stream and from a node graph, each gives the pixels of the
// units it codes.
TEST(StandardImage, CodedPadImageLoadsAlikeWholeAndInParts)
{
    constexpr std::uint16_t kIndicator = 0xAFFE;
    constexpr std::uint32_t kWidth = 256;
    // A triple is indicator, counter and value, 2 + 1 + 2 = 5 bytes for an 8-bit counter and up to
    // 8 bytes for 32 bits. The plain unit after it adds 2, so the pattern repeats after 7, 8, 9 or
    // 10 bytes.
    for (const std::uint32_t counterBits : {8u, 16u, 24u, 32u}) {
        // Each further lead unit moves the triples by 2 bytes, so the boundary between parts cuts
        // them at other places.
        for (std::uint32_t lead = 0; lead < 8; ++lead) {
            Bytes coded;
            // The decoded units, built up beside the coded bytes, so the expected pixels do not
            // depend on a decoder.
            std::vector<std::uint16_t> units;
            // Writes the low byte first, in as many bytes as asked: the counter 5 in 24 bits is 05
            // 00 00.
            const auto put = [&](std::uint32_t value, std::uint32_t bytes) {
                for (std::uint32_t i = 0; i < bytes; ++i)
                    coded.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            };
            const auto plain = [&](std::uint32_t seed) {
                std::uint16_t v = static_cast<std::uint16_t>(seed * 7919);
                // A plain unit equal to the indicator would be read as the start of a triple;
                // flipping its lowest bit keeps it plain.
                if (v == kIndicator) v ^= 1;
                put(v, 2);
                units.push_back(v);
            };
            std::uint32_t n = 0;
            for (; n < lead; ++n)
                plain(n);
            // Past two parts of coded data.
            while (coded.size() < 2 * TKivReader::kPiece + 100) {
                const auto run = static_cast<std::uint16_t>(n * 31);
                put(kIndicator, 2);
                // Each triple stands for five units, which is why five copies of the run value are
                // added to the expected units.
                put(5, counterBits / 8);
                put(run, 2);
                units.insert(units.end(), 5, run);
                plain(n++);
            }
            // The image is a full rectangle, so the last row is filled with plain units until the
            // count divides by 256. Otherwise the height, rounded down, would drop the units left
            // over.
            while (units.size() % kWidth != 0)
                plain(n++);
            const std::uint32_t height = static_cast<std::uint32_t>(units.size() / kWidth);
            auto image = ImageNode(kWidth, height);
            image->Links().push_back(
                RleDataNode(RawBlock(coded), 16, static_cast<std::uint8_t>(counterBits), kIndicator));
            auto file = MakeSmart<TMemoryStream>();
            TKivWriter().Write(file, image);
            const std::string what = "counter " + std::to_string(counterBits) + ", lead " + std::to_string(lead);

            TStandardImage inParts;
            // Same bytes, other stream type: being no plain TMemoryStream, this one sends the
            // loader through reading in parts, while the load after it works from memory.
            inParts.Load(u"p.kiv", MakeSmart<TPartReadStream>(file->Bytes()));
            TStandardImage inMemory;
            inMemory.Load(u"p.kiv", MakeSmart<TMemoryStream>(file->Bytes()));
            TStandardImage fromNodes;
            fromNodes.Load(image);
            for (const TStandardImage* loaded : {&inParts, &inMemory, &fromNodes}) {
                ASSERT_EQ(loaded->Size().cy, static_cast<std::int32_t>(height)) << what;
                // Wrong pixels are counted and checked once per image; an expectation for each of
                // the many thousand pixels would flood the output when a boundary is handled
                // wrongly.
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < units.size(); ++i) {
                    const int x = static_cast<int>(i % kWidth);
                    const int y = static_cast<int>(i / kWidth);
                    if (!(loaded->Pixel(x, y) == Rgb565ToKivColor(units[i]))) ++wrong;
                }
                EXPECT_EQ(wrong, 0u) << what;
            }
        }
    }
}

// A pad image left in its stream and read in parts fails as one read whole:
// too few pixels name the bytes found, plain data as well as coded.
TEST(StandardImage, PadImageInPartsTooShortFailsAsWhole)
{
    // Two parts of 65536 bytes and 2 more make 131074 bytes, so the end is found in a third part.
    // The image needs 257 * 256 * 2 = 131584.
    const Bytes plainPixels(2 * TKivReader::kPiece + 2, 0x11); // one pixel short of 257 x 256
    Bytes coded;
    for (int i = 0; i < 300; ++i) {
        // The indicator 0xAFFE, the counter 255 and the value 0x1234, low bytes first. 300 such
        // triples decode to 300 * 255 * 2 = 153000 bytes, while 300 x 256 pixels need 153600. The
        // message counts decoded bytes, not the 1800 coded ones.
        for (const std::uint8_t b : {0xFE, 0xAF, 0xFF, 0x00, 0x34, 0x12}) // runs of 255
            coded.push_back(b);
    }
    struct Case {
        const char* what;
        TKivHeaderNodeSP image;
        std::u16string want;
    } cases[] = {
        {"plain", PlainImage(257, 256, plainPixels),
         u"TStandardImage.Load: the pixel data holds 131074 bytes, 131584 needed"},
        {"coded", ImageNode(300, 256), u"TStandardImage.Load: the pixel data holds 153000 bytes, 153600 needed"},
    };
    // The coded case starts out as an image header without data, so its data header is linked here
    // before the files are written.
    cases[1].image->Links().push_back(RleDataNode(RawBlock(coded), 16, 16, 0xAFFE));
    for (const auto& c : cases) {
        auto file = MakeSmart<TMemoryStream>();
        TKivWriter().Write(file, c.image);
        for (const bool inParts : {true, false}) {
            // Both branches are turned into the same pointer type, which the conditional needs.
            // The stream's own type still decides between reading in parts and reading whole.
            const TSmartPointer<TStream> stream =
                inParts ? TSmartPointer<TStream>(MakeSmart<TPartReadStream>(file->Bytes()))
                        : TSmartPointer<TStream>(MakeSmart<TMemoryStream>(file->Bytes()));
            try {
                TStandardImage().Load(u"p.kiv", stream);
                ADD_FAILURE() << c.what << " loaded";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.want) << c.what << (inParts ? " in parts" : " whole");
            }
        }
    }
}

// The upper-case extension shows that the file type is found regardless of case, and the content
// that a legacy image is recognised behind it.
TEST(StandardImage, LoadLegacyByExtension)
{
    TRasterImage picture(2, 1, false);
    // A grey with three equal channels passes through the 8-bit legacy form unchanged. The second
    // pixel is left as the picture was created and is expected as opaque black.
    picture.SetPixel(0, 0, C(40, 40, 40));
    TMemoryStreamSP legacy;
    EncodeLegacy8Bpp(MakeSmart<TSilentLogger>(), picture, false, legacy);
    legacy->SetPosition(0);
    TStandardImage image;
    image.Load(u"old.IMG", legacy);
    EXPECT_EQ(image.Pixel(0, 0), C(40, 40, 40));
    EXPECT_EQ(image.Pixel(1, 0), C(0, 0, 0));
}

// Each node breaks one requirement of a pad image, from the node's kind through its header to its
// data, and the message has to name that one.
TEST(StandardImage, LoadNodeRejections)
{
    auto alpha = MakeSmart<TGenericKivHeaderNode<TKivImageHeader8BppAlpha>>();
    alpha->SetHeader(TKivImageHeader8BppAlpha::New());
    // Has no data either, yet the size is what must be reported: it has to be refused before data
    // is looked for and before 40 GB of pixel memory are asked for.
    auto huge = ImageNode(100000, 100000);
    auto noData = ImageNode(2, 2);
    auto shortData = PlainImage(2, 2, {1, 2, 3});
    // A data header whose block is null counts as 0 bytes and gives the error of short data.
    auto emptyData = ImageNode(1, 1);
    emptyData->Links().push_back(PlainDataNode(nullptr));
    // Loads without error and therefore stands outside the table. Expanded in full, the run would
    // take over 8 GB, while the image needs two units of the value 0x001F, red.
    auto bomb = ImageNode(2, 1);
    // A run of 4294967295 units: decoding stops once the image is full.
    bomb->Links().push_back(RleDataNode(RawBlock({0xFE, 0xAF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0}), 16, 32, 0xAFFE));
    struct Case {
        const char* what;
        TKivHeaderNodeSP node;
        std::u16string want;
    } cases[] = {
        {"raw data", RawBlock({1}), u"TStandardImage.Load(ANode: TKivHeaderNodeSP): raw data not expected"},
        {"data header", PlainDataNode(RawBlock({1})),
         u"TStandardImage.Load(ANode: TKivHeaderNodeSP): kiv header unsupported: KIVHT_DATA[04]"},
        {"alpha image", alpha,
         u"TStandardImage.Load(ANode: TKivHeaderNodeSP): kiv image header unsupported: KIVIHT_8BPPAlpha[11]"},
        {"no data", noData, u"TStandardImage.Load: the image has no data"},
        {"data header without block", emptyData, u"TStandardImage.Load: the pixel data holds 0 bytes, 2 needed"},
        {"short data", shortData, u"TStandardImage.Load: the pixel data holds 3 bytes, 8 needed"},
        {"huge", huge, u"Image too large: 100000 x 100000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadNodeError(c.node), c.want) << c.what;
    TStandardImage fromBomb;
    fromBomb.Load(bomb);
    EXPECT_EQ(fromBomb.Pixel(1, 0), C(248, 0, 0));
}

// The direct PNG decode into A, B, G, R gives the pixels of the decode
// through a TRasterImage for every colour type, bit depth, transparency and
// interlacing, at odd widths.
TEST(StandardImage, LoadPngMatchesTheRasterPath)
{
    // One PNG colour type with the bit depths the format allows for it.
    struct TForm {
        int colorType;
        std::vector<int> depths;
        bool canKey; // tRNS possible
    };
    const TForm forms[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},
        {PNG_COLOR_TYPE_RGB, {8, 16}, true},           {PNG_COLOR_TYPE_GA, {8, 16}, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
    };
    // At widths 1, 3, 7 and 13 the last byte of a 1-bit row is partly unused, where a wrong bit
    // count would show; 64 pixels fill whole bytes at every depth.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {64, 3}};
    std::mt19937 random(4242);
    for (const TForm& form : forms) {
        for (const int depth : form.depths) {
            for (const auto& [width, height] : sizes) {
                for (const bool interlaced : {false, true}) {
                    // For palettes trns is the number of entries with alpha. For a colour key it
                    // just means yes or no, so the 2 would repeat the case of 1 and is skipped
                    // below.
                    for (const int trns : form.canKey ? std::vector<int>{0, 1, 2} : std::vector<int>{0}) {
                        if (form.colorType != PNG_COLOR_TYPE_PALETTE && trns > 1) continue;
                        const Bytes png = RandomPng(width, height, depth, form.colorType, interlaced, trns, random);
                        const std::string what = "type " + std::to_string(form.colorType) + " depth " +
                                                 std::to_string(depth) + " " + std::to_string(width) + "x" +
                                                 std::to_string(height) + (interlaced ? " interlaced" : "") + " trns " +
                                                 std::to_string(trns);
                        const TLoaded direct = LoadDirect(png);
                        // ExpectSameLoad is also content with two equal errors, so success is
                        // asked for separately.
                        EXPECT_TRUE(direct.error.empty()) << what;
                        ExpectSameLoad(png, what);
                    }
                }
            }
        }
    }
}

// Both paths must give an error, and the same one, for files cut or damaged at different depths:
// signature, header, image data.
TEST(StandardImage, LoadPngFailsAsTheRasterPath)
{
    std::mt19937 random(99);
    const Bytes good = RandomPng(20, 10, 8, PNG_COLOR_TYPE_RGB, false, 0, random);
    Bytes badCrc = good;
    // IHDR's data ends at byte 28 and its CRC fills bytes 29 to 32, so this flips a bit of the
    // check sum and leaves width and height intact.
    badCrc[30] ^= 1; // inside IHDR
    Bytes badData = good;
    // Counted from the end there are 12 bytes of IEND and 4 of the IDAT's CRC. The 20th byte from
    // the end is thus the first of the four check sum bytes that close the compressed stream.
    badData[badData.size() - 20] ^= 0xff; // inside the image data
    const std::pair<std::string, Bytes> cases[] = {
        {"empty", {}},
        {"not a PNG", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
        {"cut in the data", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"header CRC wrong", badCrc},
        {"data damaged", badData},
    };
    for (const auto& [what, png] : cases) {
        const TLoaded direct = LoadDirect(png);
        EXPECT_FALSE(direct.error.empty()) << what;
        ExpectSameLoad(png, what);
    }
    // A failed load keeps the image as it was.
    TStandardImage image = Sample();
    TMemoryStream cut(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    // Half of the file gives a good header and a number of good rows before it fails, so an image
    // that took over size or pixels too early would no longer be the sample.
    EXPECT_THROW(image.LoadPng(cut), EInvalidGraphic);
    EXPECT_EQ(Reds(image), (std::vector<int>{0, 10, 20, 1, 11, 21}));
}

// 8-bit RGB and RGBA PNGs without transparency chunk or interlacing decode
// without libpng; every such file, well formed or faulty, gives the pixels
// or the error of the libpng path, and files with anything else go to
// libpng.
TEST(StandardImage, LoadPngStraightDecodeMatchesLibpng)
{
    std::mt19937 random(2718);
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    // The gamma 0xB18F = 45455, which PNG counts in 1/100000, so 0.45455.
    const Bytes gamma = {0, 0, 0xB1, 0x8F};
    // One file of the comparison: what to build, whether the straight decoder is expected to take
    // it, and an optional change to the finished bytes. Since damage comes after building, lengths
    // and CRCs stay as they were unless the change corrects them itself.
    struct TCase {
        std::string what;
        TPngParts parts;
        bool plain; // taken by the straight decoder
        std::function<void(Bytes&)> damage = nullptr;
    };
    auto with = [](std::function<void(TPngParts&)> change) {
        TPngParts parts;
        change(parts);
        return parts;
    };
    // Offset of the first byte of the first chunk of a type, its data.
    auto find = [](const Bytes& png, const std::string& type) {
        for (std::size_t at = 8; at + 8 <= png.size();) {
            const std::uint32_t length =
                static_cast<std::uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
            if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            png.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type)
                return at + 8;
            // Moves over length, type and CRC, 4 bytes each, and the data.
            at += 12 + length;
        }
        // Means the type was not found; a real chunk's data starts at 16 or later, as IHDR's does.
        return std::size_t{0};
    };
    // clang-format off
    std::vector<TCase> cases = {
        {"rgb, all filters", TPngParts{}, true},
        {"rgba, all filters", with([](TPngParts& p) { p.colorType = 6; }), true},
        {"1 x 1", with([](TPngParts& p) { p.width = p.height = 1; }), true},
        {"13 x 9 rgba, filters 4 3 2 1 0", with([](TPngParts& p) { p.width = 13; p.height = 9; p.colorType = 6; p.filters = {4, 3, 2, 1, 0}; }), true},
        {"wide, paeth only", with([](TPngParts& p) { p.width = 3000; p.height = 30; p.filters = {4}; }), true},
        {"wide, average only", with([](TPngParts& p) { p.width = 2500; p.height = 40; p.filters = {3}; }), true},
        {"many small IDATs", with([](TPngParts& p) { p.width = 60; p.height = 50; p.idatSize = 7; }), true},
        {"one-byte IDATs", with([](TPngParts& p) { p.idatSize = 1; }), true},
        {"text and gamma around the data", with([&](TPngParts& p) { p.before = {{"gAMA", gamma}, {"tEXt", text}}; p.after = {{"tEXt", text}, {"tIME", Bytes(7, 1)}}; }), true},
        {"gamma of zero", with([](TPngParts& p) { p.before = {{"gAMA", Bytes(4, 0)}}; }), true},
        {"chromaticities of zeros", with([](TPngParts& p) { p.before = {{"cHRM", Bytes(32, 0)}}; }), true},
        {"background of the wrong length", with([](TPngParts& p) { p.before = {{"bKGD", Bytes(3, 7)}}; }), true},
        {"text without keyword", with([](TPngParts& p) { p.before = {{"tEXt", Bytes{0, 'x'}}}; }), true},
        {"two gammas", with([&](TPngParts& p) { p.before = {{"gAMA", gamma}, {"gAMA", gamma}}; }), true},
        {"gamma after the data", with([&](TPngParts& p) { p.after = {{"gAMA", gamma}}; }), true},
        {"text of bad CRC", with([&](TPngParts& p) { p.before = {{"tEXt", text}}; }), true,
         [&](Bytes& png) { png[find(png, "tEXt") + text.size()] ^= 1; }},
        {"IDAT of bad CRC", TPngParts{}, true, [&](Bytes& png) { png[find(png, "IDAT") + 3] ^= 0x40; }},
        {"IEND of bad CRC", TPngParts{}, true, [](Bytes& png) { png.back() ^= 1; }},
        // A huge size under a bad check sum is not believed (no picture is made for it).
        {"header of bad CRC", TPngParts{}, false, [&](Bytes& png) { png[find(png, "IHDR") + 2] = 0x20; }},
        {"damaged data, CRC fixed", TPngParts{}, true,
         [&](Bytes& png) {
             const std::size_t at = find(png, "IDAT");
             // The length field lies 8 bytes before the data, ahead of the 4 type bytes.
             const std::uint32_t length = static_cast<std::uint32_t>(png[at - 8] << 24 | png[at - 7] << 16 | png[at - 6] << 8 | png[at - 5]);
             png[at + length - 1] ^= 0x5A; // in the check sum of the stream
             // The CRC is made again over type and data, hence 4 bytes earlier and 4 longer. With
             // it the chunk passes as sound and the fault is left for the decompressor to find.
             const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + at - 4, length + 4));
             for (int i = 0; i < 4; ++i) png[at + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
         }},
        {"bad filter byte", with([](TPngParts& p) { p.filters = {0, 5}; }), true},
        {"data past the last row", with([](TPngParts& p) { p.extraRaw = Bytes(9, 1); }), true},
        {"one row short", TPngParts{}, true,
         [&](Bytes& png) {
             // Rebuilt with a taller header: the data then ends a row early.
             const std::size_t at = find(png, "IHDR");
             // The lowest byte of the height, which fills bytes 4 to 7 of IHDR: 4 rows become 5
             // while the data still holds 4.
             png[at + 7] = 5;
             // 17 bytes are the 4 of the type and the 13 of the data; the new CRC belongs right
             // behind them, at offset 13.
             const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + at - 4, 17));
             for (int i = 0; i < 4; ++i) png[at + 13 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
         }},
        {"no IEND", with([](TPngParts& p) { p.iend = false; }), false},
        {"bytes after IEND", TPngParts{}, true, [](Bytes& png) { png.insert(png.end(), {1, 2, 3}); }},
        {"text between IDATs", with([&](TPngParts& p) { p.idatSize = 20; p.width = 30; }), false,
         [&](Bytes& png) {
             Bytes chunk;
             PutChunk(chunk, "tEXt", text);
             // Behind the 20 data bytes and the 4 CRC bytes of the first IDAT, so the text chunk
             // lands between two IDATs.
             const std::size_t at = find(png, "IDAT") + 20 + 4;
             png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
         }},
        {"empty IDAT", with([](TPngParts& p) { p.after = {{"IDAT", {}}}; }), false},
        {"colour key", with([](TPngParts& p) { p.before = {{"tRNS", Bytes(6, 0)}}; }), false},
        {"suggested palette", with([](TPngParts& p) { p.before = {{"PLTE", Bytes(6, 9)}}; }), false},
        {"unknown chunk", with([](TPngParts& p) { p.before = {{"zzZz", Bytes(3, 1)}}; }), false},
        {"grey", with([](TPngParts& p) { p.colorType = 0; }), false},
    };
    // clang-format on
    // Cut at many places: a few bytes of a chunk, inside the data, at IEND.
    for (const std::size_t keep : {std::size_t{20}, std::size_t{40}, std::size_t{60}, std::size_t{80}}) {
        // Cutting 20 bytes removes IEND, the IDAT's CRC and the last four bytes of its data;
        // larger cuts reach further into the data. At least the 8 signature bytes stay. The lambda
        // holds keep by value because it runs after this loop has ended.
        cases.push_back({"cut to " + std::to_string(keep) + " bytes from the end", TPngParts{}, true,
                         [keep](Bytes& png) { png.resize(png.size() > keep ? png.size() - keep : 8); }});
    }
    for (TCase& c : cases) {
        if (c.what == "grey") c.parts.filters = {0};
        Bytes png = BuildPng(c.parts, random);
        // Taken before the damage, to tell a form that is refused from the start from one refused
        // because of the damage.
        const bool takenWhole = TakenPlain(png);
        if (c.damage) c.damage(png);
        // A damaged file is not held to being taken, as its fault may or may not show to
        // ReadPlainPngInfo. What counts for it is the equal result checked below.
        if (c.plain && !c.damage) {
            EXPECT_TRUE(TakenPlain(png)) << c.what;
        }
        if (!c.plain) {
            // The straight decoder must refuse the file either as built or after its damage. The
            // header with the bad CRC is taken as built and must be refused afterwards.
            EXPECT_FALSE(takenWhole && TakenPlain(png)) << c.what;
        }
        ExpectSameLoad(png, c.what);
    }
}

// libpng takes a chunk's memory as its header declares it, before it reads
// the data, and only warns past its limit of 8,000,000 bytes. A chunk past
// that limit loads when the file holds it, and is refused at its header when
// the rest of the file cannot, without 2 GB taken for it.
TEST(StandardImage, AChunkPastLibpngsLimitLoadsOnlyWhenTheFileHoldsIt)
{
    std::mt19937 random(31);
    // 9,000,000 bytes are past the 8,000,000 at which libpng warns.
    Bytes big(9000000, 'x');
    // Ends the keyword after seven letters, so the chunk is a well-formed text chunk and its size
    // is the one unusual thing about it.
    big[7] = 0; // after the keyword
    TPngParts held;
    held.before = {{"tEXt", big}};
    const Bytes whole = BuildPng(held, random);
    ExpectSameLoad(whole, "held whole");
    // Equal results are not enough here: the large chunk must not stop the load, and the 5 x 4
    // picture has to come out.
    EXPECT_EQ(LoadDirect(whole).error, u"") << "held whole";
    EXPECT_EQ(LoadDirect(whole).size.cx, 5);

    // The header of a text chunk after IHDR, then the first bytes of its data.
    const auto declaring = [&](std::uint32_t length, std::size_t kept) {
        Bytes png = BuildPng(TPngParts{}, random);
        // Keeps the signature and the whole IHDR chunk, 4 + 4 + 13 + 4 = 25 bytes, and drops the
        // image data.
        png.resize(8 + 25);
        PutU32BE(png, length);
        png.insert(png.end(), {'t', 'E', 'X', 't'});
        png.insert(png.end(), big.begin(), big.begin() + static_cast<std::ptrdiff_t>(kept));
        return png;
    };
    // The lengths run from 9 MB to the largest a PNG chunk may declare. In the last entry the data
    // is complete and just the 4 bytes of the CRC are missing, so counting the data alone would
    // not be enough.
    const struct {
        const char* what;
        Bytes png;
    } cut[] = {
        {"2 GB declared, 11 bytes held", declaring(2000000000, 11)},
        {"2^31 - 1 declared, nothing held", declaring(0x7FFFFFFF, 0)},
        {"9 MB declared, 100 bytes held", declaring(9000000, 100)},
        {"9 MB held, its check sum cut", declaring(9000000, 9000000)},
    };
    for (const auto& c : cut) {
        ExpectSameLoad(c.png, c.what);
        // Names the expected text, because two paths agreeing on some other error would satisfy
        // the comparison before it.
        EXPECT_EQ(LoadDirect(c.png).error, u"PNG: unexpected end of data") << c.what;
    }
}

TEST(StandardImage, LoadPngStraightDecodeOfLibpngFiles)
{
    // Files written by libpng with each filter choice, in small and large
    // IDAT chunks, through the straight decoder.
    std::mt19937 random(161);
    // A single flag makes libpng use that filter for the rows; PNG_ALL_FILTERS lets it choose row
    // by row. The values are not 0, so RandomPng also sets its small buffer.
    for (const int filters :
         {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
        for (const int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
            // A 1 x 1 picture fits into one IDAT. At 301 x 17 in RGB there are 17 * (1 + 903) =
            // 15368 raw bytes, spread over many IDATs of at most 97 bytes, so rows run across
            // chunk borders.
            for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {7, 3}, {301, 17}}) {
                const Bytes png = RandomPng(width, height, 8, colorType, false, 0, random, filters);
                const std::string what = "filters " + std::to_string(filters) + " type " + std::to_string(colorType) +
                                         " " + std::to_string(width) + "x" + std::to_string(height);
                // Without this a file passed on to libpng would still compare equal, and the
                // straight decoder would go untested.
                EXPECT_TRUE(TakenPlain(png)) << what;
                const TLoaded direct = LoadDirect(png);
                EXPECT_TRUE(direct.error.empty()) << what;
                ExpectSameLoad(png, what);
            }
        }
    }
}
