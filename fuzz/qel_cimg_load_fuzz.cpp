// Fuzzes libqel_cimg.so's file loading (PNG through libpng in one pass, JPEG
// through libjpeg): the bytes are written to a file and loaded into an image
// of 2 x 2 pixels. A failed load keeps that image as it was; a load that
// succeeds gives a picture within the library's limits whose planes can all
// be read.
#include "qel_cimg.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/qel_cimg_load_fuzz-" + std::to_string(::getpid()) + ".png";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    qel_cimg_image_t image = qel_cimg_create(2, 2, nullptr, nullptr, 0);
    std::uint8_t* planes = qel_cimg_buffer(image);
    for (int i = 0; i < 16; ++i)
        planes[i] = static_cast<std::uint8_t>(i * 7);
    const std::u16string wide(path.begin(), path.end());
    const std::int32_t code = qel_cimg_load(image, wide.c_str());
    const qel_cimg_size_t s = qel_cimg_size(image);
    const std::uint8_t* after = qel_cimg_buffer(image);
    if (code != QEL_CIMG_NO_ERROR) {
        if (s.width != 2 || s.height != 2 || after[0] != 0 || after[15] != 105) std::abort();
    } else {
        if (s.width <= 0 || s.height <= 0 || s.width > QEL_CIMG_MAX_SIDE || s.height > QEL_CIMG_MAX_SIDE) std::abort();
        const std::size_t n = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4;
        unsigned sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += after[i];
        if (sum == 0xFFFFFFFFu) std::abort(); // keeps the reads
    }
    qel_cimg_delete(image);
    std::remove(path.c_str());
    return 0;
}
