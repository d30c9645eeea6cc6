#include "archive/BufferedStream.h"
#include "archive/HeldItemStream.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipArchive.h"
#include "archive/ZipStream.h"
#include "archive/ZipStreamArchive.h"
#include "base/HeldFileChanges.h"

#include "base/HeldItemBound.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// A zip component of its own over the stream (from its position), loaded:
// it saves at every add.
std::shared_ptr<TZipStreamArchive> OwnZip(const TSmartPointer<TStream>& zip)
{
    auto archive = std::make_shared<TZipStreamArchive>(zip);
    archive->Load();
    return archive;
}

TBytes ReadItem(TSmartPointer<TStream> zip, const std::u16string& name)
{
    zip->SetPosition(0);
    TZipStream item(OwnZip(zip), omRead, name);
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
    const char* stored; // "a.txt" after writing "new" and flushing
};

const TModeCase kModeCases[] = {
    {"read, present", omRead, true, true, nullptr, "old", "old"},
    {"read, absent", omRead, true, false, "File not found: a.txt", nullptr, nullptr},
    {"read, absent in an empty zip", omRead, false, false, "File not found: a.txt", nullptr, nullptr},
    {"write, present", omWrite, true, true, nullptr, "old", "new"}, // in place, as a host file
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
                TZipStream item(OwnZip(zip), c.mode, u"a.txt");
                ADD_FAILURE() << "no exception";
            } catch (const EArchiveException& e) {
                EXPECT_EQ(Utf16ToUtf8(e.Message()), c.raises);
            }
            continue;
        }
        {
            TZipStream item(OwnZip(zip), c.mode, u"a.txt");
            EXPECT_EQ(item.Bytes(), BytesOf(c.loaded));
            EXPECT_EQ(item.Position(), 0);
            if (c.mode != omRead) {
                item.SetSize(0);
                item.WriteBuffer(BytesOf("new"));
            }
            item.FlushToDisk();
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
        TZipStream item(OwnZip(zip), omCreate, u"a.txt");
        item.FlushToDisk();
    }
    EXPECT_EQ(ReadItem(zip, u"a.txt"), TBytes());
}

TEST(ZipStream, EmptyStreamIsAnEmptyZip)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    EXPECT_TRUE(TZipStream::GetZipArchiveContents(zip).empty());
    zip->SetPosition(0);
    {
        TZipStream item(OwnZip(zip), omCreate, u"x.bin");
        item.WriteBuffer(BytesOf("x"));
        item.FlushToDisk();
    }
    zip->SetPosition(0);
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)), std::vector<std::u16string>{u"x.bin"});
}

TEST(ZipStream, NoZipFailsOnLoading)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(BytesOf("this is no zip file at all, not even close"));
    try {
        TZipStream item(OwnZip(stream), omRead, u"a");
        ADD_FAILURE() << "no exception";
    } catch (const EArchiveException& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Not a zip archive");
    }
}

TEST(ZipStream, UnknownModeRaises)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    EXPECT_THROW(TZipStream(OwnZip(zip), 4, u"a"), EArchiveException);
}

TEST(ZipStream, ZipStartsAtTheStreamPosition)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(BytesOf("HEAD"));
    stream->SetPosition(4);
    {
        TZipStream item(OwnZip(stream), omCreate, u"a.txt");
        item.WriteBuffer(BytesOf("abc"));
        item.FlushToDisk();
    }
    const TBytes all = AllBytes(*stream);
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(TBytes(all.begin(), all.begin() + 4), BytesOf("HEAD"));
    EXPECT_EQ(all[4], 'P');
    stream->SetPosition(4);
    TZipStream item(OwnZip(stream), omRead, u"a.txt");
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

// A name whose UTF-8 cannot keep it byte for byte is refused before anything
// is held, by an add and by a stream opened to write: an unpaired surrogate
// (its U+FFFD would be the name that holds U+FFFD) and a NUL, at which zip
// readers end the name. The zip stays as it was.
TEST(ZipStreamArchive, ANameItsUtf8CannotKeepIsRefusedBeforeAnythingIsHeld)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a.txt", BytesOf("alpha")}});
    const TBytes before = AllBytes(*zip);
    zip->SetPosition(0);
    const auto archive = OwnZip(zip);
    const struct {
        std::u16string name;
        std::u16string message;
    } cases[] = {
        {std::u16string(u"a\0b", 3), u"The item name \"a\\u0000b\" cannot name an item in a zip: it holds "
                                     u"\\u0000, which ends a name in zip readers"},
        {u"dir/\xDC00", u"The item name \"dir/\\udc00\" cannot name an item in a zip: it holds \\udc00, an "
                        u"unpaired surrogate, which has no UTF-8 form"},
    };
    const auto raised = [](const std::function<void()>& route) {
        try {
            route();
        } catch (const EArchiveException& e) {
            return e.Message();
        }
        return std::u16string(u"(nothing raised)");
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raised([&] { archive->AddFromBytes(c.name, BytesOf("x")); }), c.message);
        for (const std::uint8_t mode : {omWrite, omReadWrite, omCreate})
            EXPECT_EQ(raised([&] { TZipStream(archive, mode, c.name); }), c.message);
        EXPECT_FALSE(archive->HasChanges());
    }
    EXPECT_EQ(AllBytes(*zip), before);
}

// The exact name wins; of the loose matches, the last in the zip's order.
TEST(ZipStreamArchive, ExactNameWinsOverLooseOne)
{
    TSmartPointer<TStream> zip = ZipWith({{u"A.TXT", BytesOf("upper")}, {u"a.txt", BytesOf("lower")}});
    EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf("lower"));
    EXPECT_EQ(ReadItem(zip, u"A.TXT"), BytesOf("upper"));
    EXPECT_EQ(ReadItem(zip, u"A.txt"), BytesOf("lower"));
}

TEST(ZipStreamArchive, ReplacedEntryMovesToTheEnd)
{
    TSmartPointer<TStream> zip = ZipWith({{u"a", BytesOf("1")}, {u"b", BytesOf("2")}, {u"c", BytesOf("3")}});
    zip->SetPosition(0);
    {
        TZipStream item(OwnZip(zip), omWrite, u"A");
        item.WriteBuffer(BytesOf("4"));
        item.FlushToDisk();
    }
    zip->SetPosition(0);
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    EXPECT_EQ(ReadItem(zip, u"a"), BytesOf("4"));
}

// A write-back replaces one entry, in every mode: every entry of exactly its
// name, else the last that matches it loosely, under that entry's name; the
// next write-back of the same stream finds and replaces that entry again,
// and no other spelling.
TEST(ZipStreamArchive, AWriteReplacesTheEntryItsNamePicksOnly)
{
    for (const std::uint8_t mode : {omWrite, omCreate, omReadWrite}) {
        SCOPED_TRACE(mode);
        TSmartPointer<TStream> zip =
            ZipWith({{u"Readme", BytesOf("1")}, {u"README", BytesOf("2")}, {u"other", BytesOf("3")}});
        zip->SetPosition(0);
        {
            TZipStream item(OwnZip(zip), mode, u"readme");
            item.SetSize(0);
            item.WriteBuffer(BytesOf("4"));
            item.FlushToDisk();
            item.WriteBuffer(BytesOf("5"));
            item.FlushToDisk();
        }
        zip->SetPosition(0);
        EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)),
                  (std::vector<std::u16string>{u"Readme", u"other", u"README"}));
        EXPECT_EQ(ReadItem(zip, u"readme"), BytesOf("45"));
        EXPECT_EQ(ReadItem(zip, u"README"), BytesOf("45"));
        EXPECT_EQ(ReadItem(zip, u"Readme"), BytesOf("1"));
    }
}

// The path of a temporary file holding `bytes`, removed at the end.
class TZipFile {
public:
    explicit TZipFile(const TBytes& bytes)
    {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        m_path = Folder() + "/z.zip";
        TFileStream file(Utf8ToUtf16(m_path), TFileMode::fmCreate);
        file.WriteBuffer(bytes);
    }
    ~TZipFile() { std::filesystem::remove_all(Folder()); }
    std::string Folder() const
    {
        return ::testing::TempDir() + "/zipfile_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    const std::string& Path() const { return m_path; }
    // The names in the folder, the zip's included.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Read past the file streams, which would have held changes saved first.
    TBytes Bytes() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

// The stream after writing the text into it.
TSmartPointer<TStream> Written(TSmartPointer<TStream> stream, std::string_view text)
{
    stream->WriteBuffer(BytesOf(text));
    return stream;
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// Over a host file the new zip is a new file renamed onto the old one, with
// its permissions; the stream goes on with it. A mounted zip holds the
// written items (reads see them) until a save.
TEST(ZipStreamArchive, ASaveOverAHostFileRenamesANewFileOntoIt)
{
    TZipFile file(AllBytes(*ZipWith({{u"a", BytesOf("1")}, {u"b", BytesOf("2")}})));
    ASSERT_EQ(::chmod(file.Path().c_str(), 0640), 0);
    const ino_t before = Inode(file.Path());
    const TBytes old = file.Bytes();
    TSmartPointer<TStream> zip = MakeSmart<TFileStream>(Utf8ToUtf16(file.Path()), TFileMode::fmOpenReadWrite);
    TZipArchive archive(MakeSmart<TSilentLogger>(), false, zip);
    FlushWriteBack(*Written(archive.OpenItem(u"a", omCreate), "3"));
    EXPECT_EQ(file.Bytes(), old);
    EXPECT_EQ(archive.OpenItem(u"a", omRead)->ReadAll(), BytesOf("3"));
    archive.Save();
    EXPECT_NE(Inode(file.Path()), before);
    EXPECT_EQ(file.Files(), std::vector<std::string>{"z.zip"});
    struct stat st {};
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Read through the stream, which holds the new file, and from the disk.
    EXPECT_EQ(AllBytes(*zip), file.Bytes());
    FlushWriteBack(*Written(archive.OpenItem(u"c", omCreate), "4"));
    archive.Reload();
    EXPECT_EQ(Names(archive.Items()), (std::vector<std::u16string>{u"b", u"a", u"c"}));
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(MakeSmart<TMemoryStream>(file.Bytes()))),
              (std::vector<std::u16string>{u"b", u"a", u"c"}));
    EXPECT_EQ(archive.OpenItem(u"a", omRead)->ReadAll(), BytesOf("3"));
    EXPECT_EQ(ReadItem(MakeSmart<TMemoryStream>(file.Bytes()), u"c"), BytesOf("4"));
}

// A zip that holds its changes over a host file writes them in one save as
// soon as they reach the zip's size: each save at least doubles the zip.
// Reads, replacements and a create that is given up work on the held
// entries as on the saved ones.
TEST(ZipStreamArchive, HeldEntriesAreSavedWhenTheyReachTheZipsSize)
{
    TBytes random(4000);
    std::uint32_t seed = 7;
    for (auto& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    TZipFile file(AllBytes(*ZipWith({{u"big", random}})));
    TSmartPointer<TStream> zip = MakeSmart<TFileStream>(Utf8ToUtf16(file.Path()), TFileMode::fmOpenReadWrite);
    auto archive = TZipStreamArchive::Open(zip, {});
    std::vector<std::int64_t> sizes;
    std::int64_t lastSize = static_cast<std::int64_t>(file.Bytes().size());
    for (int i = 0; i < 12; ++i) {
        const std::u16string name = u"e" + IntToStr(i);
        archive->AddFromBytes(name, TBytes(random.begin(), random.begin() + 1000 + 100 * i));
        const std::int64_t size = static_cast<std::int64_t>(file.Bytes().size());
        if (size != lastSize) sizes.push_back(size);
        lastSize = size;
        EXPECT_EQ(archive->FindName(name), i + 1);
    }
    // Entries of 1000 bytes and more over a zip of 4 KiB: it is saved when
    // it has about doubled, twice.
    EXPECT_GE(sizes.size(), 2u);
    std::int64_t previous = static_cast<std::int64_t>(AllBytes(*ZipWith({{u"big", random}})).size());
    for (const std::int64_t size : sizes) {
        EXPECT_GE(size, 2 * previous);
        previous = size;
    }
    EXPECT_TRUE(archive->HasChanges());
    // A replaced held entry, and an item opened with create and given up,
    // which changes nothing.
    archive->DeleteName(u"E11");
    archive->AddFromBytes(u"e11", BytesOf("replaced"));
    {
        TZipStream givenUp(archive, omCreate, u"e10");
        givenUp.WriteBuffer(BytesOf("given up"));
        EXPECT_NE(archive->FindName(u"e10"), -1);
        givenUp.Discard();
    }
    TBytes read;
    {
        TZipStream item(archive, omRead, u"e10");
        read = item.Bytes();
    }
    EXPECT_EQ(read, TBytes(random.begin(), random.begin() + 2000));
    archive->Save();
    EXPECT_FALSE(archive->HasChanges());
    std::vector<std::u16string> want{u"big"};
    for (int i = 0; i < 12; ++i)
        want.push_back(u"e" + IntToStr(i));
    const TZipItemArray saved = TZipStream::GetZipArchiveContents(MakeSmart<TMemoryStream>(file.Bytes()));
    EXPECT_EQ(Names(saved), want);
    EXPECT_EQ(ReadItem(MakeSmart<TMemoryStream>(file.Bytes()), u"e11"), BytesOf("replaced"));
    EXPECT_EQ(ReadItem(MakeSmart<TMemoryStream>(file.Bytes()), u"e10"), read);
    EXPECT_EQ(file.Files(), std::vector<std::string>{"z.zip"});
}

// The content of the entry a name finds, held or saved.
TBytes Content(TZipStreamArchive& archive, const std::u16string& name)
{
    TMemoryStream out;
    archive.ExtractToStream(name, out);
    return out.Bytes();
}

// The changes a zip holds are one owner's at a time. A change by another
// owner saves them first; when the file was touched meanwhile, so that the
// save is refused, the other owner's change is refused with it ("holds
// changes of another script context"), nothing of it is held, and the owner
// keeps what it holds until its own save, which fails and drops it.
TEST(ZipStreamArchive, AChangeByAnotherOwnerSavesTheHeldChangesFirst)
{
    using TStep = std::function<void(TZipStreamArchive&)>;
    const TStep write = [](TZipStreamArchive& zip) { zip.ReplaceEntry(u"b", true, BytesOf("2b")); };
    const TStep remove = [](TZipStreamArchive& zip) { zip.DeleteName(u"old"); };
    const TStep anew = [](TZipStreamArchive& zip) { zip.StartAnew(); };
    const struct {
        const char* what;
        TStep second;
        // The entries after owner 2's change when the save it needs works.
        std::vector<std::u16string> after;
    } cases[] = {
        {"a write", write, {u"old", u"a", u"b"}},
        {"a delete", remove, {u"a"}},
        {"a start anew", anew, {}},
    };
    for (const auto& c : cases) {
        for (const bool touched : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (touched ? ", the file touched" : ""));
            TZipFile file(AllBytes(*ZipWith({{u"old", BytesOf("old")}})));
            const TBytes before = file.Bytes();
            TSmartPointer<TStream> stream =
                MakeSmart<TFileStream>(Utf8ToUtf16(file.Path()), TFileMode::fmOpenReadWrite);
            auto zip = TZipStreamArchive::Open(stream, {});
            {
                const TChangeOwnerScope scope(1);
                zip->ReplaceEntry(u"a", true, BytesOf("1a"));
            }
            EXPECT_TRUE(zip->HoldsChangesOf(1));
            if (!touched) {
                const TChangeOwnerScope scope(2);
                c.second(*zip);
                EXPECT_FALSE(zip->HoldsChangesOf(1));
                EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(MakeSmart<TMemoryStream>(file.Bytes()))),
                          (std::vector<std::u16string>{u"old", u"a"}));
                EXPECT_EQ(Names(zip->Items()), c.after);
                zip->Save();
                EXPECT_FALSE(zip->HasChanges());
                continue;
            }
            // Another program touches the file: no save is made from now on.
            ASSERT_EQ(::utimensat(AT_FDCWD, file.Path().c_str(), nullptr, 0), 0);
            {
                const TChangeOwnerScope scope(2);
                try {
                    c.second(*zip);
                    ADD_FAILURE() << "the change of another owner was not refused";
                } catch (const EZipFileChanged& e) {
                    EXPECT_EQ(Utf16ToUtf8(e.Message())
                                  .rfind("The zip file \"" + file.Path() +
                                             "\" holds changes of another script context that "
                                             "could not be saved: The zip file ",
                                         0),
                              0u)
                        << Utf16ToUtf8(e.Message());
                }
                // A route of owner 2 is refused alike, and drops nothing.
                EXPECT_THROW(zip->Save(), EZipFileChanged);
            }
            EXPECT_TRUE(zip->HoldsChangesOf(1));
            EXPECT_EQ(Names(zip->Items()), (std::vector<std::u16string>{u"old", u"a"}));
            EXPECT_EQ(Content(*zip, u"a"), BytesOf("1a"));
            {
                const TChangeOwnerScope scope(1);
                EXPECT_THROW(zip->Save(), EZipFileChanged);
            }
            EXPECT_FALSE(zip->HasChanges());
            EXPECT_EQ(Names(zip->Items()), std::vector<std::u16string>{u"old"});
            EXPECT_EQ(file.Bytes(), before);
        }
    }
}

// A stream whose reads take a while once it is slowed down: a save that
// copies from it lasts long enough to log its progress.
class TSlowStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(120));
        return TMemoryStream::Read(buffer, count);
    }
    bool slow = false;
};

// A logger that answers the first progress line of a save with `answer`, as
// a host's logging callback that runs a script may.
class TAnsweringLogger : public TLogger {
public:
    void Print(std::u16string_view) override {}
    std::function<void()> answer;
    std::vector<std::u16string> lines;

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation&) override
    {
        lines.emplace_back(text);
        if (!answer || text.find(u" MiB") == std::u16string_view::npos) return;
        const std::function<void()> once = std::move(answer);
        answer = {};
        once();
    }
};

// While a save logs its progress, the logger lets go of the last reference
// to the zip and tries to use the zip again: the use is refused ("is being
// saved"), the save ends as if nothing happened, and the zip goes after it.
TEST(ZipStreamArchive, AZipLivesUntilItsSaveHasEnded)
{
    TBytes random(12 << 20);
    std::uint32_t seed = 11;
    for (auto& byte : random) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    auto stream = MakeSmart<TSlowStream>(AllBytes(*ZipWith({{u"big", random}})));
    TSmartPointer<TStream> held(stream);
    auto logger = MakeSmart<TAnsweringLogger>();
    std::shared_ptr<TZipStreamArchive> zip = TZipStreamArchive::Open(held, TLoggerPtr(logger));
    std::weak_ptr<TZipStreamArchive> watch = zip;
    std::u16string refused;
    logger->answer = [&] {
        stream->slow = false;
        try {
            zip->Save();
        } catch (const EArchiveException& e) {
            refused = e.Message();
        }
        zip.reset();
    };
    stream->slow = true;
    // Saved at once: the zip is no host file.
    TZipStreamArchive* raw = zip.get();
    raw->AddFromBytes(u"new", BytesOf("new"));
    EXPECT_EQ(refused, u"The zip file \"\" is being saved: it cannot be used until the save has ended");
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(logger->lines.back(), u"saving zip \"\": done");
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(MakeSmart<TMemoryStream>(stream->Bytes()))),
              (std::vector<std::u16string>{u"big", u"new"}));
}

// A save that fails half-way (an entry to copy has no local header) leaves
// the file as it was and no temporary file; a zip opened for reading is not
// replaced.
TEST(ZipStreamArchive, AFailedSaveOverAHostFileLeavesItAndNoTemporaryFile)
{
    TBytes damaged = AllBytes(*ZipWith({{u"a", BytesOf("1")}, {u"b", BytesOf("2")}}));
    const TBytes second = {'P', 'K', 3, 4, 10};
    const auto at = std::search(damaged.begin() + 1, damaged.end(), second.begin(), second.begin() + 4);
    ASSERT_NE(at, damaged.end());
    at[3] = 5;
    const TBytes good = AllBytes(*ZipWith({{u"a", BytesOf("1")}}));
    const struct {
        const char* what;
        TBytes bytes;
        TFileMode mode;
        const char* raises;
    } cases[] = {
        {"damaged", damaged, TFileMode::fmOpenReadWrite,
         "The zip cannot be saved: \"b\" has no local header where its record says"},
        {"opened for reading", good, TFileMode::fmOpenRead, "Stream write error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TZipFile file(c.bytes);
        TSmartPointer<TStream> zip = MakeSmart<TFileStream>(Utf8ToUtf16(file.Path()), c.mode);
        TZipStreamArchive archive(zip);
        archive.Load();
        archive.DeleteName(u"a");
        try {
            archive.AddFromBytes(u"a", BytesOf("new"));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.raises);
        }
        EXPECT_EQ(file.Bytes(), c.bytes);
        EXPECT_EQ(file.Files(), std::vector<std::string>{"z.zip"});
        EXPECT_EQ(Names(archive.Items())[0], u"a");
    }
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

// ---- adds ----

// Entries that take each path of an add: deflated, stored because deflating
// does not pay, empty, a directory, a name outside ASCII, one that only
// deflating at the maximum level makes smaller.
std::vector<std::pair<std::u16string, TBytes>> MixedEntries()
{
    TBytes random(70000);
    std::uint32_t seed = 99;
    for (auto& b : random)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    TBytes text;
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string line = "line " + std::to_string(i % 977) + " of the text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return {{u"text.txt", text},
            {u"noise.bin", random},
            {u"empty", {}},
            {u"dir/", {}},
            {u"\u00e4\u00df.txt", BytesOf("umlaut")},
            {u"x", BytesOf("x")},
            {u"fw/second.txt", BytesOf("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")}};
}

// The same entries written by libzip itself: a new entry deflated at level 9
// when that is smaller, else stored.
TBytes LibzipZip(const std::vector<std::pair<std::u16string, TBytes>>& entries)
{
    // Named after the test, as tests that run at once share the folder.
    const std::string path = ::testing::TempDir() + "/libzip_reference_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip";
    std::remove(path.c_str());
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(z, Utf16ToUtf8(name).c_str(), source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0);
        const bool deflate = name == u"text.txt" || name == u"fw/second.txt";
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? 9 : 0);
        EXPECT_EQ(zip_close(z), 0);
        z = zip_open(path.c_str(), 0, &error);
        EXPECT_NE(z, nullptr);
    }
    zip_discard(z);
    TFileStream file(Utf8ToUtf16(path), TFileMode::fmOpenRead);
    return file.ReadAll();
}

// The zip with the DOS time and date of every entry set to zero, in its
// local and its central header, so that zips written in different seconds
// compare.
TBytes WithoutTimes(TBytes zip)
{
    auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(zip[at] | zip[at + 1] << 8); };
    auto get32 = [&](std::size_t at) { return get16(at) | get16(at + 2) << 16; };
    for (std::size_t at = 0; at + 4 <= zip.size();) {
        const std::size_t signature = get32(at);
        if (signature == 0x04034b50) {
            std::fill_n(zip.begin() + static_cast<std::ptrdiff_t>(at + 10), 4, 0);
            at += 30 + get16(at + 26) + get16(at + 28) + get32(at + 18);
        } else if (signature == 0x02014b50) {
            std::fill_n(zip.begin() + static_cast<std::ptrdiff_t>(at + 12), 4, 0);
            at += 46 + get16(at + 28) + get16(at + 30) + get16(at + 32);
        } else {
            break;
        }
    }
    return zip;
}

TEST(ZipStreamArchive, AddsWriteTheZipLibzipWrites)
{
    const auto entries = MixedEntries();
    const TBytes ours = AllBytes(*ZipWith(entries));
    EXPECT_EQ(WithoutTimes(ours), WithoutTimes(LibzipZip(entries)));
    // And libzip reads each entry back with its method.
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>(ours);
    TZipStreamArchive archive(zip);
    archive.Load();
    ASSERT_EQ(archive.Count(), static_cast<std::int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(Utf16ToUtf8(entries[i].first));
        EXPECT_EQ(archive.Item(static_cast<std::int32_t>(i)).Name, entries[i].first);
        EXPECT_EQ(ReadItem(zip, entries[i].first), entries[i].second);
    }
}

TEST(ZipStreamArchive, AddsAndReplacesMixOverAZipThatLibzipWrote)
{
    // A zip whose entries came from libzip, added to; an entry replaced,
    // then more added.
    const auto entries = MixedEntries();
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>(LibzipZip({entries[0], entries[1]}));
    TZipStreamArchive archive(zip);
    archive.Load();
    archive.AddFromBytes(entries[2].first, entries[2].second);
    EXPECT_EQ(archive.Count(), 3);
    TMemoryStream first;
    archive.ExtractToStream(u"text.txt", first);
    EXPECT_EQ(first.Bytes(), entries[0].second);
    archive.DeleteName(u"TEXT.TXT");
    archive.AddFromBytes(u"text.txt", BytesOf("short"));
    for (std::size_t i = 3; i < entries.size(); ++i)
        archive.AddFromBytes(entries[i].first, entries[i].second);
    std::vector<std::u16string> want{u"noise.bin", u"empty", u"text.txt"};
    for (std::size_t i = 3; i < entries.size(); ++i)
        want.push_back(entries[i].first);
    EXPECT_EQ(Names(archive.Items()), want);
    zip->SetPosition(0);
    EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(zip)), want);
    EXPECT_EQ(ReadItem(zip, u"text.txt"), BytesOf("short"));
    EXPECT_EQ(ReadItem(zip, u"noise.bin"), entries[1].second);
    for (std::size_t i = 3; i < entries.size(); ++i)
        EXPECT_EQ(ReadItem(zip, entries[i].first), entries[i].second);
}

// Takes writes until `budget` bytes have gone in all; the call that goes
// beyond writes its part up to there, and the next call writes nothing (a
// full disk). Afterwards it takes everything again (the way back).
class TFullDiskStream : public TMemoryStream {
public:
    TFullDiskStream(TBytes bytes, std::int64_t budget) : TMemoryStream(std::move(bytes)), m_budget(budget) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        if (m_state == TState::full) {
            m_state = TState::freed;
            return 0;
        }
        if (m_state == TState::freed) return TMemoryStream::Write(buffer, count);
        const std::int64_t n = std::min(count, m_budget);
        m_budget -= n;
        if (n < count) m_state = TState::full;
        if (n == 0) {
            m_state = TState::freed;
            return 0;
        }
        return TMemoryStream::Write(buffer, n);
    }

private:
    enum class TState { counting, full, freed };
    std::int64_t m_budget;
    TState m_state = TState::counting;
};

TEST(ZipStreamArchive, FailedAddLeavesTheZipAsItWas)
{
    const auto entries = MixedEntries();
    const TBytes original = AllBytes(*ZipWith({entries[1], entries[4]}));
    // What an add writes: the local header, the data, the header again, then
    // the directory of three records and the end record.
    const auto writes = [&](const std::u16string& name, const TBytes& bytes) {
        TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>(original);
        TZipStreamArchive archive(zip);
        archive.Load();
        archive.AddFromBytes(name, bytes);
        const std::int64_t header = 30 + static_cast<std::int64_t>(Utf16ToUtf8(name).size());
        const std::int64_t data = archive.Item(2).CompressedSize;
        return std::array<std::int64_t, 3>{header, data, zip->Size() - static_cast<std::int64_t>(original.size())};
    };
    const TBytes& text = entries[0].second;
    const TBytes& noise = entries[1].second;
    const auto [textHeader, textData, textGrowth] = writes(u"text.txt", text);
    const auto [noiseHeader, noiseData, noiseGrowth] = writes(u"noise2.bin", noise);
    ASSERT_LT(textData, static_cast<std::int64_t>(text.size()) / 4);
    ASSERT_EQ(noiseData, static_cast<std::int64_t>(noise.size()));
    const std::int64_t textDirectory = textHeader + textData + textHeader;
    // The old directory and end record are written again after the new data.
    const std::size_t end = original.size() - 22;
    const std::int64_t oldDirectory = 22 + (original[end + 12] | original[end + 13] << 8);
    const std::int64_t textAll = textHeader + textGrowth + oldDirectory;
    const struct {
        const char* what;
        std::u16string name;
        std::int64_t budget;
    } cases[] = {
        {"nothing written", u"text.txt", 0},
        {"in the header", u"text.txt", 10},
        {"in the deflated data", u"text.txt", textHeader + textData / 2},
        {"in the stored data", u"noise2.bin", noiseHeader + noiseData / 2},
        {"in the directory", u"text.txt", textDirectory + 20},
        {"in the end record", u"text.txt", textAll - 5},
    };
    (void)noiseGrowth;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TBytes& bytes = c.name == u"noise2.bin" ? noise : text;
        TSmartPointer<TStream> zip = MakeSmart<TFullDiskStream>(original, c.budget);
        TZipStreamArchive archive(zip);
        archive.Load();
        EXPECT_THROW(archive.AddFromBytes(c.name, bytes), EWriteError);
        EXPECT_EQ(AllBytes(*zip), original);
        EXPECT_EQ(Names(archive.Items()), (std::vector<std::u16string>{u"noise.bin", u"\u00e4\u00df.txt"}));
        // The archive goes on: it reads and adds as before.
        TMemoryStream read;
        archive.ExtractToStream(u"noise.bin", read);
        EXPECT_EQ(read.Bytes(), noise);
        archive.AddFromBytes(c.name, bytes);
        EXPECT_EQ(ReadItem(zip, c.name), bytes);
        EXPECT_EQ(ReadItem(zip, u"\u00e4\u00df.txt"), entries[4].second);
    }
}

// ---- failed saves ----

TEST(ZipStream, FailedSaveRaisesOnFlushAndLeavesTheStream)
{
    const TBytes original = AllBytes(*ZipWith({{u"a.txt", BytesOf("old")}}));
    TSmartPointer<TStream> zip = MakeSmart<TReadOnlyStream>(original);
    {
        TZipStream item(OwnZip(zip), omReadWrite, u"a.txt");
        item.WriteBuffer(BytesOf("new"));
        EXPECT_THROW(item.FlushToDisk(), EWriteError);
        EXPECT_FALSE(item.FlushPerformed());
    }
    EXPECT_EQ(AllBytes(*zip), original);
    EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf("old"));
}

// An item of another archive (a zip inside a zip) whose write-back fails on
// demand.
class TRefusingItem : public THeldItemStream {
public:
    explicit TRefusingItem(const TBytes& bytes) : THeldItemStream(u"The item \"inner.zip\"")
    {
        WriteBuffer(bytes);
        SetPosition(0);
    }
    void FlushToDisk() override
    {
        if (refuse) throw EWriteError(u"Cannot write the outer zip");
        m_flushPerformed = true;
    }
    bool refuse = false;
};

// A zip whose new content cannot be written back into the item it lives in
// leaves the item as it was, byte for byte, and a later save writes it.
TEST(ZipStream, AZipInAnItemThatRefusesTheWriteBackKeepsTheOldZip)
{
    const TBytes original = AllBytes(*ZipWith({{u"a.txt", BytesOf("old")}}));
    auto item = MakeSmart<TRefusingItem>(original);
    item->refuse = true;
    const auto zip = OwnZip(item);
    EXPECT_THROW(zip->AddFromBytes(u"b.txt", BytesOf("bee")), EWriteError);
    EXPECT_EQ(item->Bytes(), original);
    EXPECT_FALSE(item->FlushPerformed());
    item->refuse = false;
    zip->AddFromBytes(u"c.txt", BytesOf("sea"));
    EXPECT_TRUE(item->FlushPerformed());
    EXPECT_EQ(ReadItem(item, u"a.txt"), BytesOf("old"));
    EXPECT_EQ(ReadItem(item, u"c.txt"), BytesOf("sea"));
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
        TZipStream item(OwnZip(zip), omCreate, u"a");
        item.WriteBuffer(BytesOf("1"));
        item.FlushToDisk();
        EXPECT_TRUE(item.FlushPerformed());
        // Replace the zip behind the stream's back: a second write-back
        // would bring "a" back.
        zip->SetSize(0);
    }
    EXPECT_EQ(zip->Size(), 0);
}

// The release writes nothing back: what was written since the last flush,
// or since the opening, is given up, and the zip keeps the item as it was.
TEST(ZipStream, TheReleaseWritesNothingBack)
{
    const struct {
        const char* what;
        std::uint8_t mode;
        bool flushFirst;
        const char* stored;
    } cases[] = {
        {"write, never flushed", omWrite, false, "old"},
        {"read and write, never flushed", omReadWrite, false, "old"},
        {"create, never flushed", omCreate, false, "old"},
        {"create, written after a flush", omCreate, true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSmartPointer<TStream> zip = ZipWith({{u"a", BytesOf("old")}});
        const TBytes before = AllBytes(*zip);
        zip->SetPosition(0);
        {
            TZipStream item(OwnZip(zip), c.mode, u"a");
            item.SetSize(0);
            item.WriteBuffer(BytesOf("1"));
            if (c.flushFirst) item.FlushToDisk();
            item.WriteBuffer(BytesOf("2"));
            EXPECT_FALSE(item.FlushPerformed());
        }
        if (!c.flushFirst) {
            EXPECT_EQ(AllBytes(*zip), before);
        }
        EXPECT_EQ(ReadItem(zip, u"a"), BytesOf(c.stored));
    }
}

// Until the write-back the zip keeps the item that an opening in mode
// create will replace: its saves meanwhile keep it, a Discard leaves it, and
// the write-back replaces the entry the name finds then (exact, else loose),
// under that entry's name.
TEST(ZipStream, CreateLeavesTheOldItemUntilTheWriteBack)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::u16string, TBytes>> entries;
        bool flush;
        std::vector<std::u16string> names; // after the release
    } cases[] = {
        // clang-format off
        {"written back", {{u"sig.bin", BytesOf("old")}, {u"b", BytesOf("b")}}, true, {u"b", u"c", u"sig.bin"}},
        {"written back over a loose match", {{u"SIG.BIN", BytesOf("old")}, {u"b", BytesOf("b")}}, true, {u"b", u"c", u"SIG.BIN"}},
        {"given up", {{u"sig.bin", BytesOf("old")}, {u"b", BytesOf("b")}}, false, {u"sig.bin", u"b", u"c"}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TZipFile file(AllBytes(*ZipWith(c.entries)));
        TSmartPointer<TStream> stream = MakeSmart<TFileStream>(Utf8ToUtf16(file.Path()), TFileMode::fmOpenReadWrite);
        auto zip = TZipStreamArchive::Open(stream, {});
        {
            TZipStream item(zip, omCreate, u"sig.bin");
            EXPECT_EQ(item.Size(), 0);
            item.WriteBuffer(BytesOf("new"));
            EXPECT_FALSE(zip->HasChanges());
            // Another change, saved while the item is open.
            zip->AddFromBytes(u"c", BytesOf("c"));
            zip->Save();
            EXPECT_EQ(ReadItem(MakeSmart<TMemoryStream>(file.Bytes()), c.entries[0].first), BytesOf("old"));
            if (c.flush) {
                item.FlushToDisk();
            } else {
                item.Discard();
            }
        }
        zip->Save();
        const TSmartPointer<TStream> saved = MakeSmart<TMemoryStream>(file.Bytes());
        EXPECT_EQ(Names(TZipStream::GetZipArchiveContents(saved)), c.names);
        EXPECT_EQ(ReadItem(saved, u"sig.bin"), BytesOf(c.flush ? "new" : "old"));
    }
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
            FlushWriteBack(*item);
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

// The listing is the zip as it is now: an item written back shows at once,
// with its size, and without a Reload.
TEST(ZipArchive, TheListingIsLive)
{
    TSmartPointer<TStream> zip = MakeSmart<TMemoryStream>();
    TZipArchive archive(MakeSmart<TSilentLogger>(), true, zip);
    {
        auto item = archive.OpenItem(u"a", omCreate);
        item->WriteBuffer(BytesOf("abc"));
        FlushWriteBack(*item);
    }
    ASSERT_EQ(archive.GetItemCount(), 1);
    EXPECT_EQ(archive.ItemsRead(0).Name, u"a");
    EXPECT_EQ(archive.ItemsRead(u"A").Size, 3);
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
        FlushWriteBack(*item);
    }
    archive.Reload();
    ASSERT_EQ(archive.GetItemCount(), 2);
    // Under the name of the entry it replaces.
    EXPECT_EQ(archive.ItemsRead(1).Name, u"a.txt");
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
    FlushWriteBack(*item);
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
    const char* after; // the source after the flush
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
            buffered.FlushToDisk();
        }
        EXPECT_EQ(AllBytes(*source), BytesOf(c.after));
    }
}

TEST(BufferedStream, FailedWriteBackRaisesOnFlush)
{
    TSmartPointer<TStream> source = MakeSmart<TReadOnlyStream>(BytesOf("abc"));
    TBufferedStream buffered(source, omCreate);
    buffered.WriteBuffer(BytesOf("x"));
    EXPECT_THROW(buffered.FlushToDisk(), EWriteError);
    EXPECT_FALSE(buffered.FlushPerformed());
}

// The release writes nothing back into the source (a crypt stream over a
// zip item), in every mode that writes.
TEST(BufferedStream, TheReleaseWritesNothingBack)
{
    for (const std::uint8_t mode : {omWrite, omReadWrite, omCreate}) {
        SCOPED_TRACE(mode);
        TSmartPointer<TStream> source = MakeSmart<TMemoryStream>(BytesOf("abc"));
        {
            TBufferedStream buffered(source, mode);
            buffered.WriteBuffer(BytesOf("x"));
        }
        EXPECT_EQ(AllBytes(*source), BytesOf("abc"));
    }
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
        buffered.FlushToDisk();
    }
    EXPECT_EQ(source.Bytes(), BytesOf("abcd"));
}

// WriteAllBytes hands a whole content to an item stream: an empty one takes
// the vector over, one with content writes at its position; either way the
// change is written back, also after an earlier flush.
TEST(ItemStreams, WriteAllBytesIsAWriteBackChange)
{
    const struct {
        const char* what;
        const char* before; // content at opening, position at its end
        bool flushFirst;
        const char* after;
    } cases[] = {
        {"empty", "", false, "whole"},
        {"empty, flushed before", "", true, "whole"},
        {"with content", "ab", false, "abwhole"},
        {"with content, flushed before", "ab", true, "abwhole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSmartPointer<TStream> source = MakeSmart<TMemoryStream>(BytesOf(c.before));
        TSmartPointer<TStream> zip = ZipWith({{u"a", BytesOf(c.before)}});
        zip->SetPosition(0);
        {
            TBufferedStream buffered(source, omReadWrite);
            TZipStream item(OwnZip(zip), omReadWrite, u"a");
            for (TStream* stream : {static_cast<TStream*>(&buffered), static_cast<TStream*>(&item)}) {
                stream->Seek(0, TSeekOrigin::soEnd);
                if (c.flushFirst) FlushWriteBack(*stream);
                TBytes bytes = BytesOf("whole");
                WriteAllBytes(*stream, std::move(bytes));
                EXPECT_EQ(stream->Position(), stream->Size());
            }
            EXPECT_FALSE(buffered.FlushPerformed());
            EXPECT_FALSE(item.FlushPerformed());
            FlushWriteBack(buffered);
            FlushWriteBack(item);
        }
        EXPECT_EQ(AllBytes(*source), BytesOf(c.after));
        EXPECT_EQ(ReadItem(zip, u"a"), BytesOf(c.after));
    }
}

// A stream let go where no command can fail is flushed, and a failure
// becomes one ERROR line that names the item and the cause.
TEST(ItemStreams, AWriteBackThatNoCommandReportsIsLogged)
{
    const struct {
        const char* what;
        bool zipTakesWrites;
        std::vector<std::u16string> logged;
        const char* stored;
    } cases[] = {
        // clang-format off
        {"written back", true, {}, "new"},
        {"refused", false, {u"ERROR: writing back \"z://a.txt\" failed: Stream write error"}, "old"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TBytes original = AllBytes(*ZipWith({{u"a.txt", BytesOf("old")}}));
        TSmartPointer<TStream> zip = c.zipTakesWrites ? TSmartPointer<TStream>(MakeSmart<TMemoryStream>(original))
                                                      : TSmartPointer<TStream>(MakeSmart<TReadOnlyStream>(original));
        auto capture = MakeSmart<TCaptureLogger>();
        {
            TZipStream item(OwnZip(zip), omReadWrite, u"a.txt");
            item.SetSize(0);
            item.WriteBuffer(BytesOf("new"));
            FlushWriteBackLogged(item, u"\"z://a.txt\"", capture.Get());
        }
        EXPECT_EQ(capture->Lines(), c.logged);
        EXPECT_EQ(ReadItem(zip, u"a.txt"), BytesOf(c.stored));
    }
}

// ---- the bound of an item held in memory ----

// Says it holds one byte more than an item held in memory may, and holds
// nothing: reading it fails the test.
class TPastTheBoundSource : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override
    {
        ADD_FAILURE() << "a source past the bound was read";
        return 0;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    std::int64_t GetSize() override { return kMaxHeldItemSize + 1; }
};

std::u16string Refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EArchiveException& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

TEST(HeldItems, NoHeldItemGrowsPastTheBound)
{
    const std::u16string past = u" of 268435457 bytes passes the bound of 268435456 bytes for an item held in memory";
    TZipStream zipItem(OwnZip(ZipWith({{u"a.bin", BytesOf("abc")}})), omCreate, u"a.bin");
    TBufferedStream buffered(MakeSmart<TMemoryStream>(), omCreate, u"The encrypted item \"b.bin\"");
    TBufferedStream unnamed(MakeSmart<TMemoryStream>(), omCreate);
    const std::pair<TMemoryStream*, std::u16string> streams[] = {
        {&zipItem, u"The zip item \"a.bin\""},
        {&buffered, u"The encrypted item \"b.bin\""},
        {&unnamed, u"The buffered item"},
    };
    for (const auto& entry : streams) {
        TMemoryStream* const stream = entry.first;
        const std::u16string& item = entry.second;
        SCOPED_TRACE(Utf16ToUtf8(item));
        // One byte written at the bound, and a size past it, are refused
        // before the memory is taken.
        stream->SetPosition(kMaxHeldItemSize);
        EXPECT_EQ(Refusal([&] { stream->WriteBuffer(BytesOf("x")); }), item + past);
        EXPECT_EQ(Refusal([&] { stream->SetSize(kMaxHeldItemSize + 1); }), item + past);
        EXPECT_EQ(stream->Bytes().size(), 0u);
        // Below the bound the stream takes bytes as before.
        stream->SetPosition(0);
        stream->WriteBuffer(BytesOf("abc"));
        EXPECT_EQ(stream->Bytes(), BytesOf("abc"));
    }
}

TEST(HeldItems, AWholeContentPastTheBoundIsNotTakenOver)
{
    TZipStream zipItem(OwnZip(ZipWith({})), omCreate, u"a.bin");
    TBufferedStream buffered(MakeSmart<TMemoryStream>(), omCreate, u"The encrypted item \"b.bin\"");
    // One vector of one byte past the bound, offered to both empty streams:
    // each refuses it and leaves it with the caller.
    TBytes bytes(static_cast<std::size_t>(kMaxHeldItemSize + 1));
    const std::pair<TMemoryStream*, std::u16string> streams[] = {
        {&zipItem, u"The zip item \"a.bin\""},
        {&buffered, u"The encrypted item \"b.bin\""},
    };
    for (const auto& [stream, item] : streams) {
        SCOPED_TRACE(Utf16ToUtf8(item));
        EXPECT_EQ(Refusal([&, stream = stream] { WriteAllBytes(*stream, std::move(bytes)); }),
                  item + u" of 268435457 bytes passes the bound of 268435456 bytes for an item held in memory");
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(kMaxHeldItemSize + 1));
        EXPECT_EQ(stream->Size(), 0);
    }
}

TEST(HeldItems, ASourcePastTheBoundIsRefusedBeforeItIsRead)
{
    const auto source = MakeSmart<TPastTheBoundSource>();
    for (const std::uint8_t mode : {omRead, omReadWrite}) {
        EXPECT_EQ(Refusal([&] { TBufferedStream(source, mode, u"The encrypted item \"c.bin\""); }),
                  u"The encrypted item \"c.bin\" of 268435457 bytes passes the bound of 268435456 bytes for an item "
                  u"held in memory");
    }
    // Write and create do not read the source.
    EXPECT_NO_THROW(TBufferedStream(source, omCreate));
}

} // namespace
} // namespace kestrun
