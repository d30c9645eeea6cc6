/*
 * Converts pictures to and from the legacy pad image format and picks a loader by file extension.
 * The encoders share one path: check the size, write the header into a new memory stream, then
 * write the pixels either as 1-bit bands or through the run-length coder, with a small function
 * turning a colour into the stored value. The decoder walks the same layout in reverse and must
 * agree with the encoders on field order, chunk size and indicator. Results are handed to the
 * caller only as the last step, so an exception leaves the caller's pointer as it was.
 */
#include "image/KivTools.h"

#include "base/Exceptions.h"
#include "base/QelStream.h"
#include "base/Text.h"
#include "image/RleTools.h"

#include "ShownText.h"

#include <algorithm>
#include <functional>

namespace kestrun {
namespace {

// Shared by encoders and decoder: coded data can be read back only with the indicator and chunk
// size it was written with, so changing one of these makes existing images unreadable.
constexpr std::uint32_t kIndicator8 = 0xA5;
constexpr std::uint32_t kIndicator16 = 0xCAFE;
constexpr std::uint32_t kIndicator32 = 0xDEADBEEF;

// Rounds up, so a partly filled last band counts: height 8 gives 1, height 9 gives 2, height 0
// gives 0.
int BandCount(int height)
{
    return (height + 7) / 8;
}

// Shows the height and, in brackets, the rows the bands really cover: 10 becomes "10[16]".
std::u16string HeightWithBands(int height)
{
    return IntToStr(height) + u"[" + IntToStr(BandCount(height) * 8) + u"]";
}

// Must run before WriteHeader, whose casts to 16 bits would otherwise store a width of 65536 as 0.
void CheckLegacySize(const TRasterImage& image)
{
    if (image.Width() > 0xFFFF || image.Height() > 0xFFFF) {
        throw Exception(u"Image of " + IntToStr(image.Width()) + u" x " + IntToStr(image.Height()) +
                        u" pixels does not fit the legacy kiv header");
    }
}

// The casts rely on CheckLegacySize. In mode 2 the caller has to write the transparent colour
// directly afterwards, since the decoder expects it before the pixels.
void WriteHeader(TQelStreamWriter& writer, int mode, const TRasterImage& image, int bitsPerPixel)
{
    writer.WriteU16(static_cast<std::uint16_t>(mode));
    writer.WriteU16(static_cast<std::uint16_t>(image.Width()));
    writer.WriteU16(static_cast<std::uint16_t>(image.Height()));
    writer.WriteU16(static_cast<std::uint16_t>(bitsPerPixel));
}

// The 1-bit bands, logged as they are written: an empty line first, then
// each band's bytes on one line.
void WriteBands(const TLoggerPtr& logger, TQelStreamWriter& writer, const TRasterImage& image,
                const std::function<bool(TKivColor)>& bitSet)
{
    logger->PrintLn(u"");
    for (int band = 0; band < BandCount(image.Height()); ++band) {
        for (int x = 0; x < image.Width(); ++x) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) {
                const int row = 8 * band + k;
                // The row test comes first so that no pixel below the image is read. With height
                // 10 the second band takes rows 8 and 9 into bits 0 and 1, and bits 2 to 7 stay 0.
                if (row < image.Height() && bitSet(image.Pixel(x, row))) byte |= static_cast<std::uint8_t>(1 << k);
            }
            writer.WriteU8(byte);
            logger->Print(IntToHex(byte, 2) + u" ");
        }
        logger->PrintLn(u"");
    }
}

// Every pixel row by row through the chunk coder.
void WriteCoded(TSmartPointer<TQelStreamWriter> writer, const TRasterImage& image, std::uint8_t chunkSize,
                std::uint32_t indicator, const std::function<std::uint32_t(TKivColor)>& value)
{
    // One encoder serves the whole image, so the coded values form a single sequence without a
    // restart at row ends; the decoder likewise keeps one object for all rows.
    RleTools::TRleEncoder encoder(std::move(writer), chunkSize, indicator, false, false);
    TKivColorArray row;
    for (int y = 0; y < image.Height(); ++y) {
        GetPngRowColors(image, y, row);
        for (const TKivColor& c : row)
            encoder.Add(value(c));
    }
    // Writes out what the encoder still holds after the last pixel; without it the end of the
    // image would be missing.
    encoder.Flush();
}

// The stream must stay declared before the writer: members are initialised in declaration order,
// and the writer's initialiser uses the stream.
struct TLegacyTarget {
    TMemoryStreamSP stream = MakeSmart<TMemoryStream>();
    TSmartPointer<TQelStreamWriter> writer = MakeSmart<TQelStreamWriter>(stream);
};

} // namespace

void EncodeLegacy1Bpp(const TLoggerPtr& logger, const TRasterImage& image, bool transparent, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width            = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height           = " + HeightWithBands(image.Height()));
    logger->PrintLn(u"  transparent      = " + BoolToStr(transparent));
    WriteHeader(*target.writer, transparent ? 2 : 1, image, 1);
    if (!transparent) {
        // A set bit means black to the decoder, so dark pixels, including grey 128 itself, come
        // back black.
        WriteBands(logger, *target.writer, image, [](TKivColor c) { return KivColorToGrey(c) <= 128; });
    } else {
        bool bright = false;
        // Looks for one bright pixel that is visible enough; the extra loop conditions end both
        // loops at the first hit.
        for (int y = 0; y < image.Height() && !bright; ++y) {
            for (int x = 0; x < image.Width() && !bright; ++x) {
                const TKivColor c = image.Pixel(x, y);
                bright = c.u8A >= 128 && KivColorToGrey(c) > 128;
            }
        }
        const std::uint16_t transparentColor = bright ? 1 : 0;
        target.writer->WriteU16(transparentColor);
        logger->PrintLn(u"  transparentColor = " + IntToStr(transparentColor));
        // Alpha has no part here, only in choosing the colour above. If that is 1, grey 40 is
        // stored as 1 and grey 200 as 0; if it is 0, the bits are the other way round. Grey 128
        // falls on the bright side, unlike in the branch without transparency.
        WriteBands(logger, *target.writer, image, [&](TKivColor c) {
            return KivColorToGrey(c) < 128 ? transparentColor != 0 : transparentColor == 0;
        });
    }
    out = target.stream;
}

void EncodeLegacy1BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width       = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height      = " + HeightWithBands(image.Height()));
    WriteHeader(*target.writer, 3, image, 1);
    // Colour is dropped altogether: alpha 127 gives 0 and alpha 128 gives 1, whatever the pixel
    // looks like.
    WriteBands(logger, *target.writer, image, [](TKivColor c) { return c.u8A >= 128; });
    out = target.stream;
}

void EncodeLegacy8Bpp(const TLoggerPtr& logger, const TRasterImage& image, bool, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height = " + IntToStr(image.Height()));
    WriteHeader(*target.writer, 1, image, 8);
    WriteCoded(target.writer, image, 1, kIndicator8, [](TKivColor c) { return KivColorToGrey(c); });
    out = target.stream;
}

void EncodeLegacy8BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height = " + IntToStr(image.Height()));
    WriteHeader(*target.writer, 3, image, 8);
    // Only the alpha is kept; LoadLegacyKivImage returns such pixels as black with this alpha.
    WriteCoded(target.writer, image, 1, kIndicator8, [](TKivColor c) { return c.u8A; });
    out = target.stream;
}

void EncodeLegacy16BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width  = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height = " + IntToStr(image.Height()));
    WriteHeader(*target.writer, 3, image, 16);
    WriteCoded(target.writer, image, 2, kIndicator16, [](TKivColor c) { return KivColorToRgb565(c); });
    out = target.stream;
}

void EncodeLegacy16BppBgr565(const TLoggerPtr& logger, const TRasterImage& image, bool transparent,
                             TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width       = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height      = " + IntToStr(image.Height()));
    logger->PrintLn(u"  transparent = " + BoolToStr(transparent));
    WriteHeader(*target.writer, transparent ? 2 : 1, image, 16);
    if (!transparent) {
        WriteCoded(target.writer, image, 2, kIndicator16, [](TKivColor c) { return KivColorToRgb565(c); });
    } else {
        // The caller's image is const, and the repainting below needs pixels it may change.
        TRasterImage copy = image;
        // The key has to be chosen before the repainting and must differ from the other pixels in
        // its 565 form: the decoder compares coded values, so a visible pixel with the same code
        // would turn transparent.
        const TKivColor key = FindUnusedColor(copy);
        // Goes between the header and the coded pixels, where the decoder reads it as the fifth
        // field.
        target.writer->WriteU16(KivColorToRgb565(key));
        // Only alpha 0 is replaced. A pixel with alpha 1 to 255 keeps its colour, and its alpha is
        // not stored.
        ReplaceTransparentPixels(copy, 0, key);
        WriteCoded(target.writer, copy, 2, kIndicator16, [](TKivColor c) { return KivColorToRgb565(c); });
    }
    out = target.stream;
}

void EncodeLegacy32BppArgb8888(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out)
{
    CheckLegacySize(image);
    TLegacyTarget target;
    logger->PrintLn(u"  width       = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height      = " + IntToStr(image.Height()));
    WriteHeader(*target.writer, 1, image, 32);
    WriteCoded(target.writer, image, 4, kIndicator32, [](TKivColor c) { return KivColorToCardinal(c); });
    out = target.stream;
}

void LoadLegacyKivImage(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream, TRasterImageSP& image)
{
    auto reader = MakeSmart<TQelStreamReader>(stream);
    const std::uint16_t mode = reader->ReadU16();
    if (mode < 1 || mode > 3) throw Exception(u"Kiv Type: " + IntToStr(mode) + u" is unknown!");
    const int width = reader->ReadU16();
    const int height = reader->ReadU16();
    const std::uint16_t bitsPerPixel = reader->ReadU16();
    // The field exists in mode 2 only; reading it in another mode would swallow the first two
    // bytes of pixel data.
    const std::uint16_t transparentColor = mode == 2 ? reader->ReadU16() : 0;
    logger->PrintLn(u"KivMode: " + IntToStr(mode) + u": " + LegacyModeName(mode));
    logger->PrintLn(u"Width: " + IntToStr(width));
    logger->PrintLn(u"Height: " + IntToStr(height));
    logger->PrintLn(u"BitPerPixel: " + IntToStr(bitsPerPixel));
    logger->PrintLn(u"TransparentColor: " + IntToStr(transparentColor));
    // Checked after the logging, so the log still shows the header of a refused image. 32 bits are
    // refused here too, although there is an encoder for them.
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 16) {
        throw Exception(u"Bits per pixel: " + IntToStr(bitsPerPixel) + u" is unknown!");
    }

    // Refuse a size the remaining bytes cannot describe before reserving the
    // pixels: 1-bit data is stored plainly, coded data needs at least one
    // triple per longest run.
    const std::int64_t pixels = std::int64_t{width} * height;
    // A position beyond the end counts as nothing left instead of a negative number.
    const std::int64_t left = std::max<std::int64_t>(0, stream->Size() - stream->Position());
    std::int64_t needed = 0;
    // Exact for this depth: 10 x 10 pixels need 10 columns times 2 bands, 20 bytes.
    if (bitsPerPixel == 1) needed = std::int64_t{width} * BandCount(height);
    // A lower bound: 1000 pixels need at least 4 runs of up to 255, so 12 bytes. The minimum with
    // the pixel count covers tiny images, where single values are shorter than a triple.
    if (bitsPerPixel == 8) needed = std::min(pixels, (pixels + 254) / 255 * 3);
    // The same bound in 2-byte units with runs of up to 65535: 100000 pixels take 2 runs, 6 units,
    // 12 bytes.
    if (bitsPerPixel == 16) needed = 2 * std::min(pixels, (pixels + 65534) / 65535 * 3);
    if (needed > left) throw Exception(u"End of stream!");
    // Still needed after the byte check, because runs pack tightly: 65535 x 65535 pixels at 16
    // bits pass it with only 393210 bytes.
    TRasterImage::CheckSize(width, height);

    TRasterImageSP result;
    if (bitsPerPixel == 1) {
        // Bits set are black. In mode 2 the transparent colour's low byte
        // names black (non-zero) or white as transparent.
        const TKivColor transparent = BoolToKivColor((transparentColor & 0xFF) != 0);
        result = MakeSmart<TRasterImage>(width, height, mode == 2);
        for (int band = 0; band < BandCount(height); ++band) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t byte = reader->ReadU8();
                // The byte is read in full even for a short last band; its bits below the image
                // are ignored.
                for (int k = 0; k < 8 && 8 * band + k < height; ++k) {
                    TKivColor c = BoolToKivColor((byte >> k) & 1);
                    if (mode == 2 && c == transparent) c.u8A = 0;
                    result->SetPixel(x, 8 * band + k, c);
                }
            }
        }
    } else if (bitsPerPixel == 8) {
        RleTools::TRleDecoder decoder(reader, 1, kIndicator8, false);
        // Alpha is stored only in mode 3; in the other modes the value is a grey level and the
        // picture has no alpha channel.
        result = MakeSmart<TRasterImage>(width, height, mode == 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto v = static_cast<std::uint8_t>(decoder.Get());
                result->SetPixel(x, y, mode == 3 ? MakeKivColor(0, 0, 0, v) : GreyToKivColor(v));
            }
        }
    } else {
        RleTools::TRleDecoder decoder(reader, 2, kIndicator16, false);
        result = MakeSmart<TRasterImage>(width, height, true);
        for (int y = 0; y < height; ++y) {
            // Declared outside the try block so that the message can name the column at which the
            // data ran out.
            int x = 0;
            try {
                for (; x < width; ++x) {
                    const auto v = static_cast<std::uint16_t>(decoder.Get());
                    TKivColor c = Rgb565ToKivColor(v);
                    // Compares the stored 16-bit values, not the expanded colours, so it matches
                    // what the encoder wrote as the key.
                    if (mode == 2 && v == transparentColor) c.u8A = 0;
                    result->SetPixel(x, y, c);
                }
            } catch (const Exception&) {
                throw Exception(u"Only data for y = " + IntToStr(y) + u" x = " + IntToStr(x));
            }
        }
    }
    image = result;
}

// "a.b.png" gives "png" and "name." gives an empty text. Without a dot the whole name counts, so a
// file called just "png" is loaded as one.
std::u16string ImageFileExtension(const std::u16string& fileName)
{
    const auto dot = fileName.rfind(u'.');
    return dot == std::u16string::npos ? fileName : fileName.substr(dot + 1);
}

std::u16string UnknownBitmapTypeText(const std::u16string& fileName, const std::u16string& extension)
{
    return u"bitmap type: " + shown_text::Shown(fileName) + u" = " + shown_text::Shown(extension) + u" is unknown";
}

// The name alone decides; the content is not probed, so a mislabelled file fails inside the chosen
// loader. The loaders finish before `image` is assigned.
void LoadImageByExtension(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                          const std::u16string& fileName, TRasterImageSP& image)
{
    const std::u16string extension = ImageFileExtension(fileName);
    if (SameText(extension, u"bmp")) {
        image = MakeSmart<TRasterImage>(TRasterImage::LoadBmp(*stream));
    } else if (SameText(extension, u"png")) {
        image = MakeSmart<TRasterImage>(TRasterImage::LoadPng(*stream));
    } else if (SameText(extension, u"jpg") || SameText(extension, u"jpeg")) {
        image = MakeSmart<TRasterImage>(TRasterImage::LoadJpeg(*stream));
    } else if (SameText(extension, u"kiv") || SameText(extension, u"img")) {
        LoadLegacyKivImage(logger, stream, image);
    } else {
        throw Exception(UnknownBitmapTypeText(fileName, extension));
    }
}

} // namespace kestrun
