#pragma once
// The pad image format: header records that point to each other by absolute
// byte offsets from the start of the image, and the data blocks they describe.
// Every record is packed and little-endian; records are read from and written
// to bytes field by field (the RLE indicator sits at an unaligned offset).
// The header at offset 0 is the root; a pointer of 0 means "none".

#include "image/KivColor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrun {

// u8HeaderType.
enum TKivHeaderType : std::uint8_t {
    KIVHT_OLD_HEADER = 0, // names the legacy format; never inside a chain
    KIVHT_IMAGE = 1,
    KIVHT_CHAINED_IMAGE = 2,
    KIVHT_IMAGE_LINK = 3,
    KIVHT_DATA = 4,
};

// u32ImageType of image headers.
enum TKivImageHeaderType : std::uint32_t {
    KIVIHT_1BPP = 0,
    KIVIHT_2BPP = 4,
    KIVIHT_3BPP = 8,
    KIVIHT_8BPP = 16,
    KIVIHT_8BPPAlpha = 17,
    KIVIHT_16BPPBGR565 = 32,
    KIVIHT_24BPP = 48,
    KIVIHT_32BPPRGBA8888 = 64,
};

// u32ImageType of chained-image headers.
enum TKivChainedImageHeaderType : std::uint32_t {
    KIVCIHT_SUB = 0,
    KIVCIHT_ZOOM = 1,
    KIVCIHT_MIRROR = 2,
    KIVCIHT_ADDING = 3,
    KIVCIHT_LINE_MULTIPLIER = 4,
    KIVCIHT_TRANSPARENT_COLOR = 5,
    KIVCIHT_INVERTED = 6,
    KIVCIHT_ROTATED = 7,
};

// u32DataType of data headers.
enum TKivDataHeaderType : std::uint32_t {
    KIVDHT_PLAIN = 0,
    KIVDHT_RLE = 1,
};

// u32LinkType of image-link headers.
enum TKivImageLinkHeaderType : std::uint32_t {
    KIVILHT_FILE = 0,
};

// Colour formats: u32Format of TKivHeaderColor and the pad encodings of
// TStandardImage::ExportData. Shares codes with the image types where both
// name the same kind.
enum TKivColorFormat : std::uint32_t {
    CF_1BPP = 0,
    CF_1BPPAlpha = 1,
    CF_2BPP = 2,
    CF_3BPP = 6,
    CF_8BPP = 16,
    CF_8BPPAlpha = 17,
    CF_8BPPMultiColor = 18,
    CF_16BPPBGR565 = 32,
    CF_24BPP = 48,
    CF_32BPPRGBA8888 = 64,
};

// Names: "KIVHT_IMAGE[01]". The value's low 8 bits count. Header, image and
// colour-format names print two hexadecimal digits; chained, data and link
// names take the byte as signed, so 128..255 print as eight digits.
std::u16string HeaderTypeName(std::uint32_t value);
std::u16string ImageHeaderTypeName(std::uint32_t value);
std::u16string ChainedImageHeaderTypeName(std::uint32_t value);
std::u16string DataHeaderTypeName(std::uint32_t value);
std::u16string ImageLinkHeaderTypeName(std::uint32_t value);
std::u16string ColorFormatName(std::uint32_t value);

// Little-endian access to record bytes.
inline std::uint16_t GetU16LE(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t GetU32LE(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline void PutU16LE(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32LE(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets of the pointer fields that the writer fills in.
inline constexpr std::size_t kKivNextOffset = 4;
inline constexpr std::size_t kKivImageDataOffset = 20;
inline constexpr std::size_t kKivChainedSubImageOffset = 12;
inline constexpr std::size_t kKivLinkFileNameOffset = 12;
inline constexpr std::size_t kKivDataDataOffset = 16;

// The records. Each has kSize, Load (from kSize bytes) and Store (into kSize
// bytes); the concrete ones also New(), a record with its type, kind and
// header size filled in and everything else 0.

struct TKivHeaderBase {
    static constexpr std::size_t kSize = 8;
    std::uint8_t u8HeaderType = 0;
    std::uint8_t u8Version = 0;
    std::uint16_t u16HeaderSize = 0;
    std::uint32_t u32Next = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivHeaderColor {
    static constexpr std::size_t kSize = 8;
    std::uint32_t u32Format = 0;
    TKivColor uValue; // bytes A, B, G, R

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivImageHeaderBase {
    static constexpr std::size_t kSize = 24;
    TKivHeaderBase sBaseHeader;
    std::uint32_t u32ImageType = 0;
    std::uint32_t u32Width = 0;
    std::uint32_t u32Height = 0;
    std::uint32_t u32Data = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivImageHeader16BppBgr565 : TKivImageHeaderBase {
    static TKivImageHeader16BppBgr565 New();
};

struct TKivImageHeader8BppAlpha : TKivImageHeaderBase {
    static constexpr std::size_t kSize = 32;
    TKivHeaderColor sBaseColor;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
    static TKivImageHeader8BppAlpha New();
};

struct TKivChainedImageHeaderBase {
    static constexpr std::size_t kSize = 16;
    TKivHeaderBase sBaseHeader;
    std::uint32_t u32ImageType = 0;
    std::uint32_t u32SubImage = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivChainedImageHeaderRotated : TKivChainedImageHeaderBase {
    static constexpr std::size_t kSize = 20;
    std::int32_t s32SubImageOrientation = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
    static TKivChainedImageHeaderRotated New();
};

struct TKivImageLinkHeaderBase {
    static constexpr std::size_t kSize = 12;
    TKivHeaderBase sBaseHeader;
    std::uint32_t u32LinkType = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivImageLinkHeaderFile : TKivImageLinkHeaderBase {
    static constexpr std::size_t kSize = 16;
    std::uint32_t u32FileName = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
    static TKivImageLinkHeaderFile New();
};

struct TKivDataHeaderBase {
    static constexpr std::size_t kSize = 20;
    TKivHeaderBase sBaseHeader;
    std::uint32_t u32DataType = 0;
    std::uint32_t u32DataSize = 0;
    std::uint32_t u32Data = 0;

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
};

struct TKivDataHeaderPlain : TKivDataHeaderBase {
    static TKivDataHeaderPlain New();
};

struct TKivDataHeaderRle : TKivDataHeaderBase {
    static constexpr std::size_t kSize = 26;
    std::uint8_t u8DataBitCount = 0;
    std::uint8_t u8CounterBitCount = 0;
    std::uint32_t u32RleIndicator = 0; // at offset 22, unaligned

    void Load(const std::uint8_t* p);
    void Store(std::uint8_t* p) const;
    static TKivDataHeaderRle New();
};

// The record size of a header kind (type and the low byte of its kind field),
// or 0 when the format has no record for it.
std::size_t KivRecordSize(std::uint8_t headerType, std::uint32_t kind);

} // namespace kestrun
