#pragma once
// A decoder for the common PNG of photos and screens: 8-bit RGB or RGBA
// samples, not interlaced, no transparency chunk. It inflates the image data
// in large parts and reverses the row filters straight into the caller's
// rows, where libpng inflates and copies row by row. It takes only files
// that libpng reads without an error and to the same samples; for anything
// else, or at the first fault it finds, it answers false and the caller
// reads the file with libpng, which reports the fault as it always does.

#include <cstddef>
#include <cstdint>

namespace kestrun {

struct TPlainPngInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0; // 3 (RGB) or 4 (RGBA)
};

// Whether the PNG (from its signature on) is one this decoder takes, judged
// by its header and the names, lengths and order of its chunks.
bool ReadPlainPngInfo(const std::uint8_t* data, std::size_t size, TPlainPngInfo& info);

// Decodes a PNG that ReadPlainPngInfo took into rows of width * channels
// bytes; false when a check sum, the compressed data or a filter is faulty
// (the rows then hold nothing of use).
bool DecodePlainPng(const std::uint8_t* data, std::size_t size, const TPlainPngInfo& info, std::uint8_t* const* rows);

} // namespace kestrun
