/*
 * Checks the pad image format against fixed expectations, both the printed names of its codes and
 * the bytes of its records. The name test runs one table through the six name functions. The
 * layout test fills records, stores them and compares the bytes, loads one back, and then holds
 * KivRecordSize against the header size that New() fills in. The tests share no state, so either
 * can run alone.
 */
#include "image/KivFormat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrun;

TEST(KivFormat, Names)
{
    // Each row carries the function it calls, so a single loop serves functions that share the
    // signature but differ in prefix and in how they print the byte. The signed rows show the
    // difference: 0x80 as a signed byte is -128 and widens to FFFFFF80, while 0x7F stays positive
    // and keeps two digits. 0x101 loses its upper bits and prints as 01.
    struct Case {
        std::u16string (*name)(std::uint32_t);
        std::uint32_t value;
        std::u16string want;
    } cases[] = {
        {HeaderTypeName, 0, u"KIVHT_OLD_HEADER[00]"},
        {HeaderTypeName, 1, u"KIVHT_IMAGE[01]"},
        {HeaderTypeName, 2, u"KIVHT_CHAINED_IMAGE[02]"},
        {HeaderTypeName, 3, u"KIVHT_IMAGE_LINK[03]"},
        {HeaderTypeName, 4, u"KIVHT_DATA[04]"},
        {HeaderTypeName, 5, u"KIVHT_UNKNOWN[05]"},
        {HeaderTypeName, 0xFF, u"KIVHT_UNKNOWN[FF]"},
        {HeaderTypeName, 0x101, u"KIVHT_IMAGE[01]"}, // low byte only
        {ImageHeaderTypeName, 0, u"KIVIHT_1BPP[00]"},
        {ImageHeaderTypeName, 4, u"KIVIHT_2BPP[04]"},
        {ImageHeaderTypeName, 8, u"KIVIHT_3BPP[08]"},
        {ImageHeaderTypeName, 16, u"KIVIHT_8BPP[10]"},
        {ImageHeaderTypeName, 17, u"KIVIHT_8BPPAlpha[11]"},
        {ImageHeaderTypeName, 32, u"KIVIHT_16BPPBGR565[20]"},
        {ImageHeaderTypeName, 48, u"KIVIHT_24BPP[30]"},
        {ImageHeaderTypeName, 64, u"KIVIHT_32BPPRGBA8888[40]"},
        {ImageHeaderTypeName, 1, u"KIVIHT_UNKNOWN[01]"},
        {ImageHeaderTypeName, 0x80, u"KIVIHT_UNKNOWN[80]"},
        {ChainedImageHeaderTypeName, 0, u"KIVCIHT_SUB[00]"},
        {ChainedImageHeaderTypeName, 1, u"KIVCIHT_ZOOM[01]"},
        {ChainedImageHeaderTypeName, 2, u"KIVCIHT_MIRROR[02]"},
        {ChainedImageHeaderTypeName, 3, u"KIVCIHT_ADDING[03]"},
        {ChainedImageHeaderTypeName, 4, u"KIVCIHT_LINE_MULTIPLIER[04]"},
        {ChainedImageHeaderTypeName, 5, u"KIVCIHT_TRANSPARENT_COLOR[05]"},
        {ChainedImageHeaderTypeName, 6, u"KIVCIHT_INVERTED[06]"},
        {ChainedImageHeaderTypeName, 7, u"KIVCIHT_ROTATED[07]"},
        {ChainedImageHeaderTypeName, 8, u"KIVCIHT_UNKNOWN[08]"},
        {ChainedImageHeaderTypeName, 0x80, u"KIVCIHT_UNKNOWN[FFFFFF80]"}, // signed byte
        {ChainedImageHeaderTypeName, 0x7F, u"KIVCIHT_UNKNOWN[7F]"},
        {DataHeaderTypeName, 0, u"KIVDHT_PLAIN[00]"},
        {DataHeaderTypeName, 1, u"KIVDHT_RLE[01]"},
        {DataHeaderTypeName, 2, u"KIVDHT_UNKNOWN[02]"},
        {DataHeaderTypeName, 0xFF, u"KIVDHT_UNKNOWN[FFFFFFFF]"},
        {ImageLinkHeaderTypeName, 0, u"KIVILHT_FILE[00]"},
        {ImageLinkHeaderTypeName, 1, u"KIVILHT_UNKNOWN[01]"},
        {ImageLinkHeaderTypeName, 0x90, u"KIVILHT_UNKNOWN[FFFFFF90]"},
        {ColorFormatName, 0, u"CF_1BPP[00]"},
        {ColorFormatName, 1, u"CF_1BPPAlpha[01]"},
        {ColorFormatName, 2, u"CF_2BPP[02]"},
        {ColorFormatName, 6, u"CF_3BPP[06]"},
        {ColorFormatName, 16, u"CF_8BPP[10]"},
        {ColorFormatName, 17, u"CF_8BPPAlpha[11]"},
        {ColorFormatName, 18, u"CF_8BPPMultiColor[12]"},
        {ColorFormatName, 32, u"CF_16BPPBGR565[20]"},
        {ColorFormatName, 48, u"CF_24BPP[30]"},
        {ColorFormatName, 64, u"CF_32BPPRGBA8888[40]"},
        {ColorFormatName, 4, u"CF_UNKNOWN[04]"},
        {ColorFormatName, 0xC0, u"CF_UNKNOWN[C0]"},
    };
    // EXPECT_EQ does not stop the test, so one run reports every row that differs.
    for (const auto& c : cases)
        EXPECT_EQ(c.name(c.value), c.want);
}

TEST(KivFormat, RecordLayouts)
{
    // Every concrete record stores its type, kind and size at fixed offsets,
    // little-endian, and loads back what it stored.
    TKivDataHeaderRle rle = TKivDataHeaderRle::New();
    // The bytes within each value differ, so a swapped byte order or a shifted field would show up
    // in the comparison.
    rle.sBaseHeader.u32Next = 0x01020304;
    rle.u32DataSize = 0x11223344;
    rle.u32Data = 0x55667788;
    rle.u8DataBitCount = 16;
    rle.u8CounterBitCount = 8;
    rle.u32RleIndicator = 0xAFFE;
    std::vector<std::uint8_t> bytes(TKivDataHeaderRle::kSize);
    rle.Store(bytes.data());
    // Offsets 0 to 7 hold type 4, version 0, size 26 and the next pointer; the data type is at 8,
    // the data size at 12, the data pointer at 16, the two bit counts at 20 and 21. The indicator
    // 0xAFFE follows at 22 as FE AF 00 00, with no padding before it.
    const std::vector<std::uint8_t> want = {4,    0,    26,   0,    4,    3,    2,    1,  1, 0,    0,    0, 0x44,
                                            0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 16, 8, 0xFE, 0xAF, 0, 0};
    EXPECT_EQ(bytes, want);
    // A fresh record holds zeros here, so the values checked below can only come from Load.
    TKivDataHeaderRle back;
    back.Load(bytes.data());
    EXPECT_EQ(back.u32RleIndicator, 0xAFFEu);
    EXPECT_EQ(back.u8CounterBitCount, 8);
    EXPECT_EQ(back.sBaseHeader.u32Next, 0x01020304u);

    TKivImageHeader8BppAlpha alpha = TKivImageHeader8BppAlpha::New();
    alpha.u32Width = 3;
    alpha.sBaseColor.u32Format = CF_32BPPRGBA8888;
    alpha.sBaseColor.uValue = MakeKivColor(0x11, 0x22, 0x33, 0x44);
    std::vector<std::uint8_t> a(TKivImageHeader8BppAlpha::kSize);
    alpha.Store(a.data());
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(GetU16LE(&a[2]), 32);
    EXPECT_EQ(GetU32LE(&a[8]), 17u);
    EXPECT_EQ(GetU32LE(&a[12]), 3u);
    // The base colour follows the 24 bytes of the plain image header: its format is at 24 and its
    // colour bytes at 28.
    EXPECT_EQ(GetU32LE(&a[24]), 64u);
    // Stored as A, B, G, R, the colour occupies bytes 44 33 22 11, which read little-endian give
    // 0x11223344. The first argument of MakeKivColor is thus the last byte.
    EXPECT_EQ(GetU32LE(&a[28]), 0x11223344u); // A, B, G, R bytes

    struct SizeCase {
        std::uint8_t type;
        std::uint32_t kind;
        std::size_t size;
        std::uint16_t newSize;
    } sizes[] = {
        {KIVHT_IMAGE, KIVIHT_16BPPBGR565, 24, TKivImageHeader16BppBgr565::New().sBaseHeader.u16HeaderSize},
        {KIVHT_IMAGE, KIVIHT_8BPPAlpha, 32, TKivImageHeader8BppAlpha::New().sBaseHeader.u16HeaderSize},
        {KIVHT_CHAINED_IMAGE, KIVCIHT_ROTATED, 20, TKivChainedImageHeaderRotated::New().sBaseHeader.u16HeaderSize},
        {KIVHT_IMAGE_LINK, KIVILHT_FILE, 16, TKivImageLinkHeaderFile::New().sBaseHeader.u16HeaderSize},
        {KIVHT_DATA, KIVDHT_PLAIN, 20, TKivDataHeaderPlain::New().sBaseHeader.u16HeaderSize},
        {KIVHT_DATA, KIVDHT_RLE, 26, TKivDataHeaderRle::New().sBaseHeader.u16HeaderSize},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(KivRecordSize(c.type, c.kind), c.size);
        // The size written into a new header must agree with the size looked up by type and kind.
        EXPECT_EQ(c.newSize, c.size);
    }
    // A kind may have an enumerator and still no record, as with the first two here; type 5 has no
    // enumerator at all. Both give 0.
    EXPECT_EQ(KivRecordSize(KIVHT_IMAGE, KIVIHT_8BPP), 0u);
    EXPECT_EQ(KivRecordSize(KIVHT_CHAINED_IMAGE, KIVCIHT_SUB), 0u);
    EXPECT_EQ(KivRecordSize(KIVHT_OLD_HEADER, 0), 0u);
    EXPECT_EQ(KivRecordSize(5, 0), 0u);
}
