/*
 * Exercises the reader on byte images held in memory, both well-formed and broken. Good images
 * come from building a node graph and sending it through the writer; broken ones are made by
 * storing single header records into byte vectors, joining them and patching pointer fields by
 * offset. Failures are compared by the exact message text, so rewording an error in the reader
 * means changing the expectations here. Since pointers are absolute positions, the order and size
 * of the joined records decide which offsets the tests must use.
 */
#include "image/KivReader.h"

#include "base/Exceptions.h"
#include "image/KivWriter.h"
#include "testing/KivTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrun;
using namespace kestrun::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Written(const TKivHeaderNodeSP& root)
{
    auto stream = MakeSmart<TMemoryStream>();
    TKivWriter().Write(stream, root);
    return stream->Bytes();
}

// Reads from position 0 of a new stream, so an offset in `bytes` is also the pointer value that
// reaches it. Exceptions pass through to the caller.
TKivHeaderNodeSP ReadBytes(const Bytes& bytes)
{
    auto stream = MakeSmart<TMemoryStream>(bytes);
    TKivHeaderNodeSP root;
    TKivReader().Read(stream, root);
    return root;
}

// When nothing is raised the marker text is returned, so a missing error shows up as a readable
// mismatch instead of passing silently. Only the base library's Exception is caught; another type
// would escape and fail the test.
std::u16string ReadError(const Bytes& bytes)
{
    try {
        ReadBytes(bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no exception>";
}

Bytes Header(const auto& record)
{
    // decltype(record) is a const reference here, and a reference type has no members to name, so
    // it is stripped before kSize is looked up.
    Bytes b(std::remove_cvref_t<decltype(record)>::kSize);
    record.Store(b.data());
    return b;
}

// A part starts at the sum of the sizes before it: after one 24-byte image header the next record
// lies at offset 24.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(KivReader, ReadsThe52ByteImage)
{
    // Four pixels of 2 bytes make the 8-byte block; with the 24-byte image header and the 20-byte
    // data header that gives the 52 bytes.
    const TKivHeaderNodeSP root = ReadBytes(Written(PlainImage(2, 2, {1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->IsRawData());
    EXPECT_EQ(root->Size(), 24u);
    EXPECT_FALSE(root->Next());
    ASSERT_EQ(root->Links().size(), 1u);
    const auto& data = root->Links()[0];
    EXPECT_EQ(data->Size(), 20u);
    EXPECT_FALSE(data->Next());
    ASSERT_EQ(data->Links().size(), 1u);
    const auto& block = data->Links()[0];
    EXPECT_TRUE(block->IsRawData());
    EXPECT_EQ(block->Bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(block->Next());
}

TEST(KivReader, ImageWithoutDataAndEmptyDataHeader)
{
    auto image = TKivImageHeader16BppBgr565::New();
    const TKivHeaderNodeSP root = ReadBytes(Header(image));
    EXPECT_TRUE(root->Links().empty());

    auto data = TKivDataHeaderPlain::New();
    data.u32Data = 20; // size 0: no block even with a pointer
    // Offset 20 is just past the data header and the 4 filler bytes lie inside the stream, so the
    // zero size alone is what leaves the block out.
    EXPECT_TRUE(ReadBytes(Concat({Header(data), Bytes(4, 0)}))->Links().empty());
}

TEST(KivReader, RoundTripOfAChainWithSharedBlockAndRle)
{
    // Both images use this one node, but each through a data header of its own, so the sharing
    // under test is at the level of the block.
    auto block = RawBlock({0xFE, 0xAF, 6, 0, 0, 0});
    auto image1 = ImageNode(3, 2);
    image1->Links().push_back(RleDataNode(block, 16, 16, 0xAFFE));
    auto image2 = ImageNode(3, 2);
    image2->Links().push_back(RleDataNode(block, 16, 16, 0xAFFE));
    image1->SetNext(image2);
    const Bytes bytes = Written(image1);

    const TKivHeaderNodeSP root = ReadBytes(bytes);
    // Fatal on failure, because the comparison below dereferences the successor.
    ASSERT_TRUE(root->Next());
    // The shared block is read once and shared again, so writing the graph
    // read gives the same bytes.
    EXPECT_EQ(root->Links()[0]->Links()[0], root->Next()->Links()[0]->Links()[0]);
    EXPECT_EQ(Written(root), bytes);
}

TEST(KivReader, RejectsUnsupportedKinds)
{
    // Each record starts as a supported kind and has only its type field changed, so the refusal
    // can come from nothing but the kind.
    auto image8 = TKivImageHeader16BppBgr565::New();
    image8.u32ImageType = KIVIHT_8BPP;
    auto chained = TKivChainedImageHeaderRotated::New();
    chained.u32ImageType = KIVCIHT_SUB;
    auto link = TKivImageLinkHeaderFile::New();
    link.u32LinkType = 1;
    auto data = TKivDataHeaderPlain::New();
    data.u32DataType = 2;
    Bytes old = Header(TKivImageHeader16BppBgr565::New());
    // Clears the low byte of the header type, which turns it into the value 0 that the message
    // shows as KIVHT_OLD_HEADER.
    old[0] = 0;

    struct Case {
        Bytes bytes;
        std::u16string want;
    } cases[] = {
        {Header(image8), u"KivHeaderImage unsupported: KIVIHT_8BPP[10]"},
        {Header(chained), u"KivHeaderChainedImage unsupported: KIVCIHT_SUB[00]"},
        {Header(link), u"KivHeaderImageLink unsupported: KIVILHT_UNKNOWN[01]"},
        {Header(data), u"KivHeaderData unsupported: KIVDHT_UNKNOWN[02]"},
        {old, u"Cannot parse kiv base header: KIVHT_OLD_HEADER[00]"},
        {Bytes(5, 1), u"Could not read enough bytes! read: 5 needed: 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(c.bytes), c.want);
}

TEST(KivReader, MalformedFilesRaiseClearly)
{
    auto shortImage = TKivImageHeader16BppBgr565::New();
    shortImage.sBaseHeader.u16HeaderSize = 12; // smaller than its record
    auto tooLarge = TKivImageHeader16BppBgr565::New();
    tooLarge.sBaseHeader.u16HeaderSize = 2000;
    // 24 bytes would be enough for the 16-bit image record but not for the 32-byte alpha record,
    // so this case needs the limit to follow the image type, not only the header type.
    auto tinyAlpha = TKivImageHeader8BppAlpha::New();
    tinyAlpha.sBaseHeader.u16HeaderSize = 24;
    auto first = TKivImageHeader16BppBgr565::New();
    first.sBaseHeader.u32Next = 24;
    auto second = TKivImageHeader16BppBgr565::New();
    second.sBaseHeader.u32Next = 24; // itself
    auto chainedSelf = TKivChainedImageHeaderRotated::New();
    auto hugeData = TKivDataHeaderPlain::New();
    hugeData.u32Data = 20;
    // Offset plus size is 20 + 4294967280 = 4294967300, which wraps to 4 in 32 bits and would then
    // seem to fit the 28-byte stream. The bounds check has to work in a wider type or by
    // subtraction.
    hugeData.u32DataSize = 0xFFFFFFF0;
    auto pastEnd = TKivDataHeaderPlain::New();
    pastEnd.u32Data = 100;
    pastEnd.u32DataSize = 4;
    auto nextPastEnd = TKivImageHeader16BppBgr565::New();
    nextPastEnd.sBaseHeader.u32Next = 1000;

    // A chain of an image and a chained image without sub-image is fine.
    auto image = TKivImageHeader16BppBgr565::New();
    image.u32Data = 0;
    Bytes twoChained = Concat({Header(image), Header(chainedSelf)});
    // Byte 4 of a header is its Next field. The image header takes 24 bytes, so 24 is where the
    // chained one begins.
    PutU32LE(&twoChained[4], 24); // image -> chained
    Bytes cycleViaLink = Concat({Header(chainedSelf), Header(chainedSelf)});
    // Byte 12 of the chained header is its sub-image pointer, so this loop runs through links,
    // unlike the case above that loops through Next.
    PutU32LE(&cycleViaLink[12], 20);      // first -> second
    PutU32LE(&cycleViaLink[20 + 12], 20); // second -> itself

    struct Case {
        const char* what;
        Bytes bytes;
        std::u16string want;
    } cases[] = {
        {"header smaller than record", Concat({Header(shortImage), Bytes(12, 0)}),
         u"Kiv header size 12 is smaller than the 24 bytes of its record KIVHT_IMAGE[01]"},
        {"alpha header cut to 24", Header(tinyAlpha),
         u"Kiv header size 24 is smaller than the 32 bytes of its record KIVHT_IMAGE[01]"},
        {"header beyond the scratch buffer", Concat({Header(tooLarge), Bytes(2000, 0)}),
         u"Kiv header size 2000 exceeds 1024 bytes"},
        {"chain loops onto itself", Concat({Header(first), Header(second)}),
         u"Kiv header chain loops back to offset 24"},
        {"link loops onto itself", cycleViaLink, u"Kiv header chain loops back to offset 20"},
        {"forged data size", Concat({Header(hugeData), Bytes(8, 0)}),
         u"Kiv data block at offset 20 with 4294967280 bytes lies beyond the end of the stream (28 bytes)"},
        {"data beyond the end", Header(pastEnd),
         u"Kiv data block at offset 100 with 4 bytes lies beyond the end of the stream (20 bytes)"},
        {"successor beyond the end", Header(nextPastEnd), u"Could not read enough bytes! read: 0 needed: 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(c.bytes), c.want) << c.what;
    // The control for the loop cases: a plain successor pointer must not be taken for a cycle.
    EXPECT_NO_THROW(ReadBytes(twoChained));
}

TEST(KivReader, BoundsNestingAndHeaderCount)
{
    // 70 chained images each linking the next: deeper than the bound.
    Bytes deep;
    // The last header points to 1400, the end of the stream, but the depth bound is hit long
    // before that pointer is followed.
    for (int i = 0; i < 70; ++i) {
        auto c = TKivChainedImageHeaderRotated::New();
        c.u32SubImage = static_cast<std::uint32_t>(20 * (i + 1));
        auto b = Header(c);
        deep.insert(deep.end(), b.begin(), b.end());
    }
    EXPECT_EQ(ReadError(deep), u"Kiv header graph is nested deeper than 64 levels");

    // At the bound: the first chain at depth 0 and 64 links below it are
    // read; one link more is refused.
    const auto linked = [](int headers) {
        Bytes bytes;
        for (int i = 0; i < headers; ++i) {
            auto c = TKivChainedImageHeaderRotated::New();
            c.u32SubImage = i + 1 < headers ? static_cast<std::uint32_t>(20 * (i + 1)) : 0;
            auto b = Header(c);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        return bytes;
    };
    EXPECT_NO_THROW(ReadBytes(linked(65)));
    EXPECT_EQ(ReadError(linked(66)), u"Kiv header graph is nested deeper than 64 levels");

    // 1100 images in one chain.
    Bytes many;
    // Successors do not count as nesting, so this chain runs into the header bound and not into
    // the depth bound.
    for (int i = 0; i < 1100; ++i) {
        auto h = TKivImageHeader16BppBgr565::New();
        h.sBaseHeader.u32Next = i + 1 < 1100 ? static_cast<std::uint32_t>(24 * (i + 1)) : 0;
        auto b = Header(h);
        many.insert(many.end(), b.begin(), b.end());
    }
    EXPECT_EQ(ReadError(many), u"Kiv image has more than 1024 headers");
    many.resize(24 * 1000);
    // After the cut the last header still points to 24000, now the end of the stream; without
    // clearing its Next field the read would fail there.
    PutU32LE(&many[24 * 999 + 4], 0);
    const TKivHeaderNodeSP root = ReadBytes(many);
    int count = 0;
    for (TKivHeaderNodeSP n = root; n; n = n->Next())
        ++count;
    EXPECT_EQ(count, 1000);

    // 40 chained images, each linking the chain that starts at the next one
    // and followed by it: few headers, but a walk would visit 2^40 nodes.
    Bytes shared;
    for (int i = 0; i < 40; ++i) {
        auto c = TKivChainedImageHeaderRotated::New();
        const auto next = i + 1 < 40 ? static_cast<std::uint32_t>(20 * (i + 1)) : 0;
        c.sBaseHeader.u32Next = next;
        c.u32SubImage = next;
        auto b = Header(c);
        shared.insert(shared.end(), b.begin(), b.end());
    }
    // Forty headers stay below both the header bound and the 64 levels, so only the count of
    // expanded nodes can refuse this image.
    EXPECT_EQ(ReadError(shared), u"Kiv header graph shares its headers too often: more than 8192 nodes to visit");
    shared.resize(20 * 10); // ten of them: 1023 nodes to visit
    // Both pointers of the tenth header lead to the cut-off part and must go. A header then costs
    // 1 plus twice the cost of the next one: 1, 3, 7 and so on up to 1023.
    PutU32LE(&shared[20 * 9 + 4], 0);
    PutU32LE(&shared[20 * 9 + 12], 0);
    EXPECT_NO_THROW(ReadBytes(shared));
}

TEST(KivReader, ContainsNewKivHeader)
{
    struct Case {
        Bytes head;
        bool want;
    } cases[] = {
        {Header(TKivImageHeader16BppBgr565::New()), true},
        {Header(TKivDataHeaderRle::New()), true},
        {{1, 0, 3, 0, 10, 0, 8, 0}, false},  // legacy simple 8 bpp
        {{2, 0, 3, 0, 10, 0, 16, 0}, false}, // legacy transparent 16 bpp
        {{3, 0, 3, 0, 10, 0, 1, 0}, false},
        {{1, 0, 3, 0, 10, 0, 32, 0}, false},
        {{1, 0, 24, 0, 0, 0, 0, 0}, true}, // image header, Next 0
    };
    for (const auto& c : cases) {
        auto stream = MakeSmart<TMemoryStream>(c.head);
        EXPECT_EQ(TKivReader().ContainsNewKivHeader(stream), c.want);
        // The check consumes its 8 bytes, so a caller that goes on to read the image must set the
        // position back first.
        EXPECT_EQ(stream->Position(), 8);
    }
    auto shortStream = MakeSmart<TMemoryStream>(Bytes{1, 0, 3});
    EXPECT_THROW(TKivReader().ContainsNewKivHeader(shortStream), Exception);
}
