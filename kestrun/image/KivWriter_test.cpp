/*
 * Checks the writer's layout by reading addresses and pointer fields back from the bytes. The
 * tests build small graphs of images, data headers and raw blocks, pass the root to WriteGraph and
 * compare offsets worked out from the record sizes: 24 bytes for an image, 20 for a data header.
 * Writing also stores the addresses in the nodes, so a test that keeps its nodes can compare both
 * sides.
 */
#include "image/KivWriter.h"

#include "base/Exceptions.h"
#include "testing/KivTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrun;
using namespace kestrun::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes WriteGraph(const TKivHeaderNodeSP& root)
{
    auto stream = MakeSmart<TMemoryStream>();
    TKivWriter().Write(stream, root);
    return stream->Bytes();
}

// Needs four bytes from `at` on; the index isn't checked.
std::uint32_t U32At(const Bytes& b, std::size_t at)
{
    return GetU32LE(&b[at]);
}

} // namespace

TEST(KivWriter, SingleImageWithPlainData)
{
    const Bytes out = WriteGraph(PlainImage(2, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    // 24 bytes of image, 20 of data header and 8 of pixels; this gives the offsets 24 and 44
    // expected below.
    ASSERT_EQ(out.size(), 52u);
    EXPECT_EQ(out[0], KIVHT_IMAGE);
    EXPECT_EQ(U32At(out, 4), 0u);   // no successor
    EXPECT_EQ(U32At(out, 20), 24u); // image -> data header
    EXPECT_EQ(out[24], KIVHT_DATA);
    EXPECT_EQ(U32At(out, 24 + 4), 0u);
    EXPECT_EQ(U32At(out, 24 + 12), 8u);  // size set by the creator
    EXPECT_EQ(U32At(out, 24 + 16), 44u); // data header -> block
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(KivWriter, TwoImagesLevelByLevel)
{
    auto block1 = RawBlock({0xA1, 0xA2});
    auto block2 = RawBlock({0xB1, 0xB2});
    auto image1 = ImageNode(1, 1);
    auto image2 = ImageNode(1, 1);
    auto data1 = PlainDataNode(block1);
    auto data2 = PlainDataNode(block2);
    image1->Links().push_back(data1);
    image2->Links().push_back(data2);
    // Only the first image is passed as root; the second is reached through this successor link.
    image1->SetNext(image2);
    const Bytes out = WriteGraph(image1);
    // image 1, image 2, data header 1, data header 2, data 1, data 2
    EXPECT_EQ(image1->Address(), 0);
    EXPECT_EQ(image2->Address(), 24);
    // Both images come before both data headers, 2 * 24 = 48, and the blocks start after those, 48
    // + 2 * 20 = 88.
    EXPECT_EQ(data1->Address(), 48);
    EXPECT_EQ(data2->Address(), 68);
    EXPECT_EQ(block1->Address(), 88);
    EXPECT_EQ(block2->Address(), 90);
    ASSERT_EQ(out.size(), 92u);
    EXPECT_EQ(U32At(out, 4), 24u);
    EXPECT_EQ(U32At(out, 20), 48u);
    EXPECT_EQ(U32At(out, 24 + 20), 68u);
    EXPECT_EQ(U32At(out, 48 + 16), 88u);
    EXPECT_EQ(U32At(out, 68 + 16), 90u);
    EXPECT_EQ(out[90], 0xB1);
}

TEST(KivWriter, SharedBlockIsWrittenOnce)
{
    auto block = RawBlock({9, 9, 9});
    auto data1 = PlainDataNode(block);
    auto data2 = PlainDataNode(block);
    data1->SetNext(data2);
    const Bytes out = WriteGraph(data1);
    // Two data headers and one block of three bytes: 20 + 20 + 3. A second copy would make 46.
    ASSERT_EQ(out.size(), 43u);
    EXPECT_EQ(U32At(out, 16), 40u);
    // Both headers point to the same block at 40.
    EXPECT_EQ(U32At(out, 20 + 16), 40u);
}

TEST(KivWriter, ChainedImageAndRawRoot)
{
    auto chained = MakeSmart<TGenericKivHeaderNode<TKivChainedImageHeaderRotated>>();
    auto h = TKivChainedImageHeaderRotated::New();
    h.s32SubImageOrientation = -90;
    chained->SetHeader(h);
    chained->Links().push_back(PlainImage(1, 1, {1, 2}));
    const Bytes out = WriteGraph(chained);
    ASSERT_EQ(out.size(), 20u + 24 + 20 + 2);
    EXPECT_EQ(U32At(out, 12), 20u); // the image follows at 20
    // The orientation lies directly behind the pointer at 12 and must survive the patching; the
    // cast restores its sign.
    EXPECT_EQ(static_cast<std::int32_t>(U32At(out, 16)), -90);
    EXPECT_EQ(out[20], KIVHT_IMAGE);

    auto raw = RawBlock({5, 6, 7});
    // A raw root has no header at any depth, so the data pass alone places it, at address 0.
    EXPECT_EQ(WriteGraph(raw), (Bytes{5, 6, 7}));
    EXPECT_EQ(raw->Address(), 0);
}

TEST(KivWriter, LinkHeaderAndUnsetPointersKeepTheirValue)
{
    auto link = MakeSmart<TGenericKivHeaderNode<TKivImageLinkHeaderFile>>();
    auto h = TKivImageLinkHeaderFile::New();
    // A recognisable value that isn't a valid result of the layout, so overwriting it with 0 would
    // be noticed.
    h.sBaseHeader.u32Next = 0x77; // no successor node: stays
    link->SetHeader(h);
    link->Links().push_back(PlainDataNode(RawBlock({'a', 'b'})));
    const Bytes out = WriteGraph(link);
    EXPECT_EQ(U32At(out, 4), 0x77u);
    // The link header is 16 bytes long, so the data header it points to starts at 16.
    EXPECT_EQ(U32At(out, 12), 16u);
}

TEST(KivWriter, UnknownHeaderTypesRaiseBeforeWriting)
{
    // The type goes to byte 0 and the link type to bytes 8 to 11. The last row has a low byte of
    // 0xFF with a higher bit set, and the message must show the whole value, 511.
    struct Case {
        std::uint8_t type;
        std::uint32_t linkType;
        std::u16string message;
    } cases[] = {
        {0, 0, u"AKivHeaderBase.u8HeaderType: 0is unknown"},
        {5, 0, u"AKivHeaderBase.u8HeaderType: 5is unknown"},
        {3, 2, u"AKivImageLinkHeaderBase.u32LinkType: 2is unknown"},
        {3, 0x1FF, u"AKivImageLinkHeaderBase.u32LinkType: 511is unknown"},
    };
    for (const auto& c : cases) {
        auto node = MakeSmart<TKivHeaderNode>(16);
        node->Buffer()[0] = c.type;
        PutU32LE(node->Buffer() + 8, c.linkType);
        auto image = PlainImage(1, 1, {1, 2});
        // The faulty node comes after a valid image, so the image is patched before the exception;
        // the stream must be empty all the same.
        image->SetNext(node);
        auto stream = MakeSmart<TMemoryStream>();
        try {
            TKivWriter().Write(stream, image);
            // Records the failure without leaving the test, so the size check and the remaining
            // rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(stream->Size(), 0);
    }
}
