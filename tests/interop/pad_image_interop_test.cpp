// The pad image format and its run-length coder exist twice, in Kestrun
// (kestrun/image) and in kiv_handler (qel/kiv/format): each library must read
// what the other writes. Pixels are compared at the format's 16-bit depth
// (5 bits red, 6 green, 5 blue), which both libraries keep exactly.
#include "base/Logger.h"
#include "base/Stream.h"
#include "image/KivReader.h"
#include "image/KivTools.h"
#include "image/KivWriter.h"
#include "image/RasterImage.h"
#include "image/RleCoder.h"
#include "image/StandardImage.h"
#include "testing/KivTestSupport.h"

#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/kiv/handler/reader.h"
#include "qel/kiv/handler/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestrun::MakeSmart;
using kestrun::TKivColor;
using kestrun::TMemoryStream;

// Picture() limits this width: its middle row puts x * 4 into five bits and x * 9 into six, so x
// may reach 7 (28 and 63) but not 8 (32 and 72). A wider picture would spill one channel into the
// next in Bgr565.
constexpr int kWidth = 7;
constexpr int kHeight = 3;

struct TRgb565 {
    unsigned r, g, b;
    friend bool operator==(const TRgb565&, const TRgb565&) = default;
};

void PrintTo(const TRgb565& c, std::ostream* os)
{
    *os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Drops the bits the format cannot hold, so a comparison does not depend on how a reader fills
// them when it widens a channel: 248 and 255 both give 31.
TRgb565 Reduced(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {static_cast<unsigned>(r >> 3), static_cast<unsigned>(g >> 2), static_cast<unsigned>(b >> 3)};
}

// A picture with runs (for the run-length coder), single pixels, the
// coder's indicator 0xAFFE as a pixel value, black and white.
std::vector<TRgb565> Picture()
{
    std::vector<TRgb565> p;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The top row is a run of five pixels and a run of two. In the bottom row the pixel at
            // x = 3 is 0xAFFE taken apart into red 30, green 63 and blue 21; Bgr565 packs these
            // back into 0xAFFE, the value a coder must escape when it stands for a pixel.
            if (y == 0) p.push_back(x < 5 ? TRgb565{31, 0, 0} : TRgb565{0, 63, 31});
            else if (y == 1) p.push_back({static_cast<unsigned>(x * 4), static_cast<unsigned>(x * 9), 31u - x});
            else p.push_back(x == 3 ? TRgb565{0xAFFE & 31, (0xAFFE >> 5) & 63, 0xAFFE >> 11} : TRgb565{31, 63, 31});
        }
    }
    return p;
}

std::uint16_t Bgr565(const TRgb565& c)
{
    // Red takes the low five bits, green the next six, blue the top five: {31, 0, 0} becomes
    // 0x001F and {0, 63, 31} becomes 0xFFE0.
    return static_cast<std::uint16_t>(c.r | c.g << 5 | c.b << 11);
}

std::vector<std::uint8_t> PlainPixels(const std::vector<TRgb565>& picture)
{
    std::vector<std::uint8_t> bytes;
    for (const TRgb565& c : picture) {
        // Low byte first, as the format stores its 16-bit units: 0xAFFE goes out as FE AF. The 21
        // pixels give 42 bytes without row padding.
        bytes.push_back(Bgr565(c) & 0xFF);
        bytes.push_back(Bgr565(c) >> 8);
    }
    return bytes;
}

// ---- Kestrun's side ----

std::vector<std::uint8_t> KestrunWrites(const kestrun::TKivHeaderNodeSP& root)
{
    auto out = MakeSmart<TMemoryStream>();
    kestrun::TKivWriter().Write(out, root);
    return out->Bytes();
}

std::vector<TRgb565> KestrunReads(const std::vector<std::uint8_t>& bytes)
{
    kestrun::TKivHeaderNodeSP root;
    kestrun::TKivReader().Read(MakeSmart<TMemoryStream>(bytes), root);
    kestrun::TStandardImage image;
    image.Load(root);
    std::vector<TRgb565> pixels;
    for (int y = 0; y < image.Size().cy; ++y) {
        for (int x = 0; x < image.Size().cx; ++x) {
            const TKivColor c = image.Pixel(x, y);
            pixels.push_back(Reduced(c.u8R, c.u8G, c.u8B));
        }
    }
    return pixels;
}

// ---- kiv_handler's side ----

std::vector<std::uint8_t> KivHandlerWrites(const std::vector<TRgb565>& picture)
{
    qel::kiv::handler::handler_t handler;
    qel::kiv::handler::image_t* image = handler.image_create_empty(kWidth, kHeight, kiv_colour_t{255, 0, 0, 0});
    // A new image has raw type 64, which the writer of the pad format refuses; 32 is the 16-bit
    // type it takes, so this has to come before the write.
    image->raw_format()->image_type(32);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const TRgb565& c = picture[y * kWidth + x];
            // The members of kiv_colour_t are listed as alpha, blue, green, red. Shifting left
            // leaves the low bits 0 (31 becomes 248), and Reduced() shifts the same bits out again
            // after reading.
            image->image_format().pixel({x, y}, kiv_colour_t{255, static_cast<std::uint8_t>(c.b << 3),
                                                             static_cast<std::uint8_t>(c.g << 2),
                                                             static_cast<std::uint8_t>(c.r << 3)});
        }
    }
    std::ostringstream out;
    qel::kiv::format::writer_t(&handler.logger()).write(out, *image);
    const std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

// The width is handed back separately because the flat pixel list alone cannot tell a 7 x 3
// picture from a 3 x 7 one with the same order of pixels.
std::vector<TRgb565> KivHandlerReads(const std::vector<std::uint8_t>& bytes, int& width)
{
    qel::kiv::handler::handler_t handler;
    qel::kiv::handler::image_t* image = handler.image_create(nullptr);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    qel::kiv::format::reader_t(&handler).read(in, *image);
    width = image->size().x;
    std::vector<TRgb565> pixels;
    for (int y = 0; y < image->size().y; ++y) {
        for (int x = 0; x < image->size().x; ++x) {
            const kiv_colour_t c = image->image_format().pixel({x, y});
            pixels.push_back(Reduced(c.r, c.g, c.b));
        }
    }
    return pixels;
}

TEST(PadImageInterop, KestrunReadsTheRunLengthImagesOfKivHandler)
{
    EXPECT_EQ(KestrunReads(KivHandlerWrites(Picture())), Picture());
}

TEST(PadImageInterop, KivHandlerReadsThePlainAndRunLengthImagesOfKestrun)
{
    const std::vector<std::uint8_t> plain = PlainPixels(Picture());

    // Kestrun's own coder makes the run-length data, as its image commands do.
    auto coded = MakeSmart<TMemoryStream>();
    {
        // The encoder is flushed and its scope ends before the coded bytes are taken below, so
        // that a run still open at the last pixel is part of them.
        kestrun::RleCoder::TRleEncoder encoder(coded, 16, 16, 0xAFFE);
        encoder.Write(plain.data(), plain.size());
        encoder.Flush();
    }
    auto rle = kestrun::testing::ImageNode(kWidth, kHeight);
    // The two unit sizes and the indicator are the ones given to the encoder above; the header
    // must name the same values or the reader would split the data differently.
    rle->Links().push_back(kestrun::testing::RleDataNode(kestrun::testing::RawBlock(coded->Bytes()), 16, 16, 0xAFFE));

    const struct {
        const char* name;
        kestrun::TKivHeaderNodeSP root;
    } cases[] = {
        {"plain", kestrun::testing::PlainImage(kWidth, kHeight, plain)},
        {"run-length", rle},
    };
    for (const auto& c : cases) {
        int width = 0;
        EXPECT_EQ(KivHandlerReads(KestrunWrites(c.root), width), Picture()) << c.name;
        EXPECT_EQ(width, kWidth) << c.name;
    }
}

TEST(PadImageInterop, KivHandlerReadsTheLegacy16BitImagesOfKestrun)
{
    const std::vector<TRgb565> picture = Picture();
    kestrun::TRasterImage raster(kWidth, kHeight, true);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const TRgb565& c = picture[y * kWidth + x];
            raster.SetPixel(x, y,
                            TKivColor{255, static_cast<std::uint8_t>(c.b << 3), static_cast<std::uint8_t>(c.g << 2),
                                      static_cast<std::uint8_t>(c.r << 3)});
        }
    }
    // Both settings must give the same pixels, since the picture is opaque and the comparison
    // leaves alpha out.
    for (const bool transparent : {false, true}) {
        auto out = MakeSmart<TMemoryStream>();
        kestrun::EncodeLegacy16BppBgr565(MakeSmart<kestrun::TSilentLogger>(), raster, transparent, out);
        int width = 0;
        EXPECT_EQ(KivHandlerReads(out->Bytes(), width), picture) << "transparent " << transparent;
        EXPECT_EQ(width, kWidth);
    }
}

} // namespace
