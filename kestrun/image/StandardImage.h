#pragma once
// The plain in-memory picture of the image commands: a matrix of TKivColor
// pixels (bytes A, B, G, R) row by row from the top. Pictures of every
// supported kind load into it; it turns, transposes and mirrors in place and
// exports PNG or raw pad pixel data. Between commands it travels as the
// persisted image: i32 width, i32 height, then the pixel bytes.

#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "image/KivColor.h"
#include "image/KivHelper.h"

#include <cstdint>
#include <string>

namespace kestrun {

class TRasterImage;

class TStandardImage {
public:
    struct TSize {
        std::int32_t cx = 0; // width
        std::int32_t cy = 0; // height
    };

    // 0 x 0.
    TStandardImage();
    explicit TStandardImage(TSize size);
    // A persisted image read from the stream's position (see Restore).
    explicit TStandardImage(TStream& stream);

    TSize Size() const { return m_size; }
    // Resizes the pixel memory; new pixels are undefined. A negative or too
    // large size raises EInvalidGraphic.
    void SetSize(TSize size);
    // The pixel memory: width * height * 4 bytes.
    const TSmartPointer<TMemoryStream>& Stream() const { return m_data; }

    TKivColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TKivColor color);

    // Writes the persisted image at the stream's position.
    void Persist(TStream& stream) const;
    // The persisted image made of this image's own pixel memory, which the
    // image gives up (it is 0 x 0 afterwards; the memory must be its alone):
    // the pixels move up by the 8-byte head within room kept for it, so no
    // second block of pixels is made.
    TSmartPointer<TMemoryStream> TakePersisted();
    // Reads a persisted image from the stream's position: fewer than 8 bytes
    // raise "TStandardImage.Restore: can not read the size"; a negative size,
    // one whose pixels overflow, or pixels the stream does not hold raise
    // "TStandardImage.Restore: can not read the data".
    void Restore(TStream& stream);

    // Loads by the file name's extension: bmp, png, jpg, jpeg, or kiv and img,
    // which may hold a pad image or a legacy pad image.
    void Load(const std::u16string& fileName, const TSmartPointer<TStream>& stream);
    // Reads a PNG from the stream's position to its end straight into the
    // pixel memory: the same pixels and errors as Load(TRasterImage::LoadPng).
    void LoadPng(TStream& stream);
    // Takes over a picture's pixels; alpha 255 without alpha channel.
    void Load(const TRasterImage& image);
    // Takes over a pad image: a 16BPPBGR565 image header whose data header
    // (plain or run-length coded) holds at least width * height pixels.
    void Load(const TKivHeaderNodeSP& node);

    // A PNG with 16 bits per sample and alpha.
    void ExportAsPng(TStream& stream) const;
    // The PNG of the persisted image at the stream's position, written a
    // row at a time without restoring the whole image first: the same bytes
    // and errors as Restore followed by ExportAsPng.
    static void ExportPersistedAsPng(TStream& persisted, TStream& png);
    // Appends the pixels in a pad colour format: CF_1BPP, CF_1BPPAlpha,
    // CF_8BPP, CF_8BPPAlpha, CF_16BPPBGR565 or CF_32BPPRGBA8888.
    void ExportData(TStream& stream, std::uint32_t format) const;

    // Clockwise by 90, 180 or 270 degrees (negative and larger angles
    // reduced); other angles change nothing.
    void Rotate(std::int32_t degrees);
    // (x, y) moves to (y, x); width and height swap.
    void Transpose();
    // Rows reversed.
    void MirrorX();
    // Columns reversed in every row.
    void MirrorY();

private:
    // The size of a persisted image at the stream's position, checked
    // against the pixel bytes the stream holds after it (Restore's errors).
    static TSize RestoreSize(TStream& stream);
    std::size_t Index(int x, int y) const;
    TKivColor At(std::size_t index) const;
    void Put(std::size_t index, TKivColor color);
    void LoadPixelData(const TKivHeaderNode& image);

    TSize m_size;
    TSmartPointer<TMemoryStream> m_data;
};

} // namespace kestrun
