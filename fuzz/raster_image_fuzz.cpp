// Fuzzes the picture readers (our BMP reader, and PNG and JPEG through
// libpng and libjpeg): the first byte picks the reader, the rest is the file.
// Bad input must end in EInvalidGraphic; a picture that was read must save as
// PNG and read back with the same pixels.
#include "base/Stream.h"
#include "image/RasterImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    if (size == 0) return 0;
    TMemoryStream file(std::vector<std::uint8_t>(data + 1, data + size));
    TRasterImage image;
    try {
        switch (data[0] % 3) {
        case 0:
            image = TRasterImage::LoadBmp(file);
            break;
        case 1:
            image = TRasterImage::LoadPng(file);
            break;
        default:
            image = TRasterImage::LoadJpeg(file);
            break;
        }
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    if (image.PixelCount() == 0 || image.PixelCount() > 1 << 20) return 0;
    TMemoryStream png;
    image.SavePng(png);
    png.SetPosition(0);
    const TRasterImage back = TRasterImage::LoadPng(png);
    if (back.RgbData() != image.RgbData() || back.AlphaData() != image.AlphaData()) std::abort();
    return 0;
}
