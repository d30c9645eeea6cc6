// One name, one entry; one file, one holder; one opener, one mode. A name
// given for an item of a zip finds one entry (its exact name first, else the
// last entry that matches it loosely), a write through it replaces that
// entry under its own name, and the same spelling finds the new bytes again,
// in that call and the next; openers of one item by two spellings write it
// back without renaming it. A host zip that the library replaced, or that
// another program rewrote while its holder held nothing, has one holder
// that reads it as it is now. A name a zip cannot store is refused when it
// is given. Listings go on beside a mount that is no zip. A firmware
// package and a zip on an item of any archive open through the one door,
// with the opener's own mode. Python's zipfile judges every zip.

#include "HeldZipTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"
#include "ZipTreeTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipIdentity : public TZipTreeTest {
protected:
    ZipIdentity() : TZipTreeTest("kestrun_zip_identity_") {}

    // A firmware package as Python writes it: the two description entries
    // of a package with no update.
    static std::string PackageEntries()
    {
        return "make([('[TYPE].xml', b'<?xml version=\"1.0\"?>\\n<type "
               "mime=\"application/vnd.corvane.firmwareupdater.ressource\" version=\"1.0\"/>\\n'), "
               "('[RELATIONS].xml', b'<?xml version=\"1.0\"?>\\n<relations/>\\n')])";
    }

    // The inode of a file of the folder (0 when there is none).
    std::uint64_t Inode(const std::string& name) const
    {
        struct stat st {};
        return ::stat(P(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// A write through any spelling replaces the entry the look-up finds, under
// that entry's own name, and the same spelling reads the new bytes, in the
// same call and in the next: no second entry of one stored name appears.
// Rows: "./", a leading "/" and a "." part beside the plain name; one name
// held twice; a name that matches two entries only loosely; and a zip
// mounted on "./inner.zip" beside "inner.zip".
TEST_F(ZipIdentity, AWriteThroughASpellingReplacesTheEntryItFindsAndFindsItAgain)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string spelling;
        std::string want; // the zip afterwards
    } rows[] = {
        {"./b.txt beside b.txt",
         {{"'./b.txt'", "b'old1'"}, {"'b.txt'", "b'old2'"}},
         "o://./b.txt",
         "b.txt=old2 ./b.txt=NEW"},
        {"/b.txt beside b.txt",
         {{"'/b.txt'", "b'old1'"}, {"'b.txt'", "b'old2'"}},
         "o:///b.txt",
         "b.txt=old2 /b.txt=NEW"},
        {"sub/./b.txt beside sub/b.txt",
         {{"'sub/./b.txt'", "b'old1'"}, {"'sub/b.txt'", "b'old2'"}},
         "o://sub/./b.txt",
         "sub/b.txt=old2 sub/./b.txt=NEW"},
        {"b.txt held twice",
         {{"'b.txt'", "b'old1'"}, {"'b.txt'", "b'old2'"}, {"'c.txt'", "b'c'"}},
         "o://b.txt",
         "c.txt=c b.txt=NEW"},
        {"two loose matches", {{"'B.TXT'", "b'old1'"}, {"'b.Txt'", "b'old2'"}}, "o://b.txt", "B.TXT=old1 b.Txt=NEW"},
        {"a new entry", {{"'a.txt'", "b'a'"}}, "o://./new\\x.txt", "a.txt=a new/x.txt=NEW"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZip(P("o.zip"), row.entries);
        const std::string& spelling = row.spelling;
        const std::uint32_t first = k.Exec(Mount("o", "o.zip") + "fs file \"" + spelling + "\" write " + kNew + "\n" +
                                           ReadInto("same", spelling) + "al unmount \"o\"\n");
        EXPECT_EQ(first, 0u) << Message(first);
        EXPECT_EQ(Var("same"), Hex("NEW"));
        const std::uint32_t next =
            k.Exec(Mount("o", "o.zip", "read") + ReadInto("next", spelling) + "al unmount \"o\"\n");
        EXPECT_EQ(next, 0u) << Message(next);
        EXPECT_EQ(Var("next"), Hex("NEW"));
        EXPECT_EQ(Tree(P("o.zip")), row.want);
    }

    // A zip mounted on "./inner.zip" writes back into that entry.
    MakeZip(P("o.zip"), {{"'./inner.zip'", "make([('x.txt', b'x')])"}, {"'inner.zip'", "make([('y.txt', b'y')])"}});
    const std::uint32_t result = k.Exec(Mount("o", "o.zip") + MountAt("i", "o://./inner.zip") +
                                        WriteText("i://w.txt", "w") + "al unmount \"i\"\nal unmount \"o\"\n");
    EXPECT_EQ(result, 0u) << Message(result);
    EXPECT_EQ(Tree(P("o.zip")), "inner.zip ./inner.zip");
    EXPECT_EQ(Tree(P("o.zip"), "./inner.zip"), "x.txt=x w.txt=w");
    EXPECT_EQ(Tree(P("o.zip"), "inner.zip"), "y.txt=y");
}

// Two mounts of one item by two spellings share its zip, and its write-back
// goes into the entry they share under that entry's own name: the mount by
// the exact name finds its write again later. Rows: the entry alone, and
// beside an entry that the other spelling matches only loosely too.
TEST_F(ZipIdentity, OpenersOfOneItemByTwoSpellingsWriteBackWithoutRenamingIt)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::string names; // of o.zip afterwards
    } rows[] = {
        {"alone", {{"'INNER.ZIP'", "make([('X.txt', b'X')])"}}, "INNER.ZIP"},
        {"beside inner.zip",
         {{"'INNER.ZIP'", "make([('X.txt', b'X')])"}, {"'inner.zip'", "make([('Y.txt', b'Y')])"}},
         "inner.zip INNER.ZIP"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZip(P("o.zip"), row.entries);
        const std::uint32_t written =
            k.Exec(Mount("o", "o.zip") + MountAt("i", "o://Inner.zip") + MountAt("k", "o://INNER.ZIP") +
                   WriteText("k://p.txt", "P") + "al unmount \"k\"\nal unmount \"i\"\nal unmount \"o\"\n");
        EXPECT_EQ(written, 0u) << Message(written);
        const std::uint32_t read = k.Exec(Mount("o", "o.zip", "read") + MountAt("k", "o://INNER.ZIP", "read") +
                                          ReadInto("p", "k://p.txt") + "al unmount \"k\"\nal unmount \"o\"\n");
        EXPECT_EQ(read, 0u) << Message(read);
        EXPECT_EQ(Var("p"), Hex("P"));
        EXPECT_EQ(Tree(P("o.zip")), row.names);
        EXPECT_EQ(Tree(P("o.zip"), "INNER.ZIP"), "X.txt=X p.txt=P");
    }
}

// Context b copies another zip over a zip that context a has mounted and
// mounts it itself: both mounts have one holder, which reads the new file,
// and the writes of both land, whether b writes from the logging callback
// of a's call or after it.
TEST_F(ZipIdentity, AZipTheLibraryReplacedHasOneHolderForEveryOpener)
{
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    for (const bool nested : {true, false}) {
        SCOPED_TRACE(nested ? "b's write nested in a's call" : "b's write after a's call");
        MakeZip(P("C0.zip"), {{"'c.txt'", "b'c'"}});
        MakeZip(P("alt.zip"), {{"'alt.txt'", "b'ALT'"}});
        ASSERT_EQ(k.Exec(Mount("m1", "C0.zip"), "a"), 0u);
        const std::uint32_t copied =
            k.Exec("fs file " + Q("alt.zip") + " copy " + Q("C0.zip") + "\n" + Mount("m2", "C0.zip"), "b");
        EXPECT_EQ(copied, 0u) << Message(copied);
        std::uint32_t bWrote = 1;
        const std::string bWrite = WriteText("m2://b.txt", "B");
        if (nested) {
            AnswerLines([&](const std::string& line) {
                if (line.find("@nested") != std::string::npos) bWrote = k.Exec(bWrite, "b");
            });
        }
        const std::uint32_t aWrote = k.Exec(WriteText("m1://a.txt", "A") + "print \"@nested\"\n", "a");
        AnswerLines(nullptr);
        if (!nested) bWrote = k.Exec(bWrite, "b");
        EXPECT_EQ(Message(aWrote), "<none>");
        EXPECT_EQ(Message(bWrote), "<none>");
        EXPECT_EQ(k.Exec("al unmount \"m1\"\n", "a"), 0u);
        EXPECT_EQ(k.Exec("al unmount \"m2\"\n", "b"), 0u);
        EXPECT_EQ(Tree(P("C0.zip")), "alt.txt=ALT a.txt=A b.txt=B");
    }
}

// A read mount holds a zip and nothing of it is held; another program then
// rewrites the file in place (same inode) or puts another file in its
// place. A new mount joins the holder, which first reads the file as it is
// now: the mount sees the new entries, and its write lands.
TEST_F(ZipIdentity, AHolderThatHoldsNothingReadsAnotherProgramsChangeForANewOpener)
{
    const std::string rewrite = "import io, os, zipfile\n"
                                "b = io.BytesIO()\n"
                                "with zipfile.ZipFile(b, 'w') as z:\n"
                                "    z.writestr('c.txt', b'c')\n";
    const struct {
        const char* name;
        std::string change;
        std::string use; // after the change
        bool sameInode;
    } rows[] = {
        {"in place, a new mount",
         rewrite + "with open('o.zip', 'r+b') as f:\n    f.write(b.getvalue())\n    f.truncate()\n",
         Mount("o", "o.zip") + ReadInto("c", "o://c.txt") + WriteText("o://d.txt", "D") + "al unmount \"o\"\n", true},
        {"replaced, a new mount", rewrite + "open('n.zip', 'wb').write(b.getvalue())\nos.replace('n.zip', 'o.zip')\n",
         Mount("o", "o.zip") + ReadInto("c", "o://c.txt") + WriteText("o://d.txt", "D") + "al unmount \"o\"\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZip(P("o.zip"), {{"'a.txt'", "b'a'"}, {"'b.txt'", "b'b'"}});
        ASSERT_EQ(k.Exec(Mount("r", "o.zip", "read") + "al list\n"), 0u);
        const std::uint64_t inode = Inode("o.zip");
        ASSERT_TRUE(Python(row.change)) << Read("py.out");
        EXPECT_EQ(Inode("o.zip") == inode, row.sameInode);
        const std::uint32_t result = k.Exec(row.use);
        EXPECT_EQ(result, 0u) << Message(result);
        EXPECT_EQ(Var("c"), Hex("c"));
        EXPECT_EQ(k.Exec("al unmount \"r\"\n"), 0u);
        EXPECT_EQ(Tree(P("o.zip")), "c.txt=c d.txt=D");
    }
}

// A holder that holds nothing reads the file as it is now before every use
// of an opener that came before the change, whoever changed it: the mounts
// "o" (readWrite) and "r" (read) of o.zip, a mount "i" of its inner.zip
// and the ps reader, all made in a call that ended, so that nothing is
// held; then another program puts another zip in its place (a rename, or
// a rewrite in place of the same length whose modification time is put
// back) or deletes it. Each row is one use after the change: the new
// entries are read, measured, listed and written, an inner zip reads its
// item as it is now, and the old entries are gone. Under a deleted file
// every use fails naming it, "exists" answers 0, a firmware package does
// not open on its item, and no file appears. A holder whose inner zip holds
// a write does not read the change, and its save is refused.
TEST_F(ZipIdentity, AHolderThatHoldsNothingReadsTheFileAsItIsNowBeforeEveryUse)
{
    // The old zip and the new one, alike in every length (a.txt and c.txt,
    // i.txt and n.txt, one time for every entry).
    ASSERT_TRUE(
        Python("import io, zipfile\n"
               "def make(entries):\n"
               "    b = io.BytesIO()\n"
               "    with zipfile.ZipFile(b, 'w') as z:\n"
               "        for name, data in entries:\n"
               "            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data)\n"
               "    return b.getvalue()\n"
               "open('old.zip', 'wb').write(make([('a.txt', b'a'), ('inner.zip', make([('i.txt', b'i')]))]))\n"
               "open('new.zip', 'wb').write(make([('c.txt', b'c'), ('inner.zip', make([('n.txt', b'n')]))]))\n"))
        << Read("py.out");
    const std::string newBytes = Read("new.zip");
    ASSERT_EQ(newBytes.size(), Read("old.zip").size());
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"replaced by a rename",
         [&] {
             fs::copy_file(P("new.zip"), P("n.zip"), fs::copy_options::overwrite_existing);
             fs::rename(P("n.zip"), P("o.zip"));
         }},
        {"rewritten in place, its time put back",
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat(P("o.zip").c_str(), &st), 0);
             std::fstream(P("o.zip"), std::ios::in | std::ios::out | std::ios::binary) << newBytes;
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, P("o.zip").c_str(), times, 0), 0);
             ASSERT_EQ(Inode("o.zip"), st.st_ino);
         }},
    };
    const struct {
        const char* name;
        std::string use;
        std::vector<std::pair<std::string, std::string>> vars;
        std::string tree = {}; // o.zip afterwards; "" for as the change left it
        std::string innerTree = {};
        std::string error = {}; // the use's message, when it fails
        std::string line = {};  // a line the log shows
    } uses[] = {
        {"a read of a new entry", ReadInto("c", "o://c.txt"), {{"c", Hex("c")}}},
        {"a read through the read mount", ReadInto("c", "r://c.txt"), {{"c", Hex("c")}}},
        {"a read of an old entry", ReadInto("a", "o://a.txt"), {}, "", "", "File not found: a.txt"},
        {"exists",
         "$simple $e = (fs file \"o://c.txt\" exists)\n$simple $gone = (fs file \"o://a.txt\" exists)\n",
         {{"e", "-1"}, {"gone", "0"}}},
        {"a size", "$simple $s = (fs file \"o://c.txt\" size get)\n", {{"s", "1"}}},
        {"a listing", "al list\n", {}, "", "", "", "o: 2 Items"},
        {"a write", WriteText("o://d.txt", "D"), {}, "c.txt=c inner.zip d.txt=D", "n.txt=n"},
        {"a read through the inner zip", ReadInto("n", "i://n.txt"), {{"n", Hex("n")}}},
        {"a write through the inner zip", WriteText("i://w.txt", "W"), {}, "c.txt=c inner.zip", "n.txt=n w.txt=W"},
        {"the ps reader", "ps reader extract \"c.txt\" " + Q("out.txt") + "\n", {}},
    };
    const std::string openers = Mount("o", "o.zip") + Mount("r", "o.zip", "read") + MountAt("i", "o://inner.zip") +
                                ReadInto("i", "i://i.txt") + "ps reader open " + Q("o.zip") + "\n";
    const std::string closers = "ps reader close\nal unmount \"i\"\nal unmount \"r\"\nal unmount \"o\"\n";
    for (const auto& change : changes) {
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(change.name) + ", " + use.name);
            fs::copy_file(P("old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
            fs::remove(P("out.txt"));
            const std::uint32_t opened = k.Exec(openers);
            ASSERT_EQ(opened, 0u) << Message(opened);
            change.change();
            TLogCapture::Clear();
            const std::uint32_t used = k.Exec(use.use);
            EXPECT_EQ(Message(used), use.error.empty() ? "<none>" : use.error);
            for (const auto& [var, value] : use.vars)
                EXPECT_EQ(Var(var), value) << var;
            if (!use.line.empty()) {
                EXPECT_TRUE(LogHas(use.line));
            }
            if (std::string(use.name) == "the ps reader") {
                EXPECT_EQ(Read("out.txt"), "c");
            }
            const std::uint32_t closed = k.Exec(closers);
            EXPECT_EQ(closed, 0u) << Message(closed);
            if (use.tree.empty()) {
                EXPECT_EQ(Read("o.zip"), newBytes);
            } else {
                EXPECT_EQ(Tree(P("o.zip")), use.tree);
                EXPECT_EQ(Tree(P("o.zip"), "inner.zip"), use.innerTree);
            }
        }
    }
    // Deleted: every use fails naming the file, and nothing is made.
    const std::string missing = "Cannot open file \"" + P("o.zip") + "\". No such file or directory";
    const struct {
        const char* name;
        std::string use;
        std::string error;
        std::vector<std::pair<std::string, std::string>> vars = {};
    } deleted[] = {
        {"a read", ReadInto("a", "o://a.txt"), missing},
        {"a read through the read mount", ReadInto("a", "r://a.txt"), missing},
        {"exists", "$simple $e = (fs file \"o://a.txt\" exists)\n", "", {{"e", "0"}}},
        {"a size", "$simple $s = (fs file \"o://a.txt\" size get)\n", missing},
        {"a write", WriteText("o://d.txt", "D"), missing},
        {"a read through the inner zip", ReadInto("i", "i://i.txt"), missing},
        {"a write through the inner zip", WriteText("i://w.txt", "W"), missing},
        {"the ps reader", "ps reader extract \"a.txt\" " + Q("out.txt") + "\n", missing},
        {"a firmware package on its item", "fu ressource \"p\" open \"o://inner.zip\" \"read\"\n", missing},
    };
    for (const auto& use : deleted) {
        SCOPED_TRACE(std::string("deleted, ") + use.name);
        fs::copy_file(P("old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
        fs::remove(P("out.txt"));
        const std::uint32_t opened = k.Exec(openers);
        ASSERT_EQ(opened, 0u) << Message(opened);
        fs::remove(P("o.zip"));
        const std::uint32_t used = k.Exec(use.use);
        EXPECT_EQ(Message(used), use.error.empty() ? "<none>" : use.error);
        for (const auto& [var, value] : use.vars)
            EXPECT_EQ(Var(var), value) << var;
        const std::uint32_t closed = k.Exec(closers);
        EXPECT_EQ(closed, 0u) << Message(closed);
        EXPECT_FALSE(fs::exists(P("o.zip")));
        EXPECT_FALSE(fs::exists(P("out.txt")));
    }
    // A write that the inner zip holds is the tree's: another program's
    // change in the middle of its call (at "@change") is not read (the
    // outer mount still lists the zip read: no c.txt), and the save at the
    // call's end is refused, leaving the file as the change left it.
    for (const auto& change : changes) {
        SCOPED_TRACE(std::string("the inner zip holds a write, ") + change.name);
        fs::copy_file(P("old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
        const std::uint32_t opened = k.Exec(openers);
        ASSERT_EQ(opened, 0u) << Message(opened);
        AnswerLines([&](const std::string& line) {
            if (line.find("@change") != std::string::npos) change.change();
        });
        const std::uint32_t used =
            k.Exec(WriteText("i://w.txt", "W") + "print \"@change\"\n$simple $c = (fs file \"o://c.txt\" exists)\n");
        AnswerLines(nullptr);
        EXPECT_EQ(Message(used), "The zip file \"" + P("o.zip") +
                                     "\" changed since it was mounted or last saved: it is left as it is, and the "
                                     "changes not yet saved are dropped");
        EXPECT_EQ(Var("c"), "0");
        const std::uint32_t closed = k.Exec(closers);
        EXPECT_EQ(closed, 0u) << Message(closed);
        EXPECT_EQ(Read("o.zip"), newBytes);
    }
}

// A name that a zip cannot store (its UTF-8 longer than the 65,535 bytes
// of a zip's name field) is refused by the command that gives it, before
// anything is held, and what was written before stays: the ps writer's
// create and replace, a mount made anew, a write, a copy and an append.
TEST_F(ZipIdentity, ANameAZipCannotStoreIsRefusedWhenGivenAndNothingIsDropped)
{
    const std::string longName(65536, 'n');
    const std::string refusal = "The item name \"" + std::string(64, 'n') +
                                "...\" (65540 characters) cannot name an item in a zip: it is longer than 65535 bytes";
    const std::string refusalBare = "The item name \"" + std::string(64, 'n') +
                                    "...\" (65536 characters) cannot name an item in a zip: it is longer than 65535 "
                                    "bytes";
    Write("src.txt", "S");
    const struct {
        const char* name;
        std::string script;
        std::string message;
    } rows[] = {
        {"ps writer create", "ps writer create \"o://" + longName + ".zip\"\nps writer close\n", refusal},
        {"ps writer replace",
         "ps writer create \"o://w.zip\"\nps writer replace \"" + longName + "\" " + Q("src.txt") +
             "\nps writer close\n",
         refusalBare},
        {"al mount create", MountAt("l", "o://" + longName + ".zip", "create"), refusal},
        {"fs file write", WriteText("o://" + longName + ".zip", "x"), refusal},
        {"fs file copy", "fs file " + Q("src.txt") + " copy \"o://" + longName + ".zip\"\n", refusal},
        {"fs file append", "fs file \"o://" + longName + ".zip\" append \"x\"\n", refusal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeTree(P("o.zip"));
        const std::string script = Mount("o", "o.zip") + WriteText("o://keep.txt", "k") + row.script;
        ExpectFailure(k.Exec(script), "EArchiveException", row.message, script);
        EXPECT_EQ(k.Exec("secure ps writer close\nsecure al unmount \"l\"\nal unmount \"o\"\n"), 0u);
        const std::string tree = Tree(P("o.zip"));
        EXPECT_EQ(tree.rfind("o.txt=o.txt inner.zip keep.txt=k", 0), 0u) << tree;
        EXPECT_EQ(tree.find("nnnn"), std::string::npos);
    }
}

// A mount that is no zip any more (non-zip bytes over its item, or over
// its host file) leaves "al list" and "fs dir" working, in every context:
// they list the other mounts and show that one with why it cannot be read.
TEST_F(ZipIdentity, ListingsGoOnBesideAMountThatIsNoZip)
{
    ASSERT_EQ(k.Exec(CreateContexts({"b"})), 0u);
    const struct {
        const char* name;
        std::string script;
        std::string prefix; // of the mount that is no zip
    } rows[] = {
        {"an item",
         Mount("o", "o.zip") + MountAt("i", "o://inner.zip") + ReadInto("i", "i://i.txt") +
             WriteText("o://inner.zip", "not a zip"),
         "i"},
        {"a host file",
         Mount("o", "o.zip") + Mount("h", "h.zip") + ReadInto("i", "h://o.txt") + WriteText(P("h.zip"), "not a zip"),
         "h"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeTree(P("o.zip"));
        MakeTree(P("h.zip"));
        const std::uint32_t made = k.Exec(row.script);
        EXPECT_EQ(made, 0u) << Message(made);
        for (const char* context : {"", "b"}) {
            SCOPED_TRACE(context);
            TLogCapture::Clear();
            const std::uint32_t listed = k.Exec("al list\nfs dir\n", context);
            EXPECT_EQ(listed, 0u) << Message(listed);
            EXPECT_TRUE(LogHas("o: 2 Items"));
            EXPECT_TRUE(LogHas(row.prefix + ": cannot be read: Not a zip archive"));
            EXPECT_TRUE(LogHas("F o://inner.zip"));
            EXPECT_TRUE(LogHas(row.prefix + ":// cannot be read: Not a zip archive"));
        }
        EXPECT_EQ(k.Exec("al unmount \"" + row.prefix + "\"\nal unmount \"o\"\n"), 0u);
    }
}

// A firmware package opens its zip through the one door, and its own mode
// alone decides whether writes through its mount are taken: one opened to
// read refuses them also when a readWrite mount shares its zip; one opened
// to write takes them beside a read mount.
TEST_F(ZipIdentity, AFirmwarePackageTakesWritesByItsOwnModeAlone)
{
    const struct {
        const char* name;
        std::string open;
        bool taken;
    } rows[] = {
        {"read, an item shared with a readWrite mount",
         Mount("o", "o.zip") + MountAt("i", "o://fw.zip") + "fu ressource \"r2\" open \"o://fw.zip\" \"read\"\n",
         false},
        {"read, an item alone", Mount("o", "o.zip") + "fu ressource \"r2\" open \"o://fw.zip\" \"read\"\n", false},
        {"read, a host file mounted readWrite",
         Mount("h", "fw.zip") + "fu ressource \"r2\" open " + Q("fw.zip") + " \"read\"\n", false},
        {"readWrite, an item shared with a read mount",
         Mount("o", "o.zip") + MountAt("i", "o://fw.zip", "read") +
             "fu ressource \"r2\" open \"o://fw.zip\" \"readWrite\"\n",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZip(P("o.zip"), {{"'fw.zip'", PackageEntries()}});
        ASSERT_TRUE(Python("import io, zipfile\nzipfile.ZipFile('o.zip').extract('fw.zip', '.')\n")) << Read("py.out");
        const std::string script =
            row.open + "fu ressource \"r2\" mount \"p\"\nfs file \"p://x.txt\" append \"hello\"\n";
        const std::uint32_t result = k.Exec(script);
        if (row.taken) {
            EXPECT_EQ(result, 0u) << Message(result);
        } else {
            ExpectFailure(result, "EWriteError", "Stream write error", script);
        }
        EXPECT_EQ(k.Exec("secure fu ressource \"r2\" close\nsecure al unmount \"i\"\nsecure al unmount \"h\"\n"
                         "secure al unmount \"o\"\n"),
                  0u);
        const std::string inItem = Tree(P("o.zip"), "fw.zip");
        const std::string inFile = Tree(P("fw.zip"));
        EXPECT_EQ(inItem.find("x.txt=hello") != std::string::npos, row.taken) << inItem;
        EXPECT_EQ(inFile.find("x.txt"), std::string::npos) << inFile;
    }
}

// "fu ressource ... create" over a zip that a mount holds, on a host file
// or an item, in either mode: it goes through the one door and starts the
// shared zip anew, as "ps writer create" does; the mount then sees the
// package's entries, and the file holds them.
TEST_F(ZipIdentity, APackageCreatedOverAMountedZipStartsTheSharedZipAnew)
{
    const struct {
        const char* name;
        std::string mounts;
        std::string package; // its name
        std::string path;    // its zip in f.zip ("" for f.zip itself)
    } rows[] = {
        {"host file, readWrite mount", Mount("z", "f.zip"), P("f.zip"), ""},
        {"host file, read mount", Mount("z", "f.zip", "read"), P("f.zip"), ""},
        {"item, readWrite mount", Mount("o", "f.zip") + MountAt("z", "o://in.zip"), "o://in.zip", "in.zip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZip(P("f.zip"), {{"'a.txt'", "b'a'"}, {"'in.zip'", "make([('a.txt', b'a')])"}});
        const std::string script = row.mounts + "fu ressource \"r\" open \"" + row.package +
                                   "\" \"create\"\nfu ressource \"r\" close\n" + ReadInto("type", "z://[TYPE].xml") +
                                   "secure al unmount \"z\"\n" + "secure al unmount \"o\"\n";
        const std::uint32_t result = k.Exec(script);
        EXPECT_EQ(result, 0u) << Message(result);
        EXPECT_NE(Var("type").find(Hex("firmwareupdater")), std::string::npos) << Var("type");
        const std::string tree = Tree(P("f.zip"), row.path);
        EXPECT_EQ(tree.find("a.txt"), std::string::npos) << tree;
        EXPECT_NE(tree.find("[TYPE].xml="), std::string::npos) << tree;
        EXPECT_NE(tree.find("[RELATIONS].xml="), std::string::npos) << tree;
    }
}

// A zip on an item of an encrypted mount has one holder per item, as on an
// item of a zip: two mounts made anew on one item share one zip, and the
// writes of both land.
TEST_F(ZipIdentity, ZipsOnOneEncryptedItemShareOneZip)
{
    const std::string encrypted =
        Mount("z", "c.zip", "create") + "al mount crypted archive \"aes256\" \"s\" \"z\" \"pw1\"\n";
    const std::uint32_t written =
        k.Exec(encrypted + MountAt("a", "s://in.zip", "create") + MountAt("b", "s://in.zip", "create") +
               WriteText("a://fromA.txt", "A") + WriteText("b://fromB.txt", "B") + ReadInto("seen", "b://fromA.txt") +
               "al unmount \"b\"\nal unmount \"a\"\nal unmount \"s\"\nal unmount \"z\"\n");
    EXPECT_EQ(written, 0u) << Message(written);
    EXPECT_EQ(Var("seen"), Hex("A"));
    const std::uint32_t read =
        k.Exec(Mount("z", "c.zip", "read") + "al mount crypted archive \"aes256\" \"s\" \"z\" \"pw1\"\n" +
               MountAt("c", "s://in.zip", "read") + ReadInto("a", "c://fromA.txt") + ReadInto("b", "c://fromB.txt") +
               "al unmount \"c\"\nal unmount \"s\"\nal unmount \"z\"\n");
    EXPECT_EQ(read, 0u) << Message(read);
    EXPECT_EQ(Var("a"), Hex("A"));
    EXPECT_EQ(Var("b"), Hex("B"));
}

} // namespace
} // namespace e2e
