#pragma once
// Image conversions for the pad's older formats: the legacy pad image format
// (seven encoders, one decoder), loading pictures by file extension, the
// pixel blends of the PNG overlays, and the bitmap sector.
//
// Legacy pad image: a little-endian header of u16 mode (1 simple,
// 2 transparent, 3 alpha), width, height, bits per pixel, and in mode 2 the
// transparent colour; then the pixels. 1 bit: bands of 8 rows, one byte per
// column, bit k is row 8 * band + k. 8, 16 and 32 bits: the values row by row
// through the chunk run-length coder with 1-byte chunks and indicator $A5,
// 2-byte chunks and $CAFE, 4-byte chunks and $DEADBEEF.
//
// Every operation logs to the logger it is given; a silent logger is fine.

#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "image/KivColor.h"
#include "image/RasterImage.h"

#include <string>
#include <vector>

namespace kestrun {

using TRasterImageSP = TSmartPointer<TRasterImage>;
using TMemoryStreamSP = TSmartPointer<TMemoryStream>;

// The encoders give a new memory stream holding the legacy image. An image
// wider or higher than 65535 pixels does not fit the header and raises.

// Mode 1, or 2 when transparent, 1 bit per pixel: a bit is set for dark pixels
// (grey at most 128). With transparency the transparent colour is 1 when the
// image has a bright (grey above 128) pixel with alpha of at least 128, else
// 0; pixels with grey below 128 get that bit value, the others its opposite.
void EncodeLegacy1Bpp(const TLoggerPtr& logger, const TRasterImage& image, bool transparent, TMemoryStreamSP& out);
// Mode 3, 1 bit per pixel: the bit is set where alpha is at least 128.
void EncodeLegacy1BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out);
// Mode 1, 8 bits: the grey level. The transparent flag is ignored.
void EncodeLegacy8Bpp(const TLoggerPtr& logger, const TRasterImage& image, bool transparent, TMemoryStreamSP& out);
// Mode 3, 8 bits: the alpha.
void EncodeLegacy8BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out);
// Mode 3, 16 bits: 16BPPBGR565.
void EncodeLegacy16BppAlpha(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out);
// Mode 1, or 2 when transparent, 16 bits: 16BPPBGR565. With transparency a
// colour no pixel codes to becomes the transparent colour and every pixel
// with alpha 0 is painted in it; the image must have an alpha channel.
void EncodeLegacy16BppBgr565(const TLoggerPtr& logger, const TRasterImage& image, bool transparent,
                             TMemoryStreamSP& out);
// Mode 1, 32 bits: the colour's Cardinal view.
void EncodeLegacy32BppArgb8888(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out);

// Decodes a legacy image of 1, 8 or 16 bits from the stream's position. In
// mode 2 pixels of the transparent colour get alpha 0. A truncated or forged
// image raises; `image` is set only on success.
void LoadLegacyKivImage(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream, TRasterImageSP& image);

// "bitmap type: <file name> = <extension> is unknown"; a name or extension
// longer than 4096 characters (no host file name is) shows its first 4096,
// "..." and its length, so a script's huge text never makes a huge message.
std::u16string UnknownBitmapTypeText(const std::u16string& fileName, const std::u16string& extension);

// Loads a picture by the extension of the file name (the text after its last
// "."; case does not matter): bmp, png, jpg, jpeg, kiv and img (legacy).
// Other extensions raise "bitmap type: <name> = <extension> is unknown".
void LoadImageByExtension(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                          const std::u16string& fileName, TRasterImageSP& image);
// The extension as LoadImageByExtension sees it.
std::u16string ImageFileExtension(const std::u16string& fileName);

// Blends, each into a new picture with an alpha channel. Two-picture blends
// cover the smaller width and the smaller height of the two.
void BlendPngOntoColor(const TLoggerPtr& logger, TKivColor background, const TRasterImage& image,
                       TRasterImageSP& result);
void BlendPngOntoPng(const TLoggerPtr& logger, const TRasterImage& background, const TRasterImage& image,
                     TRasterImageSP& result);
// Pixels equal to the background pixel in all four channels become fully
// transparent; the others keep the image's colour and alpha.
void MaskPixelsEqualToBackground(const TLoggerPtr& logger, const TRasterImage& background, const TRasterImage& image,
                                 TRasterImageSP& result);

// The bitmap sector: u8 count (at most 10), ten u16 offsets from the sector's
// start (entry 0 is 21, unused entries 0), then the encoded bitmaps. A
// bitmap: u32 width, height, 5, 16, then the 1-bit bands with the bit set for
// dark pixels.
inline constexpr std::size_t kMaxSectorBitmaps = 10;

// Loads the named files (from the file system) and builds their sector in a
// new memory stream. Callers that write the sector into a file create the
// file only afterwards, so a failure leaves an existing file as it was.
TMemoryStreamSP BuildBitmapSector(const TLoggerPtr& logger, const std::vector<std::u16string>& fileNames);
// BuildBitmapSector, then the sector into the stream: nothing is written
// unless every file loaded and the sector fits its offsets.
void CreateBitmapSector(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                        const std::vector<std::u16string>& fileNames);
// Writes the sector of the images. An offset above 65535 raises before
// anything is written.
void WriteBitmapSector(const TLoggerPtr& logger, const TSmartPointer<TStream>& stream,
                       const std::vector<TRasterImageSP>& images);
void EncodeSectorBitmap(const TLoggerPtr& logger, const TRasterImage& image, TMemoryStreamSP& out);

} // namespace kestrun
