/*
 * Runs TFileSystemArchive against real files in a fresh temporary tree and compares its answers
 * with what std::filesystem and plain streams see on disk. The fixture builds the tree and moves
 * the process into the folder above the archive's root, so a relative name resolved against the
 * wrong folder meets a different file or none. Tests reach files by name, by list index and, in
 * two cases, through a TArchiveManager, and they compare exact error texts. The archive's list is
 * a snapshot, so the order of disk changes, first use of the list and Reload matters in every test
 * that looks entries up.
 */
#include "archive/ArchiveManager.h"
#include "archive/FileSystemArchive.h"
#include "archive/WriteBackStream.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace kestrun;
namespace fs = std::filesystem;

namespace {
// Catches just E and types derived from it; another exception leaves the helper and fails the
// test. The template argument therefore checks the type and the returned text the message. When f
// raises nothing, the marker text comes back and the comparison fails showing it.
template <class E>
std::u16string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return u"<nothing raised>";
}

std::u16string U(const fs::path& p)
{
    return Utf8ToUtf16(p.string());
}

void WriteFile(const fs::path& path, const std::string& content)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the content is on disk before the next line of a test runs.
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of its own:  a.txt ("hello"), x ("1"), victim.txt, sub/ with
// c.txt and victim.txt. The process works in the folder above `root`, so a
// name taken against the working folder would hit a different file.
class FileSystemArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string. The pointer it returns leads into that string and is copied into `top` before
        // the string goes away.
        std::string pattern = (fs::temp_directory_path() / "kestrun_fsarchive_XXXXXX").string();
        const char* base = ::mkdtemp(pattern.data());
        ASSERT_NE(base, nullptr);
        top = base;
        root = top / "root";
        fs::create_directories(root / "sub");
        WriteFile(root / "a.txt", "hello");
        WriteFile(root / "x", "1");
        WriteFile(root / "victim.txt", "root");
        WriteFile(root / "sub" / "c.txt", "see");
        WriteFile(root / "sub" / "victim.txt", "sub");
        // The three victim.txt files differ in length (root 4, sub 3, working folder 14), so a
        // size alone tells which one was hit.
        WriteFile(top / "victim.txt", "working folder");
        // An empty sub/ beside root/ catches a folder check that looks in the working folder:
        // root/sub has no sub/ of its own.
        fs::create_directories(top / "sub");
        savedCwd = fs::current_path();
        fs::current_path(top);
        archive = std::make_unique<TFileSystemArchive>(MakeSmart<TSilentLogger>(), U(root));
    }
    void TearDown() override
    {
        archive.reset();
        // Leaves the tree before it is removed; otherwise the process would stay in a folder that
        // no longer exists.
        fs::current_path(savedCwd);
        fs::remove_all(top);
    }

    // Searches the archive's list, not the disk, and so triggers the first listing if none has
    // happened. A missing name gives -1, which ItemsRead refuses as out of bounds. An index holds
    // only until the list is read again.
    std::int32_t IndexOf(const std::u16string& name)
    {
        for (std::int32_t i = 0; i < archive->GetItemCount(); ++i)
            if (archive->ItemsRead(i).Name == name) return i;
        return -1;
    }

    fs::path top, root, savedCwd;
    std::unique_ptr<TFileSystemArchive> archive;
};
} // namespace

TEST_F(FileSystemArchiveTest, ListsTheCurrentFolder)
{
    std::vector<std::u16string> names;
    for (std::int32_t i = 0; i < archive->GetItemCount(); ++i)
        names.push_back(archive->ItemsRead(i).Name);
    // Directory order is not fixed, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a.txt", u"sub", u"victim.txt", u"x"}));
    const TArchiveItem a = archive->ItemsRead(IndexOf(u"a.txt"));
    EXPECT_EQ(a.Size, 5);
    EXPECT_EQ(a.FileType, TFileType::ftFile);
    EXPECT_EQ(archive->ItemsRead(IndexOf(u"sub")).FileType, TFileType::ftDirectory);
    EXPECT_EQ(archive->ItemsRead(IndexOf(u"..")).FileType, TFileType::ftDirectory);
    // The list holds the four entries of root plus "." and "..", so the count 6 is the first index
    // past the end.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->ItemsRead(archive->GetItemCount()); }),
              u"index out of bounds: 6");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->ItemsRead(-1); }), u"index out of bounds: -1");
    EXPECT_EQ(archive->GetCurrentDirectory(), U(root));
    EXPECT_EQ(archive->RootDirectory(), U(root));

    // the list follows the disk only on Reload
    WriteFile(root / "new.txt", "");
    // The listing happened above, before new.txt was written, so the name is not found until
    // Reload.
    EXPECT_EQ(IndexOf(u"new.txt"), -1);
    archive->Reload();
    EXPECT_GE(IndexOf(u"new.txt"), 0);

    // Changing to a folder that does not exist raises nothing; the list is just empty, without
    // even "." and "..".
    archive->SetCurrentDirectory(U(root / "missing"));
    EXPECT_EQ(archive->GetItemCount(), 0);
}

TEST_F(FileSystemArchiveTest, ListsAtTheFirstUseOfTheList)
{
    // Made before the file was written, listed after.
    WriteFile(root / "before.txt", "");
    // This lookup is the first use of the list, so it finds a file written after the constructor
    // ran. It also fixes the list, which is why after.txt below stays unseen.
    EXPECT_GE(IndexOf(u"before.txt"), 0);
    WriteFile(root / "after.txt", "");
    EXPECT_EQ(IndexOf(u"after.txt"), -1);
}

TEST_F(FileSystemArchiveTest, OpensByNameInEveryMode)
{
    EXPECT_EQ(archive->OpenItem(u"a.txt", 0)->ReadAll(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(archive->OpenItem(u"sub\\c.txt", 0)->Size(), 3);         // "\" works as "/"
    EXPECT_EQ(archive->OpenItem(U(root / "sub/c.txt"), 0)->Size(), 3); // absolute
    {
        // Mode 1 starts at position 0 and keeps the rest of the file: "J" over the "h" turns
        // "hello" into "Jello". The block ends the stream's life before the file is read back.
        auto w = archive->OpenItem(u"a.txt", 1);
        EXPECT_EQ(w->Position(), 0);
        w->WriteBuffer("J", 1);
    }
    EXPECT_EQ(ReadFile(root / "a.txt"), "Jello");
    {
        auto rw = archive->OpenItem(u"a.txt", 2);
        // The end is position 5, so the one byte written there makes the file longer instead of
        // overwriting it.
        rw->Seek(0, TSeekOrigin::soEnd);
        rw->WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadFile(root / "a.txt"), "Jello!");
    {
        auto c = archive->OpenItem(u"a.txt", 3); // empties
        EXPECT_EQ(c->Size(), 0);
        archive->OpenItem(u"created.bin", 3)->WriteBuffer("ab", 2);
    }
    EXPECT_EQ(ReadFile(root / "a.txt"), "");
    EXPECT_EQ(ReadFile(root / "created.bin"), "ab");
    // The relative name must have been created under root, not in the working folder.
    EXPECT_FALSE(fs::exists(top / "created.bin"));
}

// An item written whole takes its bytes at the flush: until then, and when
// the stream goes without one or is dropped, the old file stays whole.
TEST_F(FileSystemArchiveTest, CreateItemReplacesTheFileAtTheFlushOnly)
{
    // Names on disk now, read past the archive's snapshot. Comparing them with `before` also
    // exposes a temporary file left beside its target.
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = files();
    {
        TSmartPointer<TStream> stream = archive->CreateItem(u"a.txt");
        stream->WriteBuffer("new", 3);
        // The bytes written so far are not in a.txt yet; they arrive with the flush below.
        EXPECT_EQ(ReadFile(root / "a.txt"), "hello");
        FlushWriteBack(*stream);
        EXPECT_EQ(ReadFile(root / "a.txt"), "new");
        FlushWriteBack(*stream); // a second flush changes nothing
    }
    EXPECT_EQ(ReadFile(root / "a.txt"), "new");
    {
        // This stream ends without a flush, so its bytes must never reach a.txt.
        TSmartPointer<TStream> stream = archive->CreateItem(u"a.txt");
        stream->WriteBuffer("let go", 6);
    }
    TSmartPointer<TStream> dropped = archive->CreateItem(u"sub/../a.txt");
    dropped->WriteBuffer("dropped", 7);
    DropHalfWrittenItem(*archive, u"sub/../a.txt", dropped);
    TSmartPointer<TStream> fresh = archive->CreateItem(u"fresh.txt");
    fresh->WriteBuffer("x", 1);
    DropHalfWrittenItem(*archive, u"fresh.txt", fresh);
    EXPECT_EQ(ReadFile(root / "a.txt"), "new");
    // `dropped` and `fresh` are still in scope here, so the clean-up has to come from
    // DropHalfWrittenItem, not from the end of the block. fresh.txt must not exist at all.
    EXPECT_EQ(files(), before);
    EXPECT_EQ(MessageOf<Exception>([&] { archive->CreateItem(u"a"); }), u"p_name is unknown: \"a\"");
}

// The one check of commands that read one item and write another.
TEST_F(FileSystemArchiveTest, ASourceIsNoDestinationUnderAnyOfItsNames)
{
    // A link has a name and path of its own, so comparing resolved path texts would not be enough
    // to recognise the source.
    fs::create_symlink(root / "a.txt", root / "link.txt");
    TArchiveManager manager(MakeSmart<TSilentLogger>());
    manager.AddArchive(u"file", archive.get());
    manager.SetDefaultArchive(0);
    // Each spelling leads to root/a.txt: relative, through sub and back, with "\", with the
    // archive prefix, absolute and through the link. The error quotes the spelling as given, not
    // the resolved path.
    const std::u16string names[] = {u"a.txt",        u"./a.txt",        u"sub/../a.txt", u"sub\\..\\a.txt",
                                    u"file://a.txt", U(root / "a.txt"), u"link.txt"};
    for (const std::u16string& name : names) {
        EXPECT_EQ(MessageOf<EFCreateError>([&] { RefuseSourceAsDestination(manager, u"a.txt", name); }),
                  u"Cannot create file \"" + name + u"\". It is the source file")
            << Utf16ToUtf8(name);
    }
    // Other files, files that do not exist and names of no archive pass.
    for (const std::u16string name : {u"x", u"missing.txt", u"sub/a.txt", u"none://a.txt"})
        EXPECT_NO_THROW(RefuseSourceAsDestination(manager, u"a.txt", name)) << Utf16ToUtf8(name);
    manager.RemoveArchive(archive.get());
}

TEST_F(FileSystemArchiveTest, OpenFailures)
{
    EXPECT_EQ(MessageOf<Exception>([&] { archive->OpenItem(u"a", 0); }), u"p_name is unknown: \"a\"");
    EXPECT_EQ(MessageOf<Exception>([&] { archive->OpenItem(u"", 0); }), u"p_name is unknown: \"\"");
    EXPECT_EQ(MessageOf<Exception>([&] { archive->OpenItem(u"a.txt", 4); }), u"p_mode is unknown: 4");
    for (std::uint8_t mode : {0, 1, 2})
        EXPECT_THROW(archive->OpenItem(u"missing.txt", mode), EFOpenError);
    // Mode 3 creates a file but not its missing parent folder, and the failure is EFCreateError
    // where modes 0 to 2 raise EFOpenError.
    EXPECT_THROW(archive->OpenItem(u"nofolder/new.txt", 3), EFCreateError);
    const std::u16string message = MessageOf<EFOpenError>([&] { archive->OpenItem(u"missing.txt", 0); });
    EXPECT_NE(message.find(u"missing.txt"), std::u16string::npos);
}

TEST_F(FileSystemArchiveTest, OpensAndDeletesByIndex)
{
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->OpenItem(IndexOf(u"sub"), 0); }),
              u"Can not open a directory");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->OpenItem(IndexOf(u"."), 0); }), u"Can not open a directory");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->OpenItem(IndexOf(u".."), 0); }), u"Can not open a directory");
    // By index the name x opens, although OpenItem by name refuses names shorter than two
    // characters.
    EXPECT_EQ(archive->OpenItem(IndexOf(u"x"), 0)->Size(), 1); // a one-letter file listed
    EXPECT_EQ(MessageOf<Exception>([&] { archive->OpenItem(IndexOf(u"x"), 5); }), u"p_mode is unknown: 5");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->DeleteItem(IndexOf(u"sub")); }),
              u"Can not delete a directory");
    archive->DeleteItem(IndexOf(u"victim.txt"));
    EXPECT_FALSE(fs::exists(root / "victim.txt"));
    // The file of the same name in the working folder must survive.
    EXPECT_TRUE(fs::exists(top / "victim.txt"));
    // still listed until Reload; deleting it again is refused
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->DeleteItem(IndexOf(u"victim.txt")); }),
              u"Could not delete victim.txt");
}

TEST_F(FileSystemArchiveTest, NamesAreTakenInTheCurrentFolderNotTheWorkingFolder)
{
    archive->SetCurrentDirectory(U(root / "sub"));
    // Size 3 is the content "sub"; 4 would mean root's file and 14 the working folder's.
    EXPECT_EQ(archive->ItemsRead(u"victim.txt").Size, 3);
    EXPECT_FALSE(archive->DirectoryExists(u"sub")); // only the working folder has one
    archive->DeleteItem(u"victim.txt");
    EXPECT_FALSE(fs::exists(root / "sub" / "victim.txt"));
    EXPECT_TRUE(fs::exists(top / "victim.txt"));
    EXPECT_TRUE(fs::exists(root / "victim.txt"));
    // Files of this name still exist in root and in the working folder, so the refusal shows that
    // neither is used as a fallback.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->DeleteItem(u"victim.txt"); }),
              u"Could not delete victim.txt");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->DeleteItem(u"c.txt/"); }), u"Could not delete c.txt/");
}

TEST_F(FileSystemArchiveTest, ItemsReadByName)
{
    const TArchiveItem c = archive->ItemsRead(u"sub/c.txt");
    // The item carries the bare file name, without the "sub/" it was asked with.
    EXPECT_EQ(c.Name, u"c.txt");
    EXPECT_EQ(c.Size, 3);
    EXPECT_EQ(archive->ItemsRead(u"sub").FileType, TFileType::ftDirectory);
    // Both c.txt and victim.txt match and either may come first, so just the type is checked; the
    // next pattern matches one file and its name can be compared.
    EXPECT_EQ(archive->ItemsRead(u"sub/*.txt").FileType, TFileType::ftFile);
    EXPECT_EQ(archive->ItemsRead(u"sub/c.*").Name, u"c.txt");
    EXPECT_EQ(archive->ItemsRead(u"s?b").Name, u"sub");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->ItemsRead(u"nothing.txt"); }),
              u"Could not find " + U(root / "nothing.txt"));
    // The path in the message is the tidied one: "sub/.." is gone from it.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->ItemsRead(u"sub/../nothing*"); }),
              u"Could not find " + U(root / "nothing*"));
}

TEST_F(FileSystemArchiveTest, FoldersCreateCheckAndChange)
{
    EXPECT_TRUE(archive->DirectoryExists(u"sub"));
    EXPECT_FALSE(archive->DirectoryExists(u"a.txt"));
    EXPECT_FALSE(archive->DirectoryExists(u"none"));
    fs::create_directory_symlink(root / "sub", root / "link");
    EXPECT_TRUE(archive->DirectoryExists(u"link"));

    archive->CreateFolder(u"a/b/c");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    archive->CreateFolder(u"a\\b\\c"); // exists: nothing happens
    // a.txt is a file, so nothing can be created below it.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { archive->CreateFolder(u"a.txt/inside"); }),
              u"Can not create folder: " + U(root) + u"/a.txt/inside");

    // Here the leading "/" does not mean absolute: the text is appended, giving root + "/sub".
    archive->ChangeDirectory(u"/sub");
    EXPECT_EQ(archive->GetCurrentDirectory(), U(root) + u"/sub");
    EXPECT_GE(IndexOf(u"c.txt"), 0);

    TFileSystemArchive dot(MakeSmart<TSilentLogger>(), u".");
    // "." and "sub" join to ".sub", a folder that does not exist, hence the empty list.
    dot.ChangeDirectory(u"sub"); // no delimiter is put between
    EXPECT_EQ(dot.GetCurrentDirectory(), u".sub");
    EXPECT_EQ(dot.GetItemCount(), 0);
}

TEST_F(FileSystemArchiveTest, ThroughTheManagerWithAndWithoutPrefix)
{
    // The manager is local and gone before TearDown frees the archive it was given by plain
    // pointer.
    TArchiveManager manager(MakeSmart<TSilentLogger>());
    manager.AddArchive(u"file", archive.get());
    manager.SetDefaultArchive(0);
    // The manager returns the name with its prefix even when it was asked without one.
    EXPECT_EQ(manager.ItemsRead(u"a.txt").Name, u"file://a.txt");
    EXPECT_EQ(manager.ItemsRead(u"file://a.txt").Name, u"file://a.txt");
    EXPECT_EQ(manager.OpenItem(u"file://sub/c.txt", 0)->Size(), 3);
    EXPECT_TRUE(manager.DirectoryExists(u"file://sub"));
    EXPECT_EQ(manager.GetItemCount(), archive->GetItemCount());
    manager.DeleteItem(u"file://x");
    EXPECT_FALSE(fs::exists(root / "x"));
}
