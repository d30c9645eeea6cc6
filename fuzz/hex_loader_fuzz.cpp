// Feeds arbitrary text to the firmware creator's Intel HEX loader: every
// line is a record or a refusal, a field that is no hex number raises our
// conversion error and nothing else, and no record writes outside the
// flash image.
#include "archive/FlashImage.h"
#include "base/Exceptions.h"
#include "base/Logger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kestrun::TSilentLogger log;
    kestrun::TFlashImage image;
    try {
        const int result = image.LoadHex(std::string_view(reinterpret_cast<const char*>(data), size), log);
        if (result != 0 && result != 1) std::abort();
    } catch (const kestrun::EConvertError&) {
    }
    if (image.FirmwareBuffer().size() != kestrun::TFlashImage::kSize) std::abort();
    return 0;
}
