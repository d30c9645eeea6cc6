// Every way in which a zip is opened on an item of a zip keeps the rules of
// a host file's zip: the modes of "al mount" (a read mount refuses writes
// whatever other mounts share the zip; a missing item opens only with
// "create"; "write" reads no zip), the item is the entry its name finds
// (exact name first, "./" counting for nothing), and one zip per item is
// shared by every opener (shown here for the mounts and the ps writer). An
// item that is no longer a zip lets its mounts go; the library's own
// replacement of a mounted host zip is read before the next use; an empty
// item name is refused; and a call that fails for its own reason names the
// save that lost its writes.
// Python's zipfile judges every zip.

#include "HeldZipTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"
#include "ZipTreeTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// What the threads of a test saw go wrong, in the order they saw it.
struct TFailures {
    std::mutex mutex;
    std::vector<std::string> list;
    void Add(const std::string& what)
    {
        const std::lock_guard lock(mutex);
        list.push_back(what);
    }
};

class ZipDoors : public TZipTreeTest {
protected:
    ZipDoors() : TZipTreeTest("kestrun_zip_doors_") {}
};

// "ps writer create" over an item that a mount holds starts the zip shared
// with that mount anew: every mount sees the writer's entries, and the item
// holds them once the writer closes. Rows: the writer's add and replace, a
// read mount, the close in a later call, another context, depth 3.
TEST_F(ZipDoors, TheWriterOverAMountedItemWritesTheZipTheMountsShare)
{
    Write("wx.txt", "WX");
    const std::string add = "ps writer add file " + Q("wx.txt") + "\n";
    const std::string wxName = P("wx.txt").substr(1); // as "ps writer add file" names the entry
    struct TRow {
        const char* name;
        std::string first;  // in the default context
        std::string second; // then, in the context "b"
        std::string path;   // the item the writer wrote, in o.zip
        std::string want;
        bool deep = false;
    };
    const std::string mounts = Mount("o", "o.zip") + MountAt("i", "o://inner.zip");
    const std::vector<TRow> rows = {
        {"add",
         mounts + "ps writer create \"o://inner.zip\"\n" + add + ReadInto("seen", "i://" + wxName) +
             "ps writer close\n",
         "", "inner.zip", wxName + "=WX"},
        {"replace",
         mounts + "ps writer create \"o://inner.zip\"\nps writer replace \"r.txt\" " + Q("wx.txt") + "\n" +
             ReadInto("seen", "i://r.txt") + "ps writer close\n",
         "", "inner.zip", "r.txt=WX"},
        {"read mount",
         Mount("o", "o.zip") + MountAt("i", "o://inner.zip", "read") + "ps writer create \"o://inner.zip\"\n" + add +
             ReadInto("seen", "i://" + wxName) + "ps writer close\n",
         "", "inner.zip", wxName + "=WX"},
        {"close in a later call", mounts + "ps writer create \"o://inner.zip\"\n" + add, "ps writer close\n",
         "inner.zip", wxName + "=WX"},
        {"another context", mounts, "ps writer create \"o://inner.zip\"\n" + add + "ps writer close\n", "inner.zip",
         wxName + "=WX"},
        {"depth 3",
         mounts + MountAt("d", "i://deep.zip") + "ps writer create \"i://deep.zip\"\n" + add +
             ReadInto("seen", "d://" + wxName) + "ps writer close\n",
         "", "inner.zip|deep.zip", wxName + "=WX", true},
    };
    ASSERT_EQ(k.Exec(CreateContexts({"b"})), 0u);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeTree(P("o.zip"), row.deep);
        const std::uint32_t first = k.Exec(row.first);
        EXPECT_EQ(first, 0u) << Message(first);
        if (!row.second.empty()) {
            const std::uint32_t second = k.Exec(row.second, "b");
            EXPECT_EQ(second, 0u) << Message(second);
        }
        if (row.first.find("$seen") != std::string::npos) {
            EXPECT_EQ(Var("seen"), Hex("WX"));
        }
        EXPECT_EQ(k.Exec("secure al unmount \"d\"\nal unmount \"i\"\nal unmount \"o\"\n"), 0u);
        EXPECT_EQ(Tree(P("o.zip"), row.path), row.want);
        EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip");
    }
}

// A read mount refuses writes through it also when a readWrite mount shares
// its zip, in either order, and after that mount went; the file stays.
TEST_F(ZipDoors, AReadMountOfAnItemRefusesWritesWhateverItShares)
{
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"read first", MountAt("r", "o://inner.zip", "read") + MountAt("i", "o://inner.zip")},
        {"readWrite first", MountAt("i", "o://inner.zip") + MountAt("r", "o://inner.zip", "read")},
        {"readWrite gone",
         MountAt("i", "o://inner.zip") + MountAt("r", "o://inner.zip", "read") + "al unmount \"i\"\n"},
        {"host file", Mount("i", "o.zip") + Mount("r", "o.zip", "read")},
    };
    for (const auto& [name, mounts] : rows) {
        SCOPED_TRACE(name);
        MakeTree(P("o.zip"));
        const std::string script = Mount("o", "o.zip") + mounts + WriteText("r://viaRead.txt", "R");
        ExpectFailure(k.Exec(script), "EWriteError", "Stream write error", script);
        k.Exec("secure al unmount \"r\"\nsecure al unmount \"i\"\nal unmount \"o\"\n");
        EXPECT_EQ(Tree(P("o.zip"), "inner.zip"), "i.txt=i.txt");
        EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip");
    }
}

// Two items whose names differ only in letter case (or in "/" and "\")
// are two zips: each mount reads and writes its own.
TEST_F(ZipDoors, ItemsOfNamesThatMatchOnlyLooselyAreZipsOfTheirOwn)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"inner.zip", "INNER.ZIP"},
        {"d/inner.zip", "d\\\\inner.zip"},
    };
    for (const auto& [a, b] : rows) {
        SCOPED_TRACE(b);
        const std::string lower = "make([('lower.txt', b'L')])";
        const std::string upper = "make([('upper.txt', b'U')])";
        MakeZip(P("o.zip"), {{"'" + a + "'", lower}, {"'" + b + "'", upper}});
        const std::string bName = b == "d\\\\inner.zip" ? "d\\inner.zip" : b;
        const std::string script = Mount("o", "o.zip") + MountAt("a", "o://" + a) + MountAt("b", "o://" + bName) +
                                   ReadInto("up", "b://upper.txt") + WriteText("b://wb.txt", "B") +
                                   WriteText("a://wa.txt", "A") + "al unmount \"b\"\nal unmount \"a\"\n" +
                                   "al unmount \"o\"\n";
        const std::uint32_t result = k.Exec(script);
        EXPECT_EQ(result, 0u) << Message(result);
        EXPECT_EQ(Var("up"), Hex("U"));
        EXPECT_EQ(Tree(P("o.zip"), a), "lower.txt=L wa.txt=A");
        EXPECT_EQ(Tree(P("o.zip"), bName), "upper.txt=U wb.txt=B");
    }
}

// A missing item is mounted only with "create", as a missing host file;
// "./inner.zip" is inner.zip, and its mount shares the zip of inner.zip.
TEST_F(ZipDoors, AMissingItemOpensOnlyWithCreateAndDotPartsNameTheItem)
{
    for (const char* mode : {"read", "readWrite", "write"}) {
        SCOPED_TRACE(mode);
        MakeTree(P("o.zip"));
        const std::string script = Mount("o", "o.zip") + MountAt("m", "o://missing.zip", mode);
        ExpectFailure(k.Exec(script), "EFOpenError", "Cannot open file \"o://missing.zip\". No such file or directory",
                      script);
        EXPECT_EQ(k.Exec("secure al unmount \"m\"\nal unmount \"o\"\n"), 0u);
        EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip");
    }
    MakeTree(P("o.zip"));
    const std::uint32_t result =
        k.Exec(Mount("o", "o.zip") + MountAt("i", "o://inner.zip") + MountAt("j", "o://./inner.zip") +
               WriteText("j://y.txt", "y") + ReadInto("seen", "i://y.txt") + MountAt("m", "o://missing.zip", "create") +
               "al unmount \"m\"\nal unmount \"j\"\nal unmount \"i\"\nal unmount \"o\"\n");
    EXPECT_EQ(result, 0u) << Message(result);
    EXPECT_EQ(Var("seen"), Hex("y"));
    EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip missing.zip");
    EXPECT_EQ(Tree(P("o.zip"), "inner.zip"), "i.txt=i.txt y.txt=y");
    EXPECT_EQ(Tree(P("o.zip"), "missing.zip"), "");
}

// "write" opens for writing only and reads no zip, on an item as on a host
// file: a zip refuses it, something else is no zip, an empty file or item
// is an empty zip. So too on a host file that another mount holds: the
// refusal leaves that mount reading the zip (`after`), and on an empty file
// the two mounts share the zip, each by its own mode.
TEST_F(ZipDoors, AWriteMountReadsNoZipOnAnItemAsOnAHostFile)
{
    MakeTree(P("o.zip"));
    MakeTree(P("h.zip"));
    MakeZip(P("e.zip"), {{"'empty.zip'", "b''"}});
    Write("empty.zip", "");
    Write("held.zip", "");
    Write("text.txt", "not a zip");
    const struct {
        const char* name;
        std::string mount;
        std::string exceptionName;
        std::string message;
        std::string after = {};
    } rows[] = {
        {"a zip item", MountAt("w", "o://inner.zip", "write"), "EReadError", "Stream read error"},
        {"a host zip a read mount holds", Mount("h", "h.zip", "read") + Mount("w", "h.zip", "write"), "EReadError",
         "Stream read error", ReadInto("got", "h://o.txt")},
        {"a host zip a readWrite mount holds", Mount("h", "h.zip") + Mount("w", "h.zip", "write"), "EReadError",
         "Stream read error", ReadInto("got", "h://o.txt")},
        {"an empty file a read mount holds", Mount("h", "held.zip", "read") + Mount("w", "held.zip", "write"), "", "",
         ReadInto("got", "h://x.txt")},
        {"a host zip", Mount("w", "h.zip", "write"), "EReadError", "Stream read error"},
        {"a text item", MountAt("w", "o://o.txt", "write"), "EArchiveException", "Not a zip archive"},
        {"a text file", Mount("w", "text.txt", "write"), "EArchiveException", "Not a zip archive"},
        {"an empty item", Mount("e", "e.zip") + MountAt("w", "e://empty.zip", "write"), "", ""},
        {"an empty file", Mount("w", "empty.zip", "write"), "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string script = Mount("o", "o.zip") + row.mount + WriteText("w://x.txt", "x");
        const std::uint32_t result = k.Exec(script);
        if (row.exceptionName.empty()) {
            EXPECT_EQ(result, 0u) << Message(result);
        } else {
            ExpectFailure(result, row.exceptionName, row.message, script);
        }
        if (!row.after.empty()) {
            const std::uint32_t after = k.Exec(row.after);
            EXPECT_EQ(after, 0u) << Message(after);
            EXPECT_EQ(Var("got"), Hex(row.exceptionName.empty() ? "x" : "o.txt"));
        }
        EXPECT_EQ(k.Exec("secure al unmount \"w\"\nsecure al unmount \"e\"\nsecure al unmount \"h\"\nal unmount "
                         "\"o\"\n"),
                  0u);
    }
    for (const char* zip : {"o.zip", "h.zip"}) {
        EXPECT_EQ(Tree(P(zip)), "o.txt=o.txt inner.zip");
        EXPECT_EQ(Tree(P(zip), "inner.zip"), "i.txt=i.txt");
    }
    EXPECT_EQ(Tree(P("e.zip"), "empty.zip"), "x.txt=x");
    EXPECT_EQ(Tree(P("empty.zip")), "x.txt=x");
    EXPECT_EQ(Tree(P("held.zip")), "x.txt=x");
}

// Non-zip bytes written over a mounted item: a read through the mount says
// so, the mount can go (it holds nothing), then the outer mount, and the
// listings work in every context.
TEST_F(ZipDoors, AnItemThatIsNoLongerAZipLetsItsMountsGo)
{
    MakeTree(P("o.zip"));
    ASSERT_EQ(k.Exec(CreateContexts({"b"})), 0u);
    const std::string script = Mount("o", "o.zip") + MountAt("i", "o://inner.zip") + ReadInto("before", "i://i.txt") +
                               WriteText("o://inner.zip", "not a zip");
    const std::uint32_t result = k.Exec(script);
    EXPECT_EQ(result, 0u) << Message(result);
    EXPECT_EQ(Var("before"), Hex("i.txt"));
    const std::string read = ReadInto("after", "i://i.txt");
    ExpectFailure(k.Exec(read), "EArchiveException", "Not a zip archive", read);
    const std::uint32_t unmounted = k.Exec("al unmount \"i\"\nal unmount \"o\"\nal list\nfs dir\n");
    EXPECT_EQ(unmounted, 0u) << Message(unmounted);
    EXPECT_EQ(k.Exec("al list\n", "b"), 0u);
    EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip");
    EXPECT_EQ(Read("o.zip").find("not a zip") != std::string::npos, true);
}

// An empty item name is refused as "/" is, and the zip stays as it was.
TEST_F(ZipDoors, AnEmptyItemNameIsRefused)
{
    MakeTree(P("o.zip"));
    const struct {
        std::string name;
        std::string message;
    } rows[] = {
        {"o://", "zip item name \"\" is empty: an item needs a name"},
        {"o:///", "zip item name \"/\" has no name after its drive or leading \"/\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string script = Mount("o", "o.zip") + WriteText(row.name, "x");
        ExpectFailure(k.Exec(script), "EArchiveException", row.message, script);
        EXPECT_EQ(k.Exec("al unmount \"o\"\n"), 0u);
        EXPECT_EQ(Tree(P("o.zip")), "o.txt=o.txt inner.zip");
    }
}

// The library's own copy or write over a mounted host zip, or its change
// of the file in place (an append): the mount reads the file as it is now
// before its next use, and a write through it lands in it.
TEST_F(ZipDoors, TheLibrarysOwnReplacementOfAMountedZipIsReadBeforeTheNextUse)
{
    const struct {
        const char* name;
        std::string replace;
        std::string readBack; // an entry of the new file, through the mount
        std::string want;
    } rows[] = {
        {"copy", "fs file " + Q("alt.zip") + " copy " + Q("o.zip") + "\n", "ALT", "alt.txt=ALT new.txt=n"},
        {"write", "fs file " + Q("o.zip") + " write (fs file " + Q("alt.zip") + " read)\n", "ALT",
         "alt.txt=ALT new.txt=n"},
        {"append", "fs file " + Q("o.zip") + " append \"trailing bytes\"\n", "", "o.txt=o.txt inner.zip new.txt=n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MakeTree(P("o.zip"));
        MakeZip(P("alt.zip"), {{"'alt.txt'", "b'ALT'"}});
        const std::string script = Mount("o", "o.zip") + MountAt("i", "o://inner.zip") + ReadInto("old", "i://i.txt") +
                                   row.replace + (row.readBack.empty() ? "" : ReadInto("alt", "o://alt.txt")) +
                                   WriteText("o://new.txt", "n") + "al unmount \"i\"\nal unmount \"o\"\n";
        const std::uint32_t result = k.Exec(script);
        EXPECT_EQ(result, 0u) << Message(result);
        EXPECT_EQ(Var("old"), Hex("i.txt"));
        if (!row.readBack.empty()) {
            EXPECT_EQ(Var("alt"), Hex(row.readBack));
        }
        EXPECT_EQ(Tree(P("o.zip")), row.want);
    }
}

// The image library's save over a mounted host zip: the mount reads the
// file as it is now before its next use (a PNG is no zip, each use says so)
// and lets go at its unmount.
TEST_F(ZipDoors, AnImageSavedOverAMountedZipIsReadBeforeTheNextUse)
{
    MakeTree(P("o.png"));
    const std::uint32_t saved =
        k.Exec(Mount("o", "o.png") + WriteText("o://w.txt", "w") +
               "kiv handler logger take\n$simple $h\n$h = kiv handler create 1\n$stream $red\n"
               "$red = kiv colour create 255 255 0 0\n$simple $i\n$i = kiv handler $h image create empty 2 2 $red\n"
               "kiv handler image $i save to file " +
               Q("o.png") + "\n");
    EXPECT_EQ(saved, 0u) << Message(saved);
    for (const std::string& use : {ReadInto("old", "o://o.txt"), WriteText("o://new.txt", "n")})
        ExpectFailure(k.Exec(use), "EArchiveException", "Not a zip archive", use);
    EXPECT_EQ(k.Exec("al unmount \"o\"\n"), 0u);
    EXPECT_EQ(Read("o.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A call writes into a zip inside a zip; on a line it logs, a nested call
// of its context fails to save (the folder takes no file), which drops the
// outer call's write too. The outer call then fails for a reason of its
// own: its message names the lost save after its own.
TEST_F(ZipDoors, ACallThatFailsForItsOwnReasonNamesTheSaveThatLostItsWrite)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeTree(P("ro/o.zip"));
    std::uint32_t nested = 0;
    AnswerLines([&](const std::string& line) {
        if (line.find("@nested") == std::string::npos) return;
        Close();
        nested = k.Exec(WriteText("o://b.txt", "b"));
        Open();
    });
    const std::uint32_t outer =
        k.Exec(Mount("o", "ro/o.zip") + MountAt("i", "o://inner.zip") + WriteText("i://a.txt", "a") +
               "print \"@nested\"\nfs file " + Q("nothere/x") + " read\n");
    AnswerLines(nullptr);
    EXPECT_EQ(Message(nested), Lost("ro/o.zip"));
    EXPECT_EQ(Message(outer),
              "Cannot open file \"" + P("nothere/x") + "\". No such file or directory; " + Lost("ro/o.zip"));
    k.Exec("secure al unmount \"i\"\nsecure al unmount \"o\"\n");
    EXPECT_EQ(Tree(P("ro/o.zip"), "inner.zip"), "i.txt=i.txt");
}

// Two contexts on two host threads go through the doors at once: a writes
// into an item of a zip that b mounts too and reads the other item that
// b's ps writer starts anew and fills; b's read mount of the shared item
// refuses its write. Every write of every call that returned 0 is in the
// file at the end, and every refusal was one.
TEST_F(ZipDoors, TwoContextsOnThreadsThroughTheDoorsLoseNoWriteOfACallThatReturned0)
{
    MakeZip(P("o.zip"), {{"'inner.zip'", "make([('i.txt', b'i')])"}, {"'other.zip'", "make([('x.txt', b'x')])"}});
    Write("wx.txt", "WX");
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    constexpr int kRounds = 12;
    std::vector<std::string> aWrote;
    std::vector<std::string> bWrote;
    TFailures failures;
    const auto fail = [&](const std::string& what) { failures.Add(what); };
    std::thread a([&] {
        for (int n = 0; n < kRounds; ++n) {
            const std::string entry = "a" + std::to_string(n) + ".txt";
            const std::uint32_t result =
                k.Exec(Mount("oa", "o.zip") + MountAt("ia", "oa://inner.zip") + WriteText("ia://" + entry, "A") +
                           MountAt("ra", "oa://other.zip", "read") + "fs dir\nal unmount \"ra\"\nal unmount \"ia\"\n" +
                           "al unmount \"oa\"\n",
                       "a");
            if (result == 0) {
                aWrote.push_back(entry);
            } else {
                fail("a: " + k.Exception(result).message);
                k.Exec("secure al unmount \"ra\"\nsecure al unmount \"ia\"\nsecure al unmount \"oa\"\n", "a");
            }
        }
    });
    std::thread b([&] {
        for (int n = 0; n < kRounds; ++n) {
            const std::string entry = "b" + std::to_string(n) + ".txt";
            const std::uint32_t result = k.Exec(
                Mount("ob", "o.zip") + MountAt("ib", "ob://inner.zip") + MountAt("rb", "ob://inner.zip", "read") +
                    "secure fs file \"rb://refused.txt\" write \"R\"\n" + WriteText("ib://" + entry, "B") +
                    "ps writer create \"ob://other.zip\"\nps writer replace \"w.txt\" " + Q("wx.txt") +
                    "\nps writer close\nal unmount \"rb\"\nal unmount \"ib\"\nal unmount \"ob\"\n",
                "b");
            if (result == 0) {
                bWrote.push_back(entry);
                if (Var("scmdEx", "b") != "1") fail("b: the read mount took a write");
            } else {
                fail("b: " + k.Exception(result).message);
                k.Exec("secure al unmount \"rb\"\nsecure al unmount \"ib\"\nsecure al unmount \"ob\"\n", "b");
            }
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(failures.list, std::vector<std::string>{});
    const std::string inner = Tree(P("o.zip"), "inner.zip");
    for (const auto& entry : aWrote)
        EXPECT_NE(inner.find(entry + "=A"), std::string::npos) << entry << " in " << inner;
    for (const auto& entry : bWrote)
        EXPECT_NE(inner.find(entry + "=B"), std::string::npos) << entry << " in " << inner;
    EXPECT_EQ(inner.find("refused"), std::string::npos) << inner;
    EXPECT_EQ(Tree(P("o.zip"), "other.zip"), "w.txt=WX");
}

// The same on two host threads: context a's call writes into a zip inside
// a zip and, on a line it logs, a nested call of a's fails to save (the
// folder takes no file) before a's call fails for its own reason; context
// b meanwhile writes into the same item through mounts of its own. Every
// write of every call that returned 0 is in the file at the end, and a
// write of a's that is not there is named in a's message.
TEST_F(ZipDoors, OnThreadsACallThatFailsForItsOwnReasonNamesEveryLostWrite)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeTree(P("ro/o.zip"));
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    constexpr int kRounds = 8;
    const std::string ownReason = "Cannot open file \"" + P("nothere/x") + "\". No such file or directory";
    std::vector<std::string> aMessages(kRounds);
    std::vector<std::uint32_t> nested(kRounds, 0);
    std::vector<std::string> bWrote;
    TFailures failures;
    const auto fail = [&](const std::string& what) { failures.Add(what); };
    AnswerLines([&](const std::string& line) {
        const std::size_t at = line.find("@nested ");
        if (at == std::string::npos) return;
        const int n = std::stoi(line.substr(at + 8));
        Close();
        nested[n] = k.Exec(WriteText("oa://c" + std::to_string(n) + ".txt", "C"), "a");
        Open();
    });
    std::thread a([&] {
        for (int n = 0; n < kRounds; ++n) {
            const std::uint32_t result =
                k.Exec(Mount("oa", "ro/o.zip") + MountAt("ia", "oa://inner.zip") +
                           WriteText("ia://a" + std::to_string(n) + ".txt", "A") + "print \"@nested " +
                           std::to_string(n) + "\"\nfs file " + Q("nothere/x") + " read\n",
                       "a");
            aMessages[n] = Message(result);
            k.Exec("secure al unmount \"ia\"\nsecure al unmount \"oa\"\n", "a");
        }
    });
    std::thread b([&] {
        for (int n = 0; n < kRounds; ++n) {
            const std::string entry = "b" + std::to_string(n) + ".txt";
            const std::uint32_t result =
                k.Exec(Mount("ob", "ro/o.zip") + MountAt("ib", "ob://inner.zip") + WriteText("ib://" + entry, "B") +
                           "al unmount \"ib\"\nal unmount \"ob\"\n",
                       "b");
            if (result == 0) {
                bWrote.push_back(entry);
            } else {
                const std::string message = Message(result);
                if (message.find("saved") == std::string::npos) fail("b: " + message);
                k.Exec("secure al unmount \"ib\"\nsecure al unmount \"ob\"\n", "b");
            }
        }
    });
    a.join();
    b.join();
    AnswerLines(nullptr);
    EXPECT_EQ(failures.list, std::vector<std::string>{});
    const std::string inner = Tree(P("ro/o.zip"), "inner.zip");
    const std::string outer = Tree(P("ro/o.zip"));
    for (const auto& entry : bWrote)
        EXPECT_NE(inner.find(entry + "=B"), std::string::npos) << entry << " in " << inner;
    for (int n = 0; n < kRounds; ++n) {
        const std::string& message = aMessages[n];
        EXPECT_EQ(message.rfind(ownReason, 0), 0u) << message;
        const bool named = message.find("were not saved") != std::string::npos;
        if (inner.find("a" + std::to_string(n) + ".txt=A") == std::string::npos) {
            EXPECT_TRUE(named) << "a" << n << ".txt is lost and a's call said only: " << message;
        }
        if (nested[n] == 0) {
            EXPECT_NE(outer.find("c" + std::to_string(n) + ".txt=C"), std::string::npos) << n << " in " << outer;
        }
    }
}

} // namespace
} // namespace e2e
