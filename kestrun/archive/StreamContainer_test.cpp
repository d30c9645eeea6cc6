/*
 * Checks the container byte by byte and through its reading methods, over memory streams whose
 * content can be inspected. ContainerWith supplies items whose names and lengths follow from their
 * index, so positions can be worked out by hand. Its own container is gone when it returns and
 * only the stream is left, so a test must call Initiallize on a new container to see those items.
 * Other tests extend or damage such a stream, and a counting stream measures how much a walk
 * reads.
 */
#include "archive/StreamContainer.h"

#include "base/ByteTools.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrun {
namespace {

using TItem = TStreamContainer::TStreamContainerItem;

TSmartPointer<TStream> Bytes(TBytes bytes = {})
{
    return TSmartPointer<TStream>(new TMemoryStream(std::move(bytes)));
}

TBytes Content(const TSmartPointer<TStream>& stream)
{
    // The cast requires a stream made as a memory stream. The bytes are returned by value, so a
    // test can keep them as a snapshot while the stream changes.
    return static_cast<TMemoryStream&>(*stream).Bytes();
}

std::uint32_t U32At(const TBytes& bytes, std::size_t at)
{
    return GetBufferU32(bytes, static_cast<int>(at));
}

std::string DataOf(TStreamContainer& container, const std::u16string& name)
{
    const TBytes bytes = StreamToBytes(container.Get(name));
    return std::string(bytes.begin(), bytes.end());
}

TSmartPointer<TStream> Text(const std::string& text)
{
    return Bytes(TBytes(text.begin(), text.end()));
}

// Items "a".."e" (as many as asked) holding "1", "22", "333", ...
TSmartPointer<TStream> ContainerWith(int count)
{
    // Item i holds i + 1 copies of the digit i + 1, so beyond nine items the bytes would no longer
    // be digits. The stream is shared with the caller and outlives the local container.
    auto stream = Bytes();
    TStreamContainer container(stream);
    for (int i = 0; i < count; ++i)
        container.Add(std::u16string(1, static_cast<char16_t>(u'a' + i)), 0,
                      Text(std::string(static_cast<std::size_t>(i + 1), static_cast<char>('1' + i))));
    return stream;
}

TEST(StreamContainer, OneItemOfThreeBytesIs48Bytes)
{
    auto stream = Bytes();
    TStreamContainer container(stream);
    container.Add(u"x", 0, Bytes({0xAA, 0xBB, 0xCC}));
    // Slot 0 holds 20 (14 hex), the position of the header. The header ends at 20 + 25 = 45 (2D
    // hex), where the data begins, and 3 bytes of data make 48.
    const TBytes want = HexToBytes(u"14000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF" // table at 0
                                   u"78000000000000000000000000000000"
                                   u"03000000"
                                   u"2D000000"
                                   u"00"       // header at 20
                                   u"AABBCC"); // data at 45
    EXPECT_EQ(Content(stream), want);
}

TEST(StreamContainer, TheFifthItemStartsASecondTableBehindTheFourthItemsData)
{
    const auto stream = ContainerWith(5);
    const TBytes bytes = Content(stream);
    // Items of 1..4 bytes: 20 + 4 * 25 + 10 = 130 is where table 2 starts.
    const std::uint32_t table2 = 20 + 4 * 25 + (1 + 2 + 3 + 4);
    EXPECT_EQ(U32At(bytes, 16), table2);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_NE(U32At(bytes, 4 * slot), TStreamContainer::kEmpty);
    // The second table fills bytes 130 to 149, so the fifth header is at 150, its data at 175, and
    // the stream ends at 180.
    EXPECT_EQ(U32At(bytes, table2), table2 + 20);
    for (int slot = 1; slot < 4; ++slot)
        EXPECT_EQ(U32At(bytes, table2 + 4 * slot), TStreamContainer::kEmpty);
    EXPECT_EQ(U32At(bytes, table2 + 16), TStreamContainer::kEmpty);
    EXPECT_EQ(bytes.size(), table2 + 20 + 25 + 5);

    TStreamContainer container(stream);
    container.Initiallize();
    EXPECT_EQ(container.GetContainerItem(4u).Name(), u"e");
    EXPECT_EQ(DataOf(container, u"E"), "55555");
    try {
        container.GetContainerItem(5u);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"ContainerItem: 5 not found");
    }
}

TEST(StreamContainer, NamesHoldSixteenAsciiCharactersAndMatchIgnoringCase)
{
    auto stream = Bytes();
    TStreamContainer container(stream);
    container.Add(u"abcdefghijklmnop", 0, Text("long"));
    container.Add(u"cafe", 0, Text("x"));
    container.Add(u"sixteen_chars_ab", 0, Text("16"));
    const TBytes bytes = Content(stream);
    // The first name fills all 16 name bytes, 20 to 35, and has no zero byte to end it.
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 36), "abcdefghijklmnop");

    EXPECT_EQ(DataOf(container, u"ABCDEFGHIJKLMNOP"), "long");
    EXPECT_EQ(DataOf(container, u"CAFE"), "x");
    EXPECT_EQ(DataOf(container, u"SIXTEEN_chars_AB"), "16");
    EXPECT_EQ(container.GetContainerItem(2u).Name(), u"sixteen_chars_ab");
    try {
        // The first 16 characters equal a stored name, so cutting the wanted name would find that
        // item; the look-up compares it whole.
        container.Get(u"abcdefghijklmnopqrst");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"ContainerItem: abcdefghijklmnopqrst not found");
    }
}

// A name longer than the 16 name bytes would be cut, and a character outside
// ASCII stored as "?": either name would then reach another item. It is
// refused before the stream changes.
TEST(StreamContainer, NamesTheFieldWouldChangeAreRefusedBeforeAnythingIsWritten)
{
    auto stream = Bytes();
    TStreamContainer container(stream);
    container.Add(u"first", 0, Text("x"));
    const TBytes before = Content(stream);
    // Each case pairs a name with the end of its message. The fourth name has exactly 16
    // characters and fails for its last one alone; the last name holds a surrogate pair, which the
    // message must show as one whole character.
    const std::u16string quoted = u"the stream container item name \"";
    // clang-format off
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"abcdefghijklmnopq", u"\" is longer than 16 bytes"},
        {u"abcdefghijklmnopqrstuvwxyz_Y", u"\" is longer than 16 bytes"},
        {u"caf\u00e9", u"\" holds \"\u00e9\", a character outside ASCII"},
        {u"abcdefghijklmno\u00e9", u"\" holds \"\u00e9\", a character outside ASCII"},
        {u"\u4e2d", u"\" holds \"\u4e2d\", a character outside ASCII"},
        {u"x\U0001D11E", u"\" holds \"\U0001D11E\", a character outside ASCII"},
    };
    // clang-format on
    for (const auto& [name, why] : cases) {
        EXPECT_FALSE(TStreamContainer::NameFits(name)) << Utf16ToUtf8(name);
        try {
            container.Add(name, 0, Text("y"));
            FAIL() << Utf16ToUtf8(name);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), quoted + name + why);
        }
        // Comparing the whole stream shows that neither a slot nor a header was written before the
        // refusal.
        EXPECT_EQ(Content(stream), before);
    }
    EXPECT_TRUE(TStreamContainer::NameFits(u"abcdefghijklmnop"));
}

TEST(StreamContainer, InitiallizeAppendsWhereTheLastAddStopped)
{
    struct Case {
        int items;          // in the container before Initiallize
        std::uint32_t slot; // of the last item afterwards
    };
    // The counts cover a table with free slots (1, 2), a full one (4, 8) and a second table just
    // begun (5). The slot is the count minus one, modulo 4, so five items end in slot 0.
    for (const Case c : {Case{1, 0}, Case{2, 1}, Case{4, 3}, Case{5, 0}, Case{8, 3}}) {
        SCOPED_TRACE(c.items);
        const auto stream = ContainerWith(c.items);
        const TBytes before = Content(stream);
        {
            TStreamContainer container(stream);
            container.Initiallize();
            EXPECT_EQ(container.LastStreamContainerItemId(), c.slot);
            // The end is worked out from the last item's data position and size; it equals the
            // stream's length because nothing follows that data.
            EXPECT_EQ(container.FirstUnusedStreamPosition(), before.size());
            container.Add(u"new", 0, Text("added"));
        }
        // The same bytes as one container made in one go.
        auto whole = Bytes();
        {
            // This container adds all items itself, without Initiallize, so a wrongly recovered
            // table, slot or end would show as a difference in the bytes.
            TStreamContainer container(whole);
            for (int i = 0; i < c.items; ++i)
                container.Add(std::u16string(1, static_cast<char16_t>(u'a' + i)), 0,
                              Text(std::string(static_cast<std::size_t>(i + 1), static_cast<char>('1' + i))));
            container.Add(u"new", 0, Text("added"));
        }
        EXPECT_EQ(Content(stream), Content(whole));

        TStreamContainer reader(stream);
        reader.Initiallize();
        EXPECT_EQ(reader.GetContainerItem(static_cast<std::uint32_t>(c.items)).Name(), u"new");
        EXPECT_EQ(DataOf(reader, u"new"), "added");
        EXPECT_EQ(DataOf(reader, u"a"), "1");
    }
}

TEST(StreamContainer, AStreamShorterThanATableCountsAsEmptyAndIsWrittenFromTheStart)
{
    // 19 is the greatest length that cannot hold a 20-byte table.
    for (std::size_t size : {0u, 1u, 19u}) {
        SCOPED_TRACE(size);
        auto stream = Bytes(TBytes(size, 0x5A));
        TStreamContainer container(stream);
        container.Initiallize();
        EXPECT_EQ(container.FirstUnusedStreamPosition(), 0u);
        TItem item;
        EXPECT_FALSE(container.FindContainerItem(0, item));
        container.Add(u"x", 0, Bytes({0xAA, 0xBB, 0xCC}));
        // The old bytes, 19 at most, lie under the new table and are overwritten, so the result
        // has the same 48 bytes as over an empty stream.
        EXPECT_EQ(Content(stream).size(), 48u);
        EXPECT_EQ(U32At(Content(stream), 0), 20u);

        TStreamContainer reader(stream);
        reader.Initiallize();
        EXPECT_EQ(DataOf(reader, u"x"), "\xAA\xBB\xCC");
    }
}

TEST(StreamContainer, ACorruptContainerNamesThePositionAndReadsNothingOutside)
{
    struct Case {
        const char* what;
        std::size_t at; // where a u32 of the two-item container is overwritten
        std::uint32_t value;
        std::u16string message;
    };
    // Two items "a" (1 byte) and "b" (2 bytes): table at 0, a at 20, b at 46.
    // clang-format off
    const Case cases[] = {
        {"slot 1 past the end", 4, 1000, u"stream container: the item header at position 1000 lies beyond the container's end 73"},
        {"slot 0 past the end", 0, 60, u"stream container: the item header at position 60 lies beyond the container's end 73"},
        {"next table past the end", 16, 70, u"stream container: the table at position 70 lies beyond the container's end 73"},
        {"next table pointing back", 16, 0, u"stream container: the table at position 0 points back to position 0"},
        {"data past the end", 46 + 20, 72,
         u"stream container: the data of the item at position 72 with 2 bytes lies beyond the stream's end 73"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stream = ContainerWith(2);
        TBytes bytes = Content(stream);
        ASSERT_EQ(bytes.size(), 73u);
        // One changed u32 trips one check. Against the end of 73, a header at 60 would reach 85, a
        // table at 70 would reach 90, and 2 bytes of data at 72 would reach 74. A next table at 0
        // lies inside the content but not behind the current table.
        SetBufferU32(bytes, static_cast<int>(c.at), c.value);
        TStreamContainer container(Bytes(bytes));
        try {
            container.Initiallize();
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(StreamContainer, AFreshContainerFindsNothingBeforeItsFirstAdd)
{
    auto stream = ContainerWith(2);
    TStreamContainer container(stream);
    TItem item;
    // Without Initiallize the write position is 0, so the two items in the stream are not seen.
    EXPECT_FALSE(container.FindContainerItem(0, item));
    // Table, header and data fill bytes 0 to 46. The old bytes from 47 to 72 stay in the stream,
    // but no slot points to them, so there is no second item.
    container.Add(u"z", 0, Text("zz"));
    EXPECT_EQ(DataOf(container, u"z"), "zz");
    EXPECT_FALSE(container.FindContainerItem(1, item));
}

// Counts the bytes read from it.
class TCountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = TMemoryStream::Read(buffer, count);
        m_bytesRead += n;
        return n;
    }
    std::int64_t m_bytesRead = 0;
};

TEST(StreamContainer, AListingAndALookUpReadEachTableAndHeaderOnce)
{
    // 1,000 empty items: 250 tables and 1,000 headers, 30,000 bytes. A walk
    // from the first item for every item would read some 500,000 headers.
    auto built = Bytes();
    TStreamContainer builder(built);
    for (int i = 0; i < 1000; ++i)
        builder.Add(u"i" + UIntToStr(static_cast<std::uint32_t>(i)), 0, Text(""));
    auto counting = MakeSmart<TCountingStream>(Content(built));
    const std::int64_t size = counting->Size();
    // 250 tables of 20 bytes and 1,000 headers of 25 bytes; empty items add no data.
    EXPECT_EQ(size, 30000);
    TStreamContainer container(counting);
    ASSERT_TRUE(container.Initiallize());

    // Initiallize has read the stream too, so the count starts anew for the listing alone.
    counting->m_bytesRead = 0;
    std::uint32_t visited = 0;
    EXPECT_TRUE(container.VisitItems([&](std::uint32_t id, const TItem& item) {
        EXPECT_EQ(item.Name(), u"i" + UIntToStr(id));
        ++visited;
        return true;
    }));
    EXPECT_EQ(visited, 1000u);
    // The 30,000 bytes fit in one window, which is kept between calls until something is written,
    // so a walk needs no more than one full read.
    EXPECT_LE(counting->m_bytesRead, size);

    counting->m_bytesRead = 0;
    // This is the last item, so the search has to pass every table and header.
    EXPECT_EQ(container.GetContainerItem(u"i999").Name(), u"i999");
    EXPECT_LE(counting->m_bytesRead, size);
}

} // namespace
} // namespace kestrun
