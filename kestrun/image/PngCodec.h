#pragma once
// PNG through libpng for the picture classes: the bytes of a PNG in a stream,
// a reader that checks the header and reads the rows as 8-bit RGB or RGBA,
// and a writer of 16-bit rows. Faults raise EInvalidGraphic "PNG: " with
// libpng's text; libpng's types stay inside PngCodec.cpp.

#include "base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrun {

// The bytes of a PNG, read from `position` on.
struct TPngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// The bytes of a PNG from the stream's position to its end. A plain memory
// stream is read where its bytes lie (its position left at the end, as
// reading them would); any other stream is read into `copy` first. Bytes
// that do not start with the PNG signature raise "PNG: not a PNG image".
TPngSource PngSource(TStream& stream, std::vector<std::uint8_t>& copy);

// Refuses (EInvalidGraphic) a PNG of `fileSize` bytes whose rows, `declared`
// bytes in its own format, could not come out of that many bytes: a small
// file that declares a huge picture is refused before memory is taken for
// the picture.
void CheckPngDataRoom(std::uint32_t width, std::uint32_t height, std::uint64_t declared, std::size_t fileSize);

// libpng reading a PNG past its header, which gave the picture's size (held
// to TRasterImage::CheckSize) and its channels: 3 (R, G, B) or 4 (R, G, B,
// A), 8 bits each, whatever the file's own format.
class TPngReader {
public:
    explicit TPngReader(TPngSource& source);
    ~TPngReader();
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;

    std::uint32_t Width() const;
    std::uint32_t Height() const;
    int Channels() const;
    // Reads every row, Width() * Channels() bytes to rows[y], and the rest
    // of the file.
    void ReadRows(std::uint8_t** rows);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

// Puts row y's big-endian 16-bit samples into `row`.
using TPngRowFill = std::function<void(int y, std::uint8_t* row)>;

// Writes a PNG of 16 bits per sample (RGB, or RGB with alpha) row by row,
// so only one row of 16-bit samples is held at a time. An empty image raises
// "PNG: an empty image can not be saved"; a failure of the stream passes on.
void WritePng16(TStream& stream, int width, int height, bool hasAlpha, const TPngRowFill& fill);

} // namespace kestrun
