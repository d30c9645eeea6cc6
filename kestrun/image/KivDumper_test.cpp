/*
 * Compares the dumper's complete output, line by line, with the expected text. The first test
 * sends an image through the writer and reader, so its header offsets are real; the others build
 * nodes in memory. Between them they cover successors, links, raw blocks and the header kinds that
 * the dumper accepts, then the kinds it must reject. DumpLines collects the lines for the
 * successful cases, while the failure test collects its own because it needs them after an
 * exception.
 */
#include "image/KivDumper.h"

#include "base/Exceptions.h"
#include "image/KivReader.h"
#include "image/KivWriter.h"
#include "testing/KivTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrun;
using namespace kestrun::testing;
using Lines = std::vector<std::u16string>;

namespace {

// The callback refers to the local vector, which is fine because the temporary dumper is gone
// before the function returns.
Lines DumpLines(const TKivHeaderNodeSP& node)
{
    Lines lines;
    TKivDumper([&](const std::u16string& line) { lines.push_back(line); }).Dump(node);
    return lines;
}

} // namespace

TEST(KivDumper, WriteReadDumpOfAPadImage)
{
    auto stream = MakeSmart<TMemoryStream>();
    TKivWriter().Write(stream, PlainImage(2, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    // Writing leaves the position behind the written bytes; the reader has to start at the first
    // header.
    stream->SetPosition(0);
    TKivHeaderNodeSP root;
    TKivReader().Read(stream, root);
    // The offsets follow from the record sizes: the image header takes 24 bytes, so the data
    // header starts at 24, and its 20 bytes put the pixels at 44. The pixel data is 2 * 2 * 2 = 8
    // bytes.
    const Lines want = {
        u"- Node",
        u"| TKivHeaderBase.u8HeaderType: KIVHT_IMAGE[01]",
        u"| TKivHeaderBase.u8Version: 0",
        u"| TKivHeaderBase.u16HeaderSize: 24",
        u"| TKivHeaderBase.u32Next: 0",
        u"|   TKivImageHeaderBase.u32ImageType: KIVIHT_16BPPBGR565[20]",
        u"|   TKivImageHeaderBase.u32Width: 2",
        u"|   TKivImageHeaderBase.u32Height: 2",
        u"|   TKivImageHeaderBase.u32Data: 24",
        u"| =>- Node",
        u"| =>| TKivHeaderBase.u8HeaderType: KIVHT_DATA[04]",
        u"| =>| TKivHeaderBase.u8Version: 0",
        u"| =>| TKivHeaderBase.u16HeaderSize: 20",
        u"| =>| TKivHeaderBase.u32Next: 0",
        u"| =>|   TKivDataHeaderBase.u32DataType: KIVDHT_PLAIN[00]",
        u"| =>|   TKivDataHeaderBase.u32DataSize: 8",
        u"| =>|   TKivDataHeaderBase.u32Data: 44",
        u"| =>| =>- Node",
        u"| =>| =>| RawData: 01 02 03 04 05 06 07 08",
    };
    EXPECT_EQ(DumpLines(root), want);
}

TEST(KivDumper, SuccessorRleAlphaChainedAndLink)
{
    auto alpha = MakeSmart<TGenericKivHeaderNode<TKivImageHeader8BppAlpha>>();
    auto a = TKivImageHeader8BppAlpha::New();
    a.sBaseColor.uValue = MakeKivColor(0x12, 0x34, 0x56, 0xFF);
    alpha->SetHeader(a);
    auto rle = RleDataNode(RawBlock({1, 2, 3, 4, 5, 6, 7, 8, 9}), 16, 16, 0xAFFE);
    // Linked in memory only and never written, so u32Next is still 0 in the expected text. The
    // successor appears all the same, since the dumper follows node pointers and not stored
    // offsets.
    alpha->SetNext(rle);
    const Lines lines = DumpLines(alpha);
    // The header sizes differ from the plain kinds by their extra fields: 24 + 8 for the base
    // colour and 20 + 6 for the RLE settings. The ninth raw byte shows the line break after eight.
    const Lines want = {
        u"- Node",
        u"| TKivHeaderBase.u8HeaderType: KIVHT_IMAGE[01]",
        u"| TKivHeaderBase.u8Version: 0",
        u"| TKivHeaderBase.u16HeaderSize: 32",
        u"| TKivHeaderBase.u32Next: 0",
        u"|   TKivImageHeaderBase.u32ImageType: KIVIHT_8BPPAlpha[11]",
        u"|   TKivImageHeaderBase.u32Width: 0",
        u"|   TKivImageHeaderBase.u32Height: 0",
        u"|   TKivImageHeaderBase.u32Data: 0",
        u"|     TKivImageHeader8BppAlpha.sBaseColor: 0x123456FF",
        u"| ->- Node",
        u"| ->| TKivHeaderBase.u8HeaderType: KIVHT_DATA[04]",
        u"| ->| TKivHeaderBase.u8Version: 0",
        u"| ->| TKivHeaderBase.u16HeaderSize: 26",
        u"| ->| TKivHeaderBase.u32Next: 0",
        u"| ->|   TKivDataHeaderBase.u32DataType: KIVDHT_RLE[01]",
        u"| ->|   TKivDataHeaderBase.u32DataSize: 9",
        u"| ->|   TKivDataHeaderBase.u32Data: 0",
        u"| ->|     TKivDataHeaderRle.u8DataBitCount: 16",
        u"| ->|     TKivDataHeaderRle.u8CounterBitCount: 16",
        u"| ->|     TKivDataHeaderRle.u32RleIndicator: 0x0000AFFE",
        u"| ->| =>- Node",
        u"| ->| =>| RawData: 01 02 03 04 05 06 07 08",
        u"| ->| =>|          09",
    };
    EXPECT_EQ(lines, want);

    auto chained = MakeSmart<TGenericKivHeaderNode<TKivChainedImageHeaderRotated>>();
    auto c = TKivChainedImageHeaderRotated::New();
    // A negative angle checks that the field is printed as signed.
    c.s32SubImageOrientation = -90;
    chained->SetHeader(c);
    auto link = MakeSmart<TGenericKivHeaderNode<TKivImageLinkHeaderFile>>();
    link->SetHeader(TKivImageLinkHeaderFile::New());
    chained->SetNext(link);
    const Lines more = DumpLines(chained);
    // Each node starts with its title and four common fields, so its own fields begin at index 5.
    // The first node has eight lines, which puts the link type of the second at 8 + 5 = 13.
    EXPECT_EQ(more[5], u"|   TKivChainedImageHeaderBase.u32ImageType: KIVCIHT_ROTATED[07]");
    EXPECT_EQ(more[6], u"|   TKivChainedImageHeaderBase.u32SubImage: 0");
    EXPECT_EQ(more[7], u"|     TKivChainedImageHeaderRotated.s32SubImageOrientation: -90");
    EXPECT_EQ(more[13], u"| ->|   TKivImageLinkHeaderBase.u32LinkType: KIVILHT_FILE[00]");
    EXPECT_EQ(more[14], u"| ->|     TKivImageLinkHeaderFile.u32FileName: 0");
    // An empty block still prints its label, including the space after the colon.
    EXPECT_EQ(DumpLines(RawBlock({})), (Lines{u"- Node", u"| RawData: "}));
}

TEST(KivDumper, UnsupportedKindsFailAfterTheirLines)
{
    // The line count is 5 for the title and common fields plus those printed before the kind is
    // rejected: 4 for an image, 2 for a chained image, 1 for a link, 3 for data. The first two
    // kinds have names, yet are still unsupported.
    struct Case {
        std::uint8_t type;
        std::uint32_t kind;
        std::size_t lines;
        std::u16string message;
    } cases[] = {
        {KIVHT_IMAGE, 16, 9, u"Kiv image header type is not supported: KIVIHT_8BPP[10]"},
        {KIVHT_CHAINED_IMAGE, 5, 7, u"Kiv chained image header type is not supported: KIVCIHT_TRANSPARENT_COLOR[05]"},
        {KIVHT_IMAGE_LINK, 1, 6, u"Kiv image link header type is not supported: KIVILHT_UNKNOWN[01]"},
        {KIVHT_DATA, 2, 8, u"Kiv data header type is not supported: KIVDHT_UNKNOWN[02]"},
        {9, 0, 5, u"Kiv header type is not supported: KIVHT_UNKNOWN[09]"},
    };
    for (const auto& c : cases) {
        auto node = MakeSmart<TKivHeaderNode>(32);
        node->Buffer()[0] = c.type;
        // The kind is the first field after the 8-byte common header in all four record types, so
        // one offset serves the whole table.
        PutU32LE(node->Buffer() + 8, c.kind);
        // Declared outside the try block so that the lines survive the exception and can be
        // counted.
        Lines lines;
        try {
            TKivDumper([&](const std::u16string& line) { lines.push_back(line); }).Dump(node);
            // Unlike FAIL, this doesn't leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(lines.size(), c.lines) << c.type;
    }
}
