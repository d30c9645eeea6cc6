// Fuzzes the two PNG readers of the standard image against each other: the
// straight decode of plain 8-bit RGB and RGBA files (with libpng for all
// others) and libpng through a raster picture must give the same size and
// pixels, or fail with the same message.
#include "base/Exceptions.h"
#include "base/Stream.h"
#include "image/RasterImage.h"
#include "image/StandardImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TOutcome {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::u16string error;
};

template <typename F>
TOutcome Outcome(F load)
{
    TOutcome outcome;
    try {
        kestrun::TStandardImage image;
        load(image);
        outcome.width = image.Size().cx;
        outcome.height = image.Size().cy;
        outcome.pixels = image.Stream()->Bytes();
    } catch (const kestrun::Exception& e) {
        outcome.error = e.Message();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const TOutcome straight = Outcome([&](TStandardImage& image) {
        TMemoryStream file(bytes);
        image.LoadPng(file);
    });
    const TOutcome viaRaster = Outcome([&](TStandardImage& image) {
        TMemoryStream file(bytes);
        image.Load(TRasterImage::LoadPng(file));
    });
    if (straight.error != viaRaster.error || straight.width != viaRaster.width || straight.height != viaRaster.height ||
        straight.pixels != viaRaster.pixels) {
        std::abort();
    }
    return 0;
}
