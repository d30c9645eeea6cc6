#include "archive/BufferedStream.h"
#include "archive/ZipArchive.h"
#include "archive/ZipStream.h"
#include "archive/ZipStreamArchive.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes BytesOf(std::string_view text)
{
    return TBytes(text.begin(), text.end());
}

// A zip made through the component, entry by entry.
TSmartPointer<TStream> ZipWith(const std::vector<std::pair<std::u16string, TBytes>>& entries)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>();
    TZipStreamArchive archive(stream);
    archive.Load();
    for (const auto& [name, bytes] : entries)
        archive.AddFromBytes(name, bytes);
    return stream;
}

TBytes ReadItem(TSmartPointer<TStream> zip, const std::u16string& name)
{
    zip->SetPosition(0);
    TZipStream item(zip, omRead, name);
    return item.Bytes();
}

std::vector<std::u16string> Names(const TZipItemArray& items)
{
    std::vector<std::u16string> names;
    for (const auto& item : items)
        names.push_back(item.Name);
    return names;
}

TBytes AllBytes(TStream& stream)
{
    stream.SetPosition(0);
    return stream.ReadAll();
}

// A stream that takes no writes: the zip in it can be read, never saved.
class TReadOnlyStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    void SetSize(std::int64_t) override { throw EStreamError(u"Stream size can not be changed"); }
};

// ---- open modes ----

struct TModeCase {
    const char* what;
    std::uint8_t mode;
    bool zipFilled;     // the zip holds another entry besides
    bool entryPresent;  // the zip holds "a.txt" = "old"
    const char* raises; // the message of the opening failure, or null
    const char* loaded; // the buffer after opening
    const char* stored; // "a.txt" after writing "new" and releasing
};

const TModeCase kModeCases[] = {
    {"read, present", omRead, true, true, nullptr, "old", "old"},
    {"read, absent", omRead, true, false, "File not found: a.txt", nullptr, nullptr},
    {"read, absent in an empty zip", omRead, false, false, "File not found: a.txt", nullptr, nullptr},
    {"write, present", omWrite, true, true, nullptr, "", "new"},
    {"write, absent", omWrite, true, false, nullptr, "", "new"},
    {"write, empty zip", omWrite, false, false, nullptr, "", "new"},
    {"read and write, present", omReadWrite, true, true, nullptr, "old", "new"},
    {"read and write, absent", omReadWrite, true, false, nullptr, "", "new"},
    {"read and write, empty zip", omReadWrite, false, false, nullptr, "", "new"},
    {"create, present", omCreate, true, true, nullptr, "", "new"},
    {"create, absent", omCreate, false, false, nullptr, "", "new"},
};

TEST(ZipStream, OpenModes)
{
    for (const TModeCase& c : kModeCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::u16string, TBytes>> entries;
        if (c.zipFilled) entries.push_back({u"other.bin", BytesOf("other")});
        if (c.entryPresent) entries.push_back({u"a.txt", BytesOf("old")});
        TSmartPointer<TStream> zip = ZipWith(entries);
        zip->SetPosition(0);
        if (c.raises) {
            try {
                TZipStream item(zip, c.mode, u"a.txt");
                ADD_FAILURE() << "no exception";
            } catch (const EArchiveException& e) {
                EXPECT_EQ(Utf16ToUtf8(e.Message()), c.raises);
            }
            continue;
        }
        {
            TZipStream item(zip, c.mode, u"a.txt");
            EXPECT_EQ(item.Bytes(), BytesOf(c.loaded));
            EXPECT_EQ(item.Position(), 0);
            if (c.mode != omRead) {
                item.SetSize(0);
                item.WriteBuffer(BytesOf("new"));
            }
        }
        EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf(c.stored));
        zip->SetPosition(0);
        const TZipItemArray items = TZipStream::GetZipArchiveContents(zip);
        std::vector<std::u16string> want;
        if (c.zipFilled) want.push_back(u"other.bin");
        want.push_back(u"a.txt");
        EXPECT_EQ(Names(items), want);
    }
}

TEST(ZipStream, CreateOverAnItemStoresOnlyWhatWasWritten)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a.txt", BytesOf("old content")}});
    zip->SetPosition(0);
    {
        TZipStream item(zip, omCreate, u"a.txt");
    }
    EXPECT_EQ(ReadItem(zip, u"a.txt"), TBytes());
}

TEST(ZipStream, EmptyStreamIsAnEmptyZip)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    EXPECT_TRUE(TZipStream::GetZipArchiveContents(zip).empty());
    zip->SetPosition(0);
    {
        TZipStream item(zip, omCreate, u"x.bin");
        item.WriteBuffer(BytesOf("x"));
    }
    zip->SetPosition(0);
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)), std::vector<std::u16string>{u"x.bin"});
}

TEST(ZipStream, NoZipFailsOnLoading)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(BytesOf("this is no zip file at all, not even close"));
    try {
        TZipStream item(stream, omRead, u"a");
        ADD_FAILURE() << "no exception";
    } catch (const EArchiveException& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Not a zip archive");
    }
}

TEST(ZipStream, UnknownModeRaises)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    EXPECT_THROW(TZipStream(zip, 4, u"a"), EArchiveException);
}

TEST(ZipStream, ZipStartsAtTheStreamPosition)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(BytesOf("HEAD"));
    stream->SetPosition(4);
    {
        TZipStream item(stream, omCreate, u"a.txt");
        item.WriteBuffer(BytesOf("abc"));
    }
    const TBytes all = AllBytes(*stream);
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(TBytes(all.begin(), all.begin() + 4), BytesOf("HEAD"));
    EXPECT_EQ(all[4], 'P');
    stream->SetPosition(4);
    TZipStream item(stream, omRead, u"a.txt");
    EXPECT_EQ(item.Bytes(), BytesOf("abc"));
}

// ---- store or deflate, names ----

TEST(ZipStreamArchive, StoresOrDeflatesPerEntry)
{
    TBytes repetitive(4096, 'a');
    TBytes random(4096);
    std::uint32_t seed = 12345;
    for (auto& b : random)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    TSmartPointer<TStream> zip =
        ZipWith({{u"text", repetitive}, {u"noise", random}, {u"empty", {}}, {u"one", BytesOf("x")}});
    zip->SetPosition(0);
    TZipStreamArchive archive(zip);
    archive.Load();
    struct {
        std::int32_t index;
        std::int32_t method;
    } const want[] = {{0, 8}, {1, 0}, {2, 0}, {3, 0}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.index);
        EXPECT_EQ(archive.Item(w.index).Method, w.method);
    }
    EXPECT_LT(archive.Item(0).CompressedSize, 100);
    EXPECT_EQ(archive.Item(1).CompressedSize, 4096);
    EXPECT_EQ(ReadItem(zip, u"text"), repetitive);
    EXPECT_EQ(ReadItem(zip, u"noise"), random);
}

TEST(ZipStreamArchive, NamesAreStoredWithSlashesAndFoundLoosely)
{
    TSmartPointer<TStream> zip = ZipWith({{u"[TYPE].xml", BytesOf("t")},
                                          {u"fw\\x.bin", BytesOf("x")},
                                          {u"file://a.bin", BytesOf("f")},
                                          {u"Dir/Sub/", {}},
                                          {u"\u00e4rger.txt", BytesOf("u")}});
    zip->SetPosition(0);
    TZipStreamArchive archive(zip);
    archive.Load();
    EXPECT_EQ(Names(archive.Items()), (std::vector<std::u16string>{u"[TYPE].xml", u"fw/x.bin", u"file://a.bin",
                                                                   u"Dir/Sub/", u"\u00e4rger.txt"}));
    struct {
        std::u16string asked;
        std::int32_t found;
    } const cases[] = {
        {u"[TYPE].xml", 0},     {u"[type].XML", 0},    {u"fw\\x.bin", 1},      {u"fw/x.bin", 1},
        {u"FW/X.BIN", 1},       {u"file://a.bin", 2},  {u"FILE:\\\\A.bin", 2}, {u"dir\\sub\\", 3},
        {u"\u00c4RGER.TXT", 4}, {u"fw", -1},           {u"x.bin", -1},         {u"", -1},
        {u"/fw/x.bin", 1},      {u"C:\\fw\\x.bin", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.asked));
        EXPECT_EQ(archive.FindName(c.asked), c.found);
    }
    EXPECT_EQ(archive.Item(3).FileType, TFileType::ftDirectory);
    EXPECT_EQ(archive.Item(1).FileType, TFileType::ftFile);
}

TEST(ZipStreamArchive, ExactNameWinsOverLooseOne)
{
    TSmartPointer<TStream> zip = ZipWith({{u"A.TXT", BytesOf("upper")}, {u"a.txt", BytesOf("lower")}});
    EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf("lower"));
    EXPECT_EQ(ReadItem(zip, u"A.TXT"), BytesOf("upper"));
    EXPECT_EQ(ReadItem(zip, u"A.txt"), BytesOf("upper"));
}

TEST(ZipStreamArchive, ReplacedEntryMovesToTheEnd)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a", BytesOf("1")}, {u"b", BytesOf("2")}, {u"c", BytesOf("3")}});
    zip->SetPosition(0);
    {
        TZipStream item(zip, omWrite, u"A");
        item.WriteBuffer(BytesOf("4"));
    }
    zip->SetPosition(0);
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)), (std::vector<std::u16string>{u"b", u"c", u"A"}));
    EXPECT_EQ(ReadItem(zip, u"a"), BytesOf("4"));
}

TEST(ZipStreamArchive, DeletingTheLastEntryLeavesAnEmptyStream)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a", BytesOf("1")}});
    zip->SetPosition(0);
    TZipStreamArchive archive(zip);
    archive.Load();
    archive.DeleteName(u"A");
    EXPECT_EQ(archive.Count(), 0);
    archive.Save();
    EXPECT_EQ(zip->Size(), 0);
    EXPECT_EQ(archive.Count(), 0);
}

// ---- failed saves ----

TEST(ZipStream, FailedSaveRaisesOnFlushAndLeavesTheStream)
{
    const TBytes original = AllBytes(*ZipWith({{u"a.txt", BytesOf("old")}}));
    TSmartPointer<TStream> zip = MakeSmart<TReadOnlyStream>(original);
    auto capture = MakeSmart<TCaptureLogger>();
    {
        TZipStream item(zip, omReadWrite, u"a.txt", capture);
        item.WriteBuffer(BytesOf("new"));
        EXPECT_THROW(item.FlushToDisk(), EWriteError);
        EXPECT_FALSE(item.FlushPerformed());
    }
    EXPECT_EQ(AllBytes(*zip), original);
    // The release tried again and logged its failure.
    ASSERT_EQ(capture->Lines().size(), 1u);
    EXPECT_EQ(capture->Lines()[0], u"ERROR: writing back zip item \"a.txt\" failed: Stream write error");
    EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf("old"));
}

TEST(ZipStream, ArchiveStaysUsableAfterAFailedSave)
{
    const TBytes original = AllBytes(*ZipWith({{u"a.txt", BytesOf("old")}, {u"b.txt", BytesOf("bee")}}));
    TSmartPointer<TStream> zip = MakeSmart<TReadOnlyStream>(original);
    TZipArchive archive(MakeSmart<TSilentLogger>(), false, zip);
    {
        auto item = archive.OpenItem(u"b.txt", omCreate);
        EXPECT_THROW(static_cast<TZipStream&>(*item).FlushToDisk(), EWriteError);
    }
    archive.Reload();
    EXPECT_EQ(archive.GetItemCount(), 2);
    EXPECT_EQ(archive.OpenItem(u"b.txt", omRead)->ReadAll(), BytesOf("bee"));
    EXPECT_EQ(AllBytes(*zip), original);
}

TEST(ZipStream, FlushedStreamDoesNotWriteAgainAtRelease)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    {
        TZipStream item(zip, omCreate, u"a");
        item.WriteBuffer(BytesOf("1"));
        item.FlushToDisk();
        EXPECT_TRUE(item.FlushPerformed());
        // Replace the zip behind the stream's back: a second write-back
        // would bring "a" back.
        zip->SetSize(0);
    }
    EXPECT_EQ(zip->Size(), 0);
}

TEST(ZipStream, WriteAfterFlushIsWrittenAtRelease)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    {
        TZipStream item(zip, omCreate, u"a");
        item.WriteBuffer(BytesOf("1"));
        item.FlushToDisk();
        item.WriteBuffer(BytesOf("2"));
        EXPECT_FALSE(item.FlushPerformed());
    }
    EXPECT_EQ(ReadItem(zip, u"a"), BytesOf("12"));
}

// ---- the archive ----

TEST(ZipArchive, ListsReadsAndOpens)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a.txt", BytesOf("alpha")}, {u"dir/", {}}, {u"dir/b.bin", BytesOf("bb")}});
    zip->SetPosition(0);
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
    ASSERT_EQ(archive.GetItemCount(), 3);
    const TArchiveItem dir = archive.ItemsRead(1);
    EXPECT_EQ(dir.Name, u"dir/");
    EXPECT_EQ(dir.FileType, TFileType::ftDirectory);
    const TArchiveItem byName = archive.ItemsRead(u"A.TXT");
    EXPECT_EQ(byName.Name, u"A.TXT");
    EXPECT_EQ(byName.Size, 5);
    EXPECT_EQ(byName.FileType, TFileType::ftFile);
    try {
        archive.ItemsRead(u"missing");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Item not found: missing");
    }
    EXPECT_EQ(archive.OpenItem(2, omRead)->ReadAll(), BytesOf("bb"));
    EXPECT_EQ(archive.OpenItem(u"DIR\\B.BIN", omRead)->ReadAll(), BytesOf("bb"));
    EXPECT_THROW(archive.ItemsRead(3), EArchiveException);
}

TEST(ZipArchive, BaseOperations)
{
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, MakeSmart<TMemoryStream>());
    EXPECT_EQ(archive.GetItemCount(), 0);
    archive.CreateFolder(u"x");
    EXPECT_EQ(archive.GetItemCount(), 0);
    try {
        archive.DeleteItem(u"a");
        ADD_FAILURE();
    } catch (const EArchiveException& e) {
        EXPECT_EQ(e.Message(), u"Can not delete a");
    }
    try {
        archive.DirectoryExists(u"d");
        ADD_FAILURE();
    } catch (const EArchiveException& e) {
        EXPECT_EQ(e.Message(), u"Can not check the directory: d");
    }
}

TEST(ZipArchive, CurrentDirectoryNames)
{
    struct {
        std::u16string directory;
        std::u16string name;
        std::u16string opened;
        std::u16string stored; // as the zip format has it
    } const cases[] = {
        {u"", u"x.bin", u"x.bin", u"x.bin"},
        {u"fw", u"x.bin", u"fw\\x.bin", u"fw/x.bin"},
        {u"fw\\", u"x.bin", u"fw\\x.bin", u"fw/x.bin"},
        {u"fw/", u"x.bin", u"fw/x.bin", u"fw/x.bin"},
        {u"fw", u"c:x.bin", u"c:x.bin", u"x.bin"},
        {u"a\\b", u"c", u"a\\b\\c", u"a/b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.directory + u" " + c.name));
        TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
        TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
        archive.SetCurrentDirectory(c.directory);
        EXPECT_EQ(archive.ItemPath(c.name), c.opened);
        {
            auto item = archive.OpenItem(c.name, omCreate);
            item->WriteBuffer(BytesOf("z"));
        }
        archive.Reload();
        ASSERT_EQ(archive.GetItemCount(), 1);
        EXPECT_EQ(archive.ItemsRead(0).Name, c.stored);
    }
}

TEST(ZipArchive, ChangeDirectoryJoinsAndTheListStaysWhole)
{
    TSmartPointer<TStream> zip = ZipWith({{u"fw\\x.bin", BytesOf("x")}, {u"top", BytesOf("t")}});
    zip->SetPosition(0);
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
    archive.ChangeDirectory(u"fw");
    EXPECT_EQ(archive.GetCurrentDirectory(), u"fw");
    EXPECT_EQ(archive.GetItemCount(), 2);
    EXPECT_EQ(archive.OpenItem(u"x.bin", omRead)->ReadAll(), BytesOf("x"));
    archive.ChangeDirectory(u"sub");
    EXPECT_EQ(archive.GetCurrentDirectory(), u"fw\\sub");
}

TEST(ZipArchive, ListFollowsOnlyReload)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
    {
        auto item = archive.OpenItem(u"a", omCreate);
    }
    EXPECT_EQ(archive.GetItemCount(), 0);
    archive.Reload();
    EXPECT_EQ(archive.GetItemCount(), 1);
}

TEST(ZipArchive, CreateAfterAReloadStillReplacesTheItem)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a.txt", BytesOf("old")}, {u"b", BytesOf("b")}});
    zip->SetPosition(0);
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
    {
        auto item = archive.OpenItem(u"A.TXT", omCreate);
        archive.Reload();
        item->WriteBuffer(BytesOf("new"));
    }
    archive.Reload();
    ASSERT_EQ(archive.GetItemCount(), 2);
    EXPECT_EQ(archive.ItemsRead(1).Name, u"A.TXT");
    EXPECT_EQ(archive.OpenItem(u"a.txt", omRead)->ReadAll(), BytesOf("new"));
}

TEST(ZipArchive, StreamOutlivesItsArchive)
{
    TSmartPointer<TStream> item;
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    {
        TZipArchive archive(MakeSmart<TSilentLogger>(), false, zip);
        item = archive.OpenItem(u"late.txt", omCreate);
    }
    item->WriteBuffer(BytesOf("late"));
    item.Purge();
    EXPECT_EQ(ReadItem(zip, u"late.txt"), BytesOf("late"));
}

// ---- buffered streams ----

struct TBufferedCase {
    const char* what;
    std::uint8_t mode;
    std::int64_t sourcePosition;
    const char* written; // null: nothing written
    const char* loaded;
    const char* after; // the source after release
};

const TBufferedCase kBufferedCases[] = {
    {"read copies the whole source", omRead, 5, nullptr, "0123456789", "0123456789"},
    {"read writes nothing back", omRead, 0, "xx", "0123456789", "0123456789"},
    {"write starts empty, cuts the old tail", omWrite, 0, "abc", "", "abc"},
    {"write at the recorded position", omWrite, 4, "ab", "", "0123ab"},
    {"read and write, cut shorter", omReadWrite, 0, nullptr, "0123456789", "0123"},
    {"read and write, over the start", omReadWrite, 0, "AB", "0123456789", "AB23456789"},
    {"create, nothing written", omCreate, 0, nullptr, "", ""},
    {"create, longer", omCreate, 0, "0123456789ABC", "", "0123456789ABC"},
};

TEST(BufferedStream, Modes)
{
    for (const TBufferedCase& c : kBufferedCases) {
        SCOPED_TRACE(c.what);
        TSmartPointer<TStream> source = MakeSmart<TMemoryStream>(BytesOf("0123456789"));
        source->SetPosition(c.sourcePosition);
        {
            TBufferedStream buffered(source, c.mode);
            EXPECT_EQ(buffered.Bytes(), BytesOf(c.loaded));
            EXPECT_EQ(buffered.Position(), 0);
            if (c.mode == omReadWrite && !c.written) buffered.SetSize(4);
            if (c.written) buffered.WriteBuffer(BytesOf(c.written));
        }
        EXPECT_EQ(AllBytes(*source), BytesOf(c.after));
    }
}

TEST(BufferedStream, FailedWriteBackRaisesOnFlushAndIsLoggedAtRelease)
{
    TSmartPointer<TStream> source = MakeSmart<TReadOnlyStream>(BytesOf("abc"));
    auto capture = MakeSmart<TCaptureLogger>();
    {
        TBufferedStream buffered(source, omCreate, capture);
        buffered.WriteBuffer(BytesOf("x"));
        EXPECT_THROW(buffered.FlushToDisk(), EWriteError);
    }
    ASSERT_EQ(capture->Lines().size(), 1u);
    EXPECT_EQ(capture->Lines()[0], u"ERROR: writing back a buffered stream failed: Stream write error");
}

TEST(BufferedStream, FlushedStreamDoesNotWriteAgain)
{
    TSmartPointer<TStream> source = MakeSmart<TMemoryStream>(BytesOf("abc"));
    {
        TBufferedStream buffered(source, omCreate);
        buffered.WriteBuffer(BytesOf("x"));
        buffered.FlushToDisk();
        source->SetSize(0);
        source->WriteBuffer(BytesOf("changed"));
    }
    EXPECT_EQ(AllBytes(*source), BytesOf("changed"));
}

TEST(BufferedStream, DisabledSourceIsNotFreed)
{
    TMemoryStream source(BytesOf("abc"));
    {
        TBufferedStream buffered(TSmartPointer<TStream>::CreateDisabled(&source), omReadWrite);
        buffered.Seek(0, TSeekOrigin::soEnd);
        buffered.WriteBuffer(BytesOf("d"));
    }
    EXPECT_EQ(source.Bytes(), BytesOf("abcd"));
}

} // namespace
} // namespace kestrun
