// Our own reader of Windows bitmaps: the core and info headers (including the
// V4/V5 ones), 1, 4, 8, 16, 24 and 32 bits per pixel, palettes, bit-field
// masks and the RLE8/RLE4 compressions. Like the class library's bitmap
// converted to PNG, the result has no alpha channel.

#include "image/RasterImage.h"

#include "base/Stream.h"
#include "base/StreamHead.h"
#include "base/Text.h"

#include "DeclaredSizes.h"

#include <algorithm>
#include <bit>

namespace kestrun {
namespace {

// Values of the compression field in headers of 40 bytes and more. The 12-byte header has no such
// field and is treated as BI_RGB.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// Being noreturn, it lets the checks below stand as single statements: the code after a failed
// check is not reached.
[[noreturn]] void Fail(const std::u16string& message)
{
    throw EInvalidGraphic(u"BMP: " + message);
}

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // Header fields are read at fixed offsets without a size check up front, so this bound is what
    // stops a short file, here and in U32.
    if (at + 2 > b.size()) Fail(u"the header is truncated");
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    if (at + 4 > b.size()) Fail(u"the header is truncated");
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// One colour channel described by a bit mask.
struct TChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t maximum = 0;

    explicit TChannel(std::uint32_t m = 0) : mask(m)
    {
        // A zero mask leaves maximum at 0, which Get answers with 0 and so never divides by it.
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        maximum = (std::uint64_t{mask} >> shift);
    }
    std::uint8_t Get(std::uint32_t pixel) const
    {
        if (maximum == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        // Scales the channel's own range to 0..255, rounding down. With mask 0x03E0 the shift is 5
        // and the maximum 31, so a stored 16 becomes 16 * 255 / 31 = 131. A mask may be up to 32
        // bits wide, hence the 64-bit product.
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, v * 255 / maximum));
    }
};

struct TRgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

class TBmpDecoder {
public:
    explicit TBmpDecoder(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    // Works in a fixed order: header fields, size and format checks, palette and masks, a check of
    // the pixel data, and only then the image and its pixels. The row and run decoders rely on the
    // members set on the way.
    TRasterImage Decode()
    {
        if (m_bytes.size() < 14 || m_bytes[0] != 'B' || m_bytes[1] != 'M') Fail(u"not a bitmap");
        const std::uint32_t dataOffset = U32(m_bytes, 10);
        const std::uint32_t headerSize = U32(m_bytes, 14);
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::uint32_t compression = BI_RGB;
        std::uint32_t colorsUsed = 0;
        // The palette starts right after the header, which itself starts at byte 14. Masks that
        // follow a 40-byte header push it further back below.
        std::size_t paletteAt = 14 + std::size_t{headerSize};
        std::size_t paletteEntry = 4;
        std::uint32_t masks[3] = {0, 0, 0};
        if (headerSize == 12) {
            width = U16(m_bytes, 18);
            // The height is signed even in this 16-bit form, so it can be negative here too; the
            // width is not.
            height = static_cast<std::int16_t>(U16(m_bytes, 20));
            m_bitCount = U16(m_bytes, 24);
            // Palette entries of this header have no fourth, unused byte.
            paletteEntry = 3;
        } else if (headerSize >= 40 && headerSize <= 1024) {
            width = static_cast<std::int32_t>(U32(m_bytes, 18));
            height = static_cast<std::int32_t>(U32(m_bytes, 22));
            m_bitCount = U16(m_bytes, 28);
            compression = U32(m_bytes, 30);
            colorsUsed = U32(m_bytes, 46);
            if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
                // Masks live inside the larger headers, or follow the 40-byte one.
                for (int i = 0; i < 3; ++i)
                    masks[i] = U32(m_bytes, 54 + 4 * static_cast<std::size_t>(i));
                // Byte 54 is 14 + 40, so the masks were read from the same place in both layouts.
                // Only after a 40-byte header do they lie between header and palette: three masks
                // take 12 bytes, four take 16. The fourth, for alpha, is not read.
                if (headerSize == 40) paletteAt += compression == BI_BITFIELDS ? 12 : 16;
            }
        } else {
            Fail(u"unsupported header size " + UIntToStr(headerSize));
        }

        // A negative height marks rows stored from the top down. The sign is kept here before it
        // is dropped; in 64 bits even the lowest 32-bit height can be negated.
        m_topDown = height < 0;
        height = height < 0 ? -height : height;
        // CheckSize lets a zero side through, so it is refused here.
        if (width <= 0 || height <= 0) Fail(u"invalid size " + IntToStr(width) + u" x " + IntToStr(height));
        TRasterImage::CheckSize(width, height);
        m_width = static_cast<int>(width);
        m_height = static_cast<int>(height);

        const bool paletted = m_bitCount == 1 || m_bitCount == 4 || m_bitCount == 8;
        const bool direct = m_bitCount == 16 || m_bitCount == 24 || m_bitCount == 32;
        if (!paletted && !direct) Fail(u"unsupported bit count " + UIntToStr(m_bitCount));
        const bool fieldsOk =
            (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && (m_bitCount == 16 || m_bitCount == 32);
        const bool rleOk = (compression == BI_RLE8 && m_bitCount == 8) || (compression == BI_RLE4 && m_bitCount == 4);
        if (compression != BI_RGB && !fieldsOk && !rleOk) {
            Fail(u"unsupported compression " + UIntToStr(compression) + u" with " + UIntToStr(m_bitCount) +
                 u" bits per pixel");
        }
        if (rleOk && m_topDown) Fail(u"a compressed bitmap can not be top-down");

        if (paletted) ReadPalette(paletteAt, paletteEntry, colorsUsed);
        // Without masks in the file, 16-bit pixels have five bits per channel with the top bit
        // unused: 0x7C00 gives shift 10 and maximum 31.
        if (m_bitCount == 16 && compression == BI_RGB) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
        if (m_bitCount == 32 && compression == BI_RGB) {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
        }
        // For paletted and 24-bit pictures the masks are still zero, and DecodeRows does not use
        // the channels.
        m_red = TChannel(masks[0]);
        m_green = TChannel(masks[1]);
        m_blue = TChannel(masks[2]);

        // Also keeps the subtraction in the row check below from wrapping around.
        if (dataOffset > m_bytes.size()) Fail(u"the pixel data is missing");
        // A small file that declares a huge picture is refused before the
        // picture's memory is taken: uncompressed rows by their size, and run
        // codes, which may end the picture early, by a first walk through
        // them that writes nothing.
        const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
        if (!rle && !declared_sizes::BmpRowsFit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                                m_bitCount, m_bytes.size() - dataOffset)) {
            Fail(u"a file of " + UIntToStr(m_bytes.size()) + u" bytes can not hold the " +
                 UIntToStr(static_cast<std::uint64_t>(width)) + u" x " + UIntToStr(static_cast<std::uint64_t>(height)) +
                 u" pixels it declares");
        }
        if (rle) DecodeRle(nullptr, dataOffset, compression == BI_RLE4);
        TRasterImage image(m_width, m_height, false);
        if (rle) {
            // Repeats the walk made above over the same bytes, now writing pixels, so truncated
            // codes have already failed before the image was made.
            DecodeRle(&image, dataOffset, compression == BI_RLE4);
        } else {
            DecodeRows(image, dataOffset);
        }
        return image;
    }

private:
    void ReadPalette(std::size_t at, std::size_t entrySize, std::uint32_t colorsUsed)
    {
        // The bit count sets the upper limit, and a colour count of 0 or above that limit means
        // the full palette. For 8 bits, 20 colours used and 50 bytes left at 4 bytes each, the
        // count goes from 256 to 20 to 12.
        std::size_t count = std::size_t{1} << m_bitCount;
        if (colorsUsed != 0 && colorsUsed < count) count = colorsUsed;
        // Must come before the subtraction below, which is unsigned and would wrap.
        if (at > m_bytes.size()) Fail(u"the palette is truncated");
        // A palette cut short by the pixel data keeps the entries that exist.
        count = std::min(count, (m_bytes.size() - at) / entrySize);
        m_palette.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &m_bytes[at + i * entrySize];
            // Entries are stored blue, green, red; a fourth byte is skipped.
            m_palette[i] = TRgb{p[2], p[1], p[0]};
        }
    }

    // The palette may be shorter than the bit count allows, so an index past its end gives black
    // and not a read outside the vector.
    TRgb PaletteColor(std::uint32_t index) const { return index < m_palette.size() ? m_palette[index] : TRgb{}; }

    // Rows normally run from the bottom up: with a height of 3, file row 0 is image row 2.
    int ImageRow(int fileRow) const { return m_topDown ? fileRow : m_height - 1 - fileRow; }

    void Put(TRasterImage& image, int x, int fileRow, TRgb c) { image.SetRgb(x, ImageRow(fileRow), c.r, c.g, c.b); }

    void DecodeRows(TRasterImage& image, std::size_t at)
    {
        // Decode checked that the file holds every row.
        const std::size_t stride = ((std::size_t(m_width) * m_bitCount + 31) / 32) * 4;
        for (int row = 0; row < m_height; ++row) {
            const std::uint8_t* p = &m_bytes[at + stride * std::size_t(row)];
            for (int x = 0; x < m_width; ++x) {
                switch (m_bitCount) {
                case 1:
                    // The leftmost pixel is in the highest bit: x = 10 reads byte 1 shifted right
                    // by 5.
                    Put(image, x, row, PaletteColor((p[x >> 3] >> (7 - (x & 7))) & 1));
                    break;
                case 4:
                    // Two pixels share a byte, and the even x takes the upper four bits.
                    Put(image, x, row, PaletteColor((p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15));
                    break;
                case 8:
                    Put(image, x, row, PaletteColor(p[x]));
                    break;
                case 24:
                    Put(image, x, row, TRgb{p[3 * x + 2], p[3 * x + 1], p[3 * x]});
                    break;
                case 16: {
                    const std::uint32_t v = std::uint32_t{p[2 * x]} | std::uint32_t{p[2 * x + 1]} << 8;
                    Put(image, x, row, TRgb{m_red.Get(v), m_green.Get(v), m_blue.Get(v)});
                    break;
                }
                // Only 32 bits per pixel gets here, as Decode refuses other bit counts.
                default: {
                    const std::uint8_t* q = p + 4 * std::size_t(x);
                    const std::uint32_t v = std::uint32_t{q[0]} | std::uint32_t{q[1]} << 8 | std::uint32_t{q[2]} << 16 |
                                            std::uint32_t{q[3]} << 24;
                    Put(image, x, row, TRgb{m_red.Get(v), m_green.Get(v), m_blue.Get(v)});
                    break;
                }
                }
            }
        }
    }

    // Pixels the run codes skip keep palette entry 0, as the system's bitmap
    // decoder leaves them. Without an image, only walks the codes, and fails
    // as the decoding would.
    void DecodeRle(TRasterImage* image, std::size_t at, bool fourBits)
    {
        const TRgb background = PaletteColor(0);
        // A new image is already black, so the fill is needed only for another background colour.
        if (image != nullptr && (background.r != 0 || background.g != 0 || background.b != 0)) {
            auto& rgb = image->RgbData();
            for (std::size_t i = 0; i < rgb.size(); i += 3) {
                rgb[i] = background.r;
                rgb[i + 1] = background.g;
                rgb[i + 2] = background.b;
            }
        }
        std::size_t i = at;
        int x = 0;
        int row = 0;
        // The codes carry no total length, so the end of the file is checked at every byte.
        auto next = [&]() -> std::uint8_t {
            if (i >= m_bytes.size()) Fail(u"the compressed data is truncated");
            return m_bytes[i++];
        };
        auto put = [&](std::uint32_t index) {
            // Pixels beyond the row's end are dropped.
            if (x >= m_width) return;
            if (image != nullptr) Put(*image, x, row, PaletteColor(index));
            ++x;
        };
        // The row changes only at the end of a code and is tested here before the next one, so put
        // never gets a row outside the picture.
        while (row < m_height) {
            const std::uint8_t count = next();
            const std::uint8_t code = next();
            if (count > 0) {
                for (int k = 0; k < count; ++k) {
                    // In four-bit mode a run alternates between the two halves of its byte: count
                    // 5 with code 0x12 gives 1, 2, 1, 2, 1. A run does not wrap into the next row.
                    put(fourBits ? ((k & 1) ? code & 15 : code >> 4) : code);
                }
            } else if (code == 0) {
                x = 0;
                ++row;
            } else if (code == 1) {
                // The end of the picture: rows not reached keep the background.
                return;
            } else if (code == 2) {
                // A jump, first to the right and then down; the two bytes must be read in this
                // order. x is held to the width, while a row past the last one ends the loop.
                x = std::min(x + next(), m_width);
                row += next();
            } else {
                // Codes from 3 up announce that many literal pixels. In four-bit mode two share a
                // byte, rounded up: 5 pixels take 3 bytes.
                const std::size_t bytes = fourBits ? (std::size_t{code} + 1) / 2 : code;
                std::uint8_t value = 0;
                for (int k = 0; k < code; ++k) {
                    if (!fourBits) {
                        // The byte is consumed even when put drops the pixel, which keeps the
                        // reading position in step with the codes.
                        put(next());
                    } else {
                        if ((k & 1) == 0) value = next();
                        put((k & 1) ? value & 15 : value >> 4);
                    }
                }
                // Literal data is padded to an even number of bytes; without this skip the next
                // count and code would be read one byte early.
                if (bytes & 1) next();
            }
        }
    }

    std::vector<std::uint8_t> m_bytes;
    // Stays empty for 16, 24 and 32 bits per pixel, and may hold fewer colours than the bit count
    // can address.
    std::vector<TRgb> m_palette;
    std::uint32_t m_bitCount = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_topDown = false;
    TChannel m_red, m_green, m_blue;
};

} // namespace

// The file header is checked before the file is read whole, so that a
// large file that is no bitmap is refused having read 14 bytes.
TRasterImage TRasterImage::LoadBmp(TStream& stream)
{
    const std::vector<std::uint8_t> head = PeekBytes(stream, 14);
    if (head.size() < 14 || head[0] != 'B' || head[1] != 'M') Fail(u"not a bitmap");
    // ReadAll has to deliver the 14 bytes looked at above once more, as Decode counts its offsets
    // from the letter B.
    return TBmpDecoder(stream.ReadAll()).Decode();
}

} // namespace kestrun
