/*
 * Checks the memory, file and string streams and the two decoders that turn raw bytes into text.
 * The stream tests lean on one piece of state, the position: reads and writes move it on, and the
 * tests set it by hand to reach the end, the gap beyond it or a block boundary. The file tests
 * work in their own directory under the system's temporary one, and remove it as their last step.
 * The decoder tests compare bytes with the text expected from them.
 */
#include "base/Stream.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kestrun;

TEST(Stream, MemoryStreamReadWriteSeek)
{
    TMemoryStream s;
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    s.WriteBuffer(bytes, 4);
    EXPECT_EQ(s.Size(), 4);
    // Position 6 is two past the end of the four bytes, which is allowed. Writing one byte there
    // makes the size 7 and fills bytes 4 and 5 with zeros.
    s.SetPosition(6);
    s.WriteBuffer(bytes, 1);
    EXPECT_EQ(s.Size(), 7);
    EXPECT_EQ(s.Bytes()[5], 0);
    s.SetPosition(2);
    std::uint8_t out[8] = {};
    // Read may return less than asked: from position 2 of 7 there are only 5 bytes left.
    EXPECT_EQ(s.Read(out, 8), 5);
    s.SetPosition(5);
    // ReadBuffer wants all it asked for, so 3 bytes from position 5 of 7 raise an error instead of
    // giving 2.
    EXPECT_THROW(s.ReadBuffer(out, 3), EReadError);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(Stream, MemoryStreamWritesInsideAcrossAndBeyondTheEnd)
{
    struct Case {
        const char* name;
        std::int64_t position;
        std::vector<std::uint8_t> want;
    };
    // Three bytes go into a stream of five. At position 3, two of them replace 4 and 5 and one is
    // appended; at position 7, the gap at 5 and 6 reads as zeros.
    const Case cases[] = {
        {"inside", 1, {1, 7, 8, 9, 5}},
        {"across the end", 3, {1, 2, 3, 7, 8, 9}},
        {"at the end", 5, {1, 2, 3, 4, 5, 7, 8, 9}},
        {"beyond the end", 7, {1, 2, 3, 4, 5, 0, 0, 7, 8, 9}},
    };
    const std::uint8_t bytes[] = {7, 8, 9};
    for (const Case& c : cases) {
        TMemoryStream s(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
        // The two cases whose names begin with 'a' end past the old size with room for 64 bytes;
        // the others ask for no room.
        s.Reserve(c.name[0] == 'a' ? 64 : 0); // room changes neither size nor bytes
        EXPECT_EQ(s.Size(), 5) << c.name;
        s.SetPosition(c.position);
        s.WriteBuffer(bytes, 3);
        EXPECT_EQ(s.Bytes(), c.want) << c.name;
        EXPECT_EQ(s.Position(), c.position + 3) << c.name;
    }
}

TEST(Stream, CopyFromInPortionsAndWholeSource)
{
    std::vector<std::uint8_t> data(150000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    TMemoryStream src(data);
    src.SetPosition(100);
    TMemoryStream dst;
    // A count of 0 stands for the whole source from its start, so the position 100 set before does
    // not shorten the copy.
    EXPECT_EQ(dst.CopyFrom(src, 0), 150000);
    EXPECT_EQ(dst.Bytes(), data);
    src.SetPosition(10);
    TMemoryStream part;
    // Any other count starts at the source's position, which is why the first byte copied is
    // data[10].
    part.CopyFrom(src, 61441);
    EXPECT_EQ(part.Size(), 61441);
    EXPECT_EQ(part.Bytes()[0], data[10]);
    src.SetPosition(149999);
    // Only one byte is left at 149999, and a copy of two must fail and not stop short.
    EXPECT_THROW(part.CopyFrom(src, 2), EReadError);
}

TEST(Stream, FileStreamErrorsAndRoundTrip)
{
    const auto dir = std::filesystem::temp_directory_path() / "kestrun_stream_test";
    std::filesystem::create_directories(dir);
    const std::u16string name = Utf8ToUtf16((dir / "f.bin").string());
    {
        // The inner block closes the file before it is opened again by name below.
        TFileStream f(name, TFileMode::fmCreate);
        f.WriteBuffer(std::vector<std::uint8_t>{9, 8, 7});
        f.SetSize(2);
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{9, 8}));
    const std::u16string missing = Utf8ToUtf16((dir / "missing.bin").string());
    try {
        TFileStream f(missing, TFileMode::fmOpenRead);
        // Reached only if opening the missing file raised nothing.
        FAIL();
    } catch (const EFOpenError& e) {
        // rfind with position 0 matches only at the very start, so the words that follow the file
        // name are left open.
        EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + missing + u"\". ", 0), 0u);
    }
    // The directory "no" was never made, so the file cannot be created in it.
    EXPECT_THROW(TFileStream(Utf8ToUtf16((dir / "no" / "x").string()), TFileMode::fmCreate), EFCreateError);
    std::filesystem::remove_all(dir);
}

TEST(Stream, LargeBlocksKeepTheirBytesThroughEveryWayIn)
{
    // 5 MiB and a bit: past the size from which blocks are asked for in huge
    // pages, and several of the 1 MiB calls in which files are read and
    // written.
    std::vector<std::uint8_t> data((std::size_t{5} << 20) + 3);
    // The term i >> 12 makes neighbouring blocks of 4096 bytes differ; i * 31 alone would repeat
    // every 256 bytes and hide a misplaced block.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));

    // Growing by pieces, through an odd-sized block, keeps what was there.
    TMemoryStream grown;
    // Eight writes: seven of 700001 bytes and a last one of 342876, which the min cuts to what is
    // left.
    for (std::size_t at = 0; at < data.size(); at += 700001)
        grown.WriteBuffer(data.data() + at, static_cast<std::int64_t>(std::min<std::size_t>(700001, data.size() - at)));
    EXPECT_EQ(grown.Bytes(), data);
    std::vector<std::uint8_t> kept(data.begin(), data.begin() + 100);
    ReserveBytes(kept, data.size());
    EXPECT_GE(kept.capacity(), data.size());
    EXPECT_EQ(kept, std::vector<std::uint8_t>(data.begin(), data.begin() + 100));
    TMemoryStream sized(std::vector<std::uint8_t>{1, 2, 3});
    // Growing by SetSize keeps the three bytes and fills the rest with zeros.
    sized.SetSize(static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(sized.Bytes()[2], 3);
    EXPECT_EQ(sized.Bytes().back(), 0);

    const auto dir = std::filesystem::temp_directory_path() / "kestrun_stream_large_test";
    std::filesystem::create_directories(dir);
    const std::u16string name = Utf8ToUtf16((dir / "large.bin").string());
    {
        TFileStream f(name, TFileMode::fmCreate);
        f.WriteBuffer(data);
    }
    TMemoryStream loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.Bytes(), data);
    TFileStream f(name, TFileMode::fmOpenRead);
    f.SetPosition(1);
    // ReadAll reads from the position to the end and leaves the position there, so the second call
    // gives nothing. A position past the end gives nothing either, and no error.
    EXPECT_EQ(f.ReadAll(), std::vector<std::uint8_t>(data.begin() + 1, data.end()));
    EXPECT_EQ(f.Position(), static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(f.ReadAll().empty());
    f.SetPosition(static_cast<std::int64_t>(data.size()) + 10);
    EXPECT_TRUE(f.ReadAll().empty());
    // From just before a 1 MiB boundary to an end just past the next one.
    f.SetPosition((std::int64_t{1} << 20) - 5);
    // The file shrinks while f has it open, so ReadAll must go by the size at the time of the
    // call. It returns 1 MiB + 12 bytes: 5 before the first boundary, 1 MiB, and 7 after the
    // second.
    std::filesystem::resize_file(dir / "large.bin", (std::size_t{2} << 20) + 7);
    EXPECT_EQ(f.ReadAll(), std::vector<std::uint8_t>(data.begin() + (1 << 20) - 5, data.begin() + (2 << 20) + 7));
    std::filesystem::remove_all(dir);
}

TEST(Stream, TextBytesHonourByteOrderMarks)
{
    EXPECT_EQ(DecodeTextBytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), u"\u00e9");
    EXPECT_EQ(DecodeTextBytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}), u"A\u20ac");
    EXPECT_EQ(DecodeTextBytes({0xFE, 0xFF, 0x00, 0x41}), u"A");
    // Without a mark the bytes are read in the code page, where 0x80 is the euro sign.
    EXPECT_EQ(DecodeTextBytes({0x80, 0x41}), u"\u20acA");
    TStringStream s(u"\u20ac1");
    // Two characters take two bytes: the string stream holds its text in the 8-bit code page, as
    // UTF-8 would need four.
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(s.DataString(), u"\u20ac1");
}

TEST(Stream, XmlTextBytesFollowMarkDeclarationOrUtf8)
{
    // The view ends at the first NUL of a literal, so the UTF-16 cases are written as lists of
    // bytes.
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // A mark decides first, and a '<' followed by a zero byte also shows UTF-16. Otherwise the
    // declared encoding counts, and UTF-8 is taken when none is declared. The byte 0x80 tells the
    // two 8-bit encodings apart: it is the euro sign in Windows-1252 and stays U+0080 in
    // ISO-8859-1.
    struct Case {
        std::vector<std::uint8_t> in;
        std::u16string want;
    } cases[] = {
        {bytes("<a>\xC3\xA4</a>"), u"<a>\u00e4</a>"},
        {bytes("\xEF\xBB\xBF<a>\xE2\x82\xAC</a>"), u"<a>\u20ac</a>"},
        {{0xFF, 0xFE, '<', 0, 0xE4, 0}, u"<\u00e4"},
        {{0xFE, 0xFF, 0, '<', 0x20, 0xAC}, u"<\u20ac"},
        {{'<', 0, '?', 0, 'x', 0}, u"<?x"},
        // Bytes that are no UTF-8 keep their 8-bit code page character.
        {bytes("<a>\xE4\x80 \xC3\xA4</a>"), u"<a>\u00e4\u20ac \u00e4</a>"},
        {bytes("<?xml version='1.0' encoding='Windows-1252'?><a>\xC3\xA4\x80</a>"),
         u"<?xml version='1.0' encoding='Windows-1252'?><a>\u00c3\u00a4\u20ac</a>"},
        {bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\x80</a>"),
         u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u0080</a>"},
        {bytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\xC3\xA4"),
         u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\u00e4"},
        {{}, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeXmlTextBytes(c.in), c.want) << Utf16ToUtf8(c.want);
}
