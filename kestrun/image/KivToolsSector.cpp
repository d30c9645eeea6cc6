// The blends of the PNG overlays and the bitmap sector.

#include "image/KivTools.h"

#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/QelStream.h"
#include "base/Text.h"

#include <algorithm>

namespace kestrun {
namespace {

// The limit is the number of entries in the offset table. BuildBitmapSector calls this before
// opening a file, and WriteBitmapSector again because it can be called directly, where a larger
// count would overrun its offsets array.
void CheckSectorCount(std::size_t count)
{
    if (count > kMaxSectorBitmaps) {
        throw Exception(u"Only " + UIntToStr(kMaxSectorBitmaps) + u" bitmaps are supported");
    }
}

// Script paths may use "\"; the file system wants "/".
std::u16string OsFileName(std::u16string name)
{
    // Works on its own copy, so the log line and the extension lookup still use the name as the
    // script gave it.
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

} // namespace

TMemoryStreamSP BuildBitmapSector(const TLoggerPtr& logger, const std::vector<std::u16string>& fileNames)
{
    CheckSectorCount(fileNames.size());
    std::vector<TRasterImageSP> images;
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        logger->PrintLn(u"loading: " + UIntToStr(i) + u": " + fileNames[i]);
        TSmartPointer<TStream> file =
            MakeSmart<TFileStream>(HostFileAccess(OsFileName(fileNames[i]), logger.Get()), TFileMode::fmOpenRead);
        TRasterImageSP image;
        LoadImageByExtension(logger, file, fileNames[i], image);
        images.push_back(image);
    }
    // The images are passed on in the order of the names, so a file's index in the list is also
    // its index in the offset table.
    auto sector = MakeSmart<TMemoryStream>();
    WriteBitmapSector(logger, sector, images);
    return sector;
}

// `result` is replaced only after the last pixel is read, so it may be the very pointer that owns
// `image`. The same holds for the other two blends.
void BlendPngOntoColor(const TLoggerPtr&, TKivColor background, const TRasterImage& image, TRasterImageSP& result)
{
    auto out = MakeSmart<TRasterImage>(image.Width(), image.Height(), true);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x)
            out->SetPixel(x, y, BlendKivColor(background, image.Pixel(x, y)));
    }
    result = out;
}

void BlendPngOntoPng(const TLoggerPtr&, const TRasterImage& background, const TRasterImage& image,
                     TRasterImageSP& result)
{
    // Both pictures are aligned at the top left corner: 300 x 200 with 100 x 250 gives 100 x 200.
    // Taking the smaller sides keeps both pixel reads inside their pictures.
    const int width = std::min(background.Width(), image.Width());
    const int height = std::min(background.Height(), image.Height());
    auto out = MakeSmart<TRasterImage>(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out->SetPixel(x, y, BlendKivColor(background.Pixel(x, y), image.Pixel(x, y)));
        }
    }
    result = out;
}

void MaskPixelsEqualToBackground(const TLoggerPtr&, const TRasterImage& background, const TRasterImage& image,
                                 TRasterImageSP& result)
{
    const int width = std::min(background.Width(), image.Width());
    const int height = std::min(background.Height(), image.Height());
    auto out = MakeSmart<TRasterImage>(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const TKivColor pixel = image.Pixel(x, y);
            if (CompareKivColor(pixel, background.Pixel(x, y)) == 0) {
                // Only the alpha is set; the colour stays as the new picture was created, so the
                // hidden pixel does not carry the image's colour.
                out->SetAlpha(x, y, 0);
            } else {
                out->SetPixel(x, y, pixel);
            }
        }
    }
    result = out;
}

// Same bands as the legacy 1-bit encoder, but behind a header of four u32 values, so width and
// height need no 16-bit check here. The size is 16 + width * bands: a 10 x 10 bitmap takes 16 + 10
// * 2 = 36 bytes. WriteBitmapSector derives its offsets from this length.
void EncodeSectorBitmap(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out)
{
    auto stream = MakeSmart<TMemoryStream>();
    auto writer = MakeSmart<TQelStreamWriter>(stream);
    const int bands = (image.Height() + 7) / 8;
    logger->PrintLn(u"  width            = " + IntToStr(image.Width()));
    logger->PrintLn(u"  height           = " + IntToStr(image.Height()) + u"[" + IntToStr(bands * 8) + u"]");
    writer->WriteU32(static_cast<std::uint32_t>(image.Width()));
    writer->WriteU32(static_cast<std::uint32_t>(image.Height()));
    writer->WriteU32(5);
    writer->WriteU32(16);
    logger->PrintLn(u"");
    for (int band = 0; band < bands; ++band) {
        for (int x = 0; x < image.Width(); ++x) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) {
                const int row = 8 * band + k;
                // The row test must stay first, since the last band can reach below the image; the
                // missing rows are stored as 0.
                if (row < image.Height() && KivColorToGrey(image.Pixel(x, row)) <= 128) {
                    byte |= static_cast<std::uint8_t>(1 << k);
                }
            }
            writer->WriteU8(byte);
            logger->Print(IntToHex(byte, 2) + u" ");
        }
        logger->PrintLn(u"");
    }
    out = stream;
}

void WriteBitmapSector(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                       const std::vector<TRasterImageSP>& images)
{
    CheckSectorCount(images.size());
    constexpr std::uint32_t kTableSize = 1 + 2 * kMaxSectorBitmaps;
    // Sets entry 0 to 21, the position right after the table, and the remaining entries to 0,
    // which is how unused ones are stored.
    std::uint32_t offsets[kMaxSectorBitmaps] = {kTableSize};
    logger->PrintLn(u"creating bitmaps...");
    std::vector<TMemoryStreamSP> encoded;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i >= 1) {
            // The table holds 16 bits: a bitmap starting beyond them could
            // not be found, so refuse the sector rather than wrap.
            offsets[i] = offsets[i - 1] + static_cast<std::uint32_t>(encoded[i - 1]->Size());
            // Only the start of a bitmap is limited; the last one may run past 65535. As an
            // example of the sum, an 8 x 8 bitmap takes 24 bytes, so the one after it starts at 21
            // + 24 = 45.
            if (offsets[i] > 0xFFFF) {
                throw Exception(u"bitmap sector offset " + UIntToStr(offsets[i]) + u" of bitmap " + UIntToStr(i) +
                                u" exceeds 65535");
            }
        }
        TMemoryStreamSP bitmap;
        EncodeSectorBitmap(logger, *images[i], bitmap);
        encoded.push_back(bitmap);
    }
    logger->PrintLn(u"creating bitmap sector...");
    std::vector<std::uint8_t> table(kTableSize, 0);
    table[0] = static_cast<std::uint8_t>(images.size());
    // Runs at least once, so an empty sector still stores 21 in entry 0 next to a count of 0.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, images.size()); ++i) {
        // Low byte first: offset 300 is stored as 44, then 1.
        table[1 + 2 * i] = static_cast<std::uint8_t>(offsets[i]);
        table[2 + 2 * i] = static_cast<std::uint8_t>(offsets[i] >> 8);
    }
    // First write to the caller's stream; the checks above have all passed by now. The bitmaps
    // must follow in the same order and without gaps, because the offsets are running sums of
    // their sizes. They count from the start of the sector, not of the stream.
    stream->WriteBuffer(table);
    for (const auto& bitmap : encoded)
        stream->WriteBuffer(bitmap->Bytes());
}

void CreateBitmapSector(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                        const std::vector<std::u16string>& fileNames)
{
    // The sector is complete in memory before the stream is touched, so a file that fails to load
    // leaves no partial table behind.
    const TMemoryStreamSP sector = BuildBitmapSector(logger, fileNames);
    stream->WriteBuffer(sector->Bytes());
}

} // namespace kestrun
