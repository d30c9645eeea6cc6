/*
 * Turns the numeric kinds of the header records into printable names and moves the records between
 * their fields and a little-endian byte layout. Each Load or Store first handles the shared
 * beginning through its base record and then adds its own fields at fixed offsets, so both
 * directions must change together. The New functions return a record with header type, size and
 * kind already consistent. KivRecordSize answers the reverse question, from type and kind to size.
 * Buffer lengths aren't checked here; the caller provides enough bytes for the whole record.
 */
#include "image/KivFormat.h"

#include "base/Text.h"

namespace kestrun {
namespace {

// One row of a name table; values are single bytes because lookups use only the low byte.
struct TNamedValue {
    std::uint8_t value;
    const char16_t* name;
};

// Finds the name for the low byte of the value and appends that byte in hexadecimal, so unknown
// kinds stay identifiable. For example 0x120 has the low byte 0x20 and becomes
// "KIVIHT_16BPPBGR565[20]" in the image table; the higher bits don't show.
template <std::size_t N>
std::u16string NameOf(const TNamedValue (&names)[N], const char16_t* unknown, std::uint32_t value, bool signedByte)
{
    const auto low = static_cast<std::uint8_t>(value);
    std::u16string name = unknown;
    // The loop runs to the end, so if a value were listed twice the later entry would win.
    for (const auto& entry : names) {
        if (entry.value == low) name = entry.name;
    }
    // With signedByte the byte is sign-extended before formatting: 0x80 reaches IntToHex as
    // 0xFFFFFF80. Values up to 0x7F come out the same either way.
    const std::uint32_t shown =
        signedByte ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(low))) : low;
    return name + u"[" + IntToHex(shown, 2) + u"]";
}

} // namespace

std::u16string HeaderTypeName(std::uint32_t value)
{
    static constexpr TNamedValue kNames[] = {{0, u"KIVHT_OLD_HEADER"},
                                             {1, u"KIVHT_IMAGE"},
                                             {2, u"KIVHT_CHAINED_IMAGE"},
                                             {3, u"KIVHT_IMAGE_LINK"},
                                             {4, u"KIVHT_DATA"}};
    return NameOf(kNames, u"KIVHT_UNKNOWN", value, false);
}

std::u16string ImageHeaderTypeName(std::uint32_t value)
{
    // The values have gaps, so the table is searched and not indexed; 5, for instance, is unknown.
    static constexpr TNamedValue kNames[] = {
        {0, u"KIVIHT_1BPP"},       {4, u"KIVIHT_2BPP"},         {8, u"KIVIHT_3BPP"},   {16, u"KIVIHT_8BPP"},
        {17, u"KIVIHT_8BPPAlpha"}, {32, u"KIVIHT_16BPPBGR565"}, {48, u"KIVIHT_24BPP"}, {64, u"KIVIHT_32BPPRGBA8888"}};
    return NameOf(kNames, u"KIVIHT_UNKNOWN", value, false);
}

std::u16string ChainedImageHeaderTypeName(std::uint32_t value)
{
    static constexpr TNamedValue kNames[] = {{0, u"KIVCIHT_SUB"},
                                             {1, u"KIVCIHT_ZOOM"},
                                             {2, u"KIVCIHT_MIRROR"},
                                             {3, u"KIVCIHT_ADDING"},
                                             {4, u"KIVCIHT_LINE_MULTIPLIER"},
                                             {5, u"KIVCIHT_TRANSPARENT_COLOR"},
                                             {6, u"KIVCIHT_INVERTED"},
                                             {7, u"KIVCIHT_ROTATED"}};
    return NameOf(kNames, u"KIVCIHT_UNKNOWN", value, true);
}

std::u16string DataHeaderTypeName(std::uint32_t value)
{
    static constexpr TNamedValue kNames[] = {{0, u"KIVDHT_PLAIN"}, {1, u"KIVDHT_RLE"}};
    return NameOf(kNames, u"KIVDHT_UNKNOWN", value, true);
}

std::u16string ImageLinkHeaderTypeName(std::uint32_t value)
{
    static constexpr TNamedValue kNames[] = {{0, u"KIVILHT_FILE"}};
    return NameOf(kNames, u"KIVILHT_UNKNOWN", value, true);
}

std::u16string ColorFormatName(std::uint32_t value)
{
    // Not interchangeable with the image header kinds: 2BPP is 2 here but 4 there, and 3BPP is 6
    // here but 8 there, although the values from 16 upwards that both tables list agree.
    static constexpr TNamedValue kNames[] = {{0, u"CF_1BPP"},
                                             {1, u"CF_1BPPAlpha"},
                                             {2, u"CF_2BPP"},
                                             {6, u"CF_3BPP"},
                                             {16, u"CF_8BPP"},
                                             {17, u"CF_8BPPAlpha"},
                                             {18, u"CF_8BPPMultiColor"},
                                             {32, u"CF_16BPPBGR565"},
                                             {48, u"CF_24BPP"},
                                             {64, u"CF_32BPPRGBA8888"}};
    return NameOf(kNames, u"CF_UNKNOWN", value, false);
}

// --- records ---------------------------------------------------------------

void TKivHeaderBase::Load(const std::uint8_t* p)
{
    u8HeaderType = p[0];
    u8Version = p[1];
    u16HeaderSize = GetU16LE(p + 2);
    u32Next = GetU32LE(p + 4);
}

void TKivHeaderBase::Store(std::uint8_t* p) const
{
    p[0] = u8HeaderType;
    p[1] = u8Version;
    PutU16LE(p + 2, u16HeaderSize);
    PutU32LE(p + 4, u32Next);
}

void TKivHeaderColor::Load(const std::uint8_t* p)
{
    u32Format = GetU32LE(p);
    // The stored order is A, B, G, R while MakeKivColor takes R, G, B, A, hence the falling
    // indexes. Red 0x12, green 0x34, blue 0x56, alpha 0xFF lie in the buffer as FF 56 34 12.
    uValue = MakeKivColor(p[7], p[6], p[5], p[4]);
}

void TKivHeaderColor::Store(std::uint8_t* p) const
{
    PutU32LE(p, u32Format);
    p[4] = uValue.u8A;
    p[5] = uValue.u8B;
    p[6] = uValue.u8G;
    p[7] = uValue.u8R;
}

// Covers bytes 0 to 23; fields of a derived image record start at 24.
void TKivImageHeaderBase::Load(const std::uint8_t* p)
{
    sBaseHeader.Load(p);
    u32ImageType = GetU32LE(p + 8);
    u32Width = GetU32LE(p + 12);
    u32Height = GetU32LE(p + 16);
    u32Data = GetU32LE(p + 20);
}

void TKivImageHeaderBase::Store(std::uint8_t* p) const
{
    sBaseHeader.Store(p);
    PutU32LE(p + 8, u32ImageType);
    PutU32LE(p + 12, u32Width);
    PutU32LE(p + 16, u32Height);
    PutU32LE(p + 20, u32Data);
}

// Sets only what identifies the record; dimensions and data offset keep their defaults until the
// caller or a writer fills them in.
TKivImageHeader16BppBgr565 TKivImageHeader16BppBgr565::New()
{
    TKivImageHeader16BppBgr565 h;
    h.sBaseHeader.u8HeaderType = KIVHT_IMAGE;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32ImageType = KIVIHT_16BPPBGR565;
    return h;
}

void TKivImageHeader8BppAlpha::Load(const std::uint8_t* p)
{
    TKivImageHeaderBase::Load(p);
    // The colour record takes 8 bytes, its format and then the value, which brings this header to
    // 32 bytes.
    sBaseColor.Load(p + 24);
}

void TKivImageHeader8BppAlpha::Store(std::uint8_t* p) const
{
    TKivImageHeaderBase::Store(p);
    sBaseColor.Store(p + 24);
}

TKivImageHeader8BppAlpha TKivImageHeader8BppAlpha::New()
{
    TKivImageHeader8BppAlpha h;
    h.sBaseHeader.u8HeaderType = KIVHT_IMAGE;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32ImageType = KIVIHT_8BPPAlpha;
    return h;
}

void TKivChainedImageHeaderBase::Load(const std::uint8_t* p)
{
    sBaseHeader.Load(p);
    u32ImageType = GetU32LE(p + 8);
    u32SubImage = GetU32LE(p + 12);
}

void TKivChainedImageHeaderBase::Store(std::uint8_t* p) const
{
    sBaseHeader.Store(p);
    PutU32LE(p + 8, u32ImageType);
    PutU32LE(p + 12, u32SubImage);
}

void TKivChainedImageHeaderRotated::Load(const std::uint8_t* p)
{
    TKivChainedImageHeaderBase::Load(p);
    // The angle is stored as a two's complement 32-bit value: -90 is written as 0xFFFFFFA6, and
    // the cast turns it back into -90.
    s32SubImageOrientation = static_cast<std::int32_t>(GetU32LE(p + 16));
}

void TKivChainedImageHeaderRotated::Store(std::uint8_t* p) const
{
    TKivChainedImageHeaderBase::Store(p);
    PutU32LE(p + 16, static_cast<std::uint32_t>(s32SubImageOrientation));
}

TKivChainedImageHeaderRotated TKivChainedImageHeaderRotated::New()
{
    TKivChainedImageHeaderRotated h;
    h.sBaseHeader.u8HeaderType = KIVHT_CHAINED_IMAGE;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32ImageType = KIVCIHT_ROTATED;
    return h;
}

// Ends at byte 12, the shortest of the base records; the file name field of the derived record
// follows directly.
void TKivImageLinkHeaderBase::Load(const std::uint8_t* p)
{
    sBaseHeader.Load(p);
    u32LinkType = GetU32LE(p + 8);
}

void TKivImageLinkHeaderBase::Store(std::uint8_t* p) const
{
    sBaseHeader.Store(p);
    PutU32LE(p + 8, u32LinkType);
}

void TKivImageLinkHeaderFile::Load(const std::uint8_t* p)
{
    TKivImageLinkHeaderBase::Load(p);
    u32FileName = GetU32LE(p + 12);
}

void TKivImageLinkHeaderFile::Store(std::uint8_t* p) const
{
    TKivImageLinkHeaderBase::Store(p);
    PutU32LE(p + 12, u32FileName);
}

TKivImageLinkHeaderFile TKivImageLinkHeaderFile::New()
{
    TKivImageLinkHeaderFile h;
    h.sBaseHeader.u8HeaderType = KIVHT_IMAGE_LINK;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32LinkType = KIVILHT_FILE;
    return h;
}

// Covers bytes 0 to 19, which is already the whole plain record; the RLE fields follow from 20.
void TKivDataHeaderBase::Load(const std::uint8_t* p)
{
    sBaseHeader.Load(p);
    u32DataType = GetU32LE(p + 8);
    u32DataSize = GetU32LE(p + 12);
    u32Data = GetU32LE(p + 16);
}

void TKivDataHeaderBase::Store(std::uint8_t* p) const
{
    sBaseHeader.Store(p);
    PutU32LE(p + 8, u32DataType);
    PutU32LE(p + 12, u32DataSize);
    PutU32LE(p + 16, u32Data);
}

TKivDataHeaderPlain TKivDataHeaderPlain::New()
{
    TKivDataHeaderPlain h;
    h.sBaseHeader.u8HeaderType = KIVHT_DATA;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32DataType = KIVDHT_PLAIN;
    return h;
}

void TKivDataHeaderRle::Load(const std::uint8_t* p)
{
    TKivDataHeaderBase::Load(p);
    u8DataBitCount = p[20];
    u8CounterBitCount = p[21];
    // The indicator starts at offset 22, right after the two count bytes and not on a multiple of
    // four. Natural struct alignment would move it to 24, so the fields are transferred one by one
    // instead of copying the struct.
    u32RleIndicator = GetU32LE(p + 22);
}

void TKivDataHeaderRle::Store(std::uint8_t* p) const
{
    TKivDataHeaderBase::Store(p);
    p[20] = u8DataBitCount;
    p[21] = u8CounterBitCount;
    PutU32LE(p + 22, u32RleIndicator);
}

// Bit counts and indicator aren't chosen here; the creator of the data must set them to match its
// coding.
TKivDataHeaderRle TKivDataHeaderRle::New()
{
    TKivDataHeaderRle h;
    h.sBaseHeader.u8HeaderType = KIVHT_DATA;
    h.sBaseHeader.u16HeaderSize = kSize;
    h.u32DataType = KIVDHT_RLE;
    return h;
}

// Size of the record that belongs to a header type and kind, or 0 if the pair isn't supported;
// callers must test for 0 before using it as a length. Data with kind 1 gives the RLE size, 26,
// while an image with kind 16 gives 0 although that kind has a name.
std::size_t KivRecordSize(std::uint8_t headerType, std::uint32_t kind)
{
    // Same reduction to the low byte as in NameOf, so a kind is measured and named by the same
    // part of the value.
    const auto low = static_cast<std::uint8_t>(kind);
    switch (headerType) {
    case KIVHT_IMAGE:
        if (low == KIVIHT_16BPPBGR565) return TKivImageHeader16BppBgr565::kSize;
        if (low == KIVIHT_8BPPAlpha) return TKivImageHeader8BppAlpha::kSize;
        return 0;
    case KIVHT_CHAINED_IMAGE:
        return low == KIVCIHT_ROTATED ? TKivChainedImageHeaderRotated::kSize : 0;
    case KIVHT_IMAGE_LINK:
        return low == KIVILHT_FILE ? TKivImageLinkHeaderFile::kSize : 0;
    case KIVHT_DATA:
        if (low == KIVDHT_PLAIN) return TKivDataHeaderPlain::kSize;
        if (low == KIVDHT_RLE) return TKivDataHeaderRle::kSize;
        return 0;
    default:
        return 0;
    }
}

} // namespace kestrun
