// The rules of a host zip on every other kind of archive, through the
// exports: a firmware package's archives are not freed while a mount still
// works on them, a zip made anew on an encrypted host file keeps the old
// file until its first save (and through a kill or a full disk), a failed
// write onto a pad file keeps the old file, a write into a compiler overlay
// is refused at the open, and a zip on a sealed encrypted item takes every
// save.

#include "HostRun.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using PadSimulator = qelsim::test::ControlLibrary;

class ArchiveKinds : public TFolderScriptTest {
protected:
    ArchiveKinds() : TFolderScriptTest("kestrun_kinds_")
    {
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
    }
    ~ArchiveKinds() override
    {
        k.Deinitialize();
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
    }

    std::string PadFile(const char* name)
    {
        std::vector<std::uint8_t> data(1 << 21);
        std::uint32_t length = 0;
        if (sim.qelsim_file_read(pad, name, data.data(), static_cast<std::uint32_t>(data.size()), &length) != 0)
            return "(none)";
        return std::string(data.begin(), data.begin() + length);
    }

    // An encrypted mount "s" over the folder with the pass phrase "pw1".
    static std::string Crypted() { return "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n"; }
    // The name of a host file of the test's folder through the mount "s".
    std::string S(const std::string& name) const { return "\"s://" + P(name) + "\""; }

    // What the zip in the encrypted file `name` holds, read through a mount
    // of its own: the names of its entries and the content of `entry`.
    std::string EncryptedZip(const std::string& name, const std::string& entry)
    {
        k.Deinitialize();
        const std::uint32_t handle = k.Exec(Crypted() + "al mount \"zip\" \"r\" " + S(name) +
                                            " \"read\"\n"
                                            "$simple $e = (stream to byte string (fs file \"r://" +
                                            entry + "\" read))\n");
        if (handle != 0) return "<" + k.Exception(handle).message + ">";
        return Var("e");
    }

    // The pad anew, with no files.
    void ResetPad()
    {
        k.Deinitialize();
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
    }

    // The doors a zip is mounted on an item of, each with the item's name:
    // an item of a host zip, an encrypted file, a pad file.
    struct TDoor {
        const char* kind;
        std::string mount;
        std::string item;
        // The mount in a later call, which finds what the first one made.
        std::string again;
    };
    std::vector<TDoor> Doors() const
    {
        return {
            {"zip item", "al mount \"zip\" \"o\" " + Q("o.zip") + " \"create\"\n", "\"o://in.zip\"",
             "al mount \"zip\" \"o\" " + Q("o.zip") + " \"readWrite\"\n"},
            {"encrypted", Crypted(), S("in.zip"), Crypted()},
            {"pad", "al mount pad 0 \"p\"\n", "\"p://in.zip\"", "al mount pad 0 \"p\"\n"},
        };
    }
    // Two zips as host files, {a.txt: "A"} and {b.txt: "B"}, and a file
    // that is no zip.
    void WriteDoorSources() const
    {
        ASSERT_TRUE(Python("import zipfile\n"
                           "zipfile.ZipFile('old.zip', 'w').writestr('a.txt', 'A')\n"
                           "zipfile.ZipFile('new.zip', 'w').writestr('b.txt', 'B')\n"
                           "open('raw.bin', 'wb').write(b'XYZ')\n"))
            << Read("py.out");
    }

    PadSimulator sim;
    std::uint32_t pad = 0;
};

// ---- nothing freed under a user ----

// A package's zip ("fu ressource mount") and its update archive ("update
// mount") with an encrypted mount, an overlay or a zip mount on them: the
// commands that would free them are refused, naming the user, and the user
// still reads afterwards; once the user is unmounted they go.
TEST_F(ArchiveKinds, APackagesArchivesAreNotFreedUnderTheirUsers)
{
    const std::string package = "fu ressource \"r\" open " + Q("u.zip") +
                                " \"create\"\n"
                                "fu ressource \"r\" mount \"m\"\n"
                                "fs file \"m://a.png\" write (stream from byte string \"00\")\n"
                                "fu ressource \"r\" update count set 1\n"
                                "fu ressource \"r\" update 0 item count set 1\n"
                                "fu ressource \"r\" update 0 item 0 id set \"a\"\n"
                                "fu ressource \"r\" update 0 item 0 location set \"a.png\"\n"
                                "fu ressource \"r\" update 0 mount \"u\"\n";
    const std::string onM = "al mount crypted archive \"aes256\" \"s\" \"m\" \"pw1\"\n";
    const std::string onU = "al mount crypted archive \"aes256\" \"s\" \"u\" \"pw1\"\n";
    const std::string closed = " and can not be closed";
    const std::string unmounted = " and can not be unmounted";
    const struct {
        const char* what;
        std::string user;
        std::string step;
        std::string message;
        // Read by the user after the refused step.
        std::string after;
    } cases[] = {
        {"close under an encrypted mount", onM, "fu ressource \"r\" close",
         "The ressource r is used by the archive with prefix: s" + closed, "(fs file \"s://a.png\" read)"},
        {"close under a mount on the update", onU, "fu ressource \"r\" close",
         "The ressource r is used by the archive with prefix: s" + closed, "(fs file \"s://a\" read)"},
        {"reopening the name", onM, "fu ressource \"r\" open " + Q("v.zip") + " \"create\"",
         "The ressource r is used by the archive with prefix: s" + closed, "(fs file \"s://a.png\" read)"},
        {"unmounting the package", onM, "fu ressource \"r\" unmount",
         "The ressource r is used by the archive with prefix: s" + unmounted, "(fs file \"s://a.png\" read)"},
        {"unmounting the update", onU, "fu ressource \"r\" update 0 unmount",
         "The update archive of the ressource r is used by the archive with prefix: s" + unmounted,
         "(fs file \"s://a\" read)"},
        {"mounting another update", onU, "fu ressource \"r\" update 0 mount \"u2\"",
         "The update archive of the ressource r is used by the archive with prefix: s" + unmounted,
         "(fs file \"s://a\" read)"},
        {"close under a compiler overlay", "al mount compiler overlay \"c\" \"m\"\n", "fu ressource \"r\" close",
         "The ressource r is used by the archive with prefix: c" + closed, "(fs file \"m://a.png\" read)"},
        {"close under a zip on an item", "al mount \"zip\" \"z\" \"m://in.zip\" \"create\"\n",
         "fu ressource \"r\" close", "The ressource r is used by the archive with prefix: z" + closed,
         "(fs file \"m://a.png\" read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run({package + c.user + c.step + "\n", {}, "EArchiveManagerException", c.message});
        Run({package + c.user + "secure " + c.step + "\n$simple $n = (stream size " + c.after + ")\nal list\n",
             {{"n", "1"}},
             {},
             {},
             {"u: 1 Items"}});
    }
    // Freed when the user goes.
    Run(TScriptCase{package + onM + "al unmount \"s\"\nfu ressource \"r\" close\n"});
    Run(TScriptCase{package + onU +
                    "al unmount \"s\"\nfu ressource \"r\" update 0 unmount\nfu ressource \"r\" close\n"});
}

// ---- a zip made anew on an encrypted host file ----

// "al mount ... create" and "ps writer create" over an encrypted host file
// leave the old file as it was until the first save, and every later save
// (of a sealed item too) lands.
TEST_F(ArchiveKinds, AZipMadeAnewOnAnEncryptedFileKeepsTheOldFileUntilItsSave)
{
    Write("old.txt", "OLD");
    Write("new.txt", "NEW");
    Write("two.txt", "TWO");
    const struct {
        const char* what;
        std::string item; // as the encrypted mount names it
        std::string open;
        std::string first;
        std::string second;
        std::string close;
    } cases[] = {
        {"mount", "h.enc", "al mount \"zip\" \"a\" " + S("h.enc") + " \"create\"\n",
         "fs file \"a://new.txt\" write (fs file " + Q("new.txt") + " read)\n",
         "fs file \"a://two.txt\" write (fs file " + Q("two.txt") + " read)\n", "al unmount \"a\"\n"},
        {"ps writer", "h.enc", "ps writer create " + S("h.enc") + "\n",
         "ps writer replace \"new.txt\" " + Q("new.txt") + "\n", "ps writer replace \"two.txt\" " + Q("two.txt") + "\n",
         "ps writer close\n"},
        {"sealed mount", "h.enc:seal", "al mount \"zip\" \"a\" " + S("h.enc:seal") + " \"create\"\n",
         "fs file \"a://new.txt\" write (fs file " + Q("new.txt") + " read)\n",
         "fs file \"a://two.txt\" write (fs file " + Q("two.txt") + " read)\n", "al unmount \"a\"\n"},
        {"sealed ps writer", "h.enc:seal", "ps writer create " + S("h.enc:seal") + "\n",
         "ps writer replace \"new.txt\" " + Q("new.txt") + "\n", "ps writer replace \"two.txt\" " + Q("two.txt") + "\n",
         "ps writer close\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(P("h.enc"));
        Run(TScriptCase{Crypted() + "ps writer create " + S(c.item) + "\nps writer replace \"old.txt\" " +
                        Q("old.txt") + "\nps writer close\n"});
        ASSERT_EQ(EncryptedZip(c.item, "old.txt"), "4F4C44");
        const std::string before = Read("h.enc");
        // Opened anew: the file stays as it was.
        Run(TScriptCase{Crypted() + c.open});
        EXPECT_EQ(Read("h.enc"), before);
        // Saved twice, in one call and in two.
        Run(TScriptCase{Crypted() + c.open + c.first + c.second + c.close});
        EXPECT_EQ(EncryptedZip(c.item, "two.txt"), "54574F");
        EXPECT_EQ(EncryptedZip(c.item, "new.txt"), "4E4557");
        EXPECT_EQ(EncryptedZip(c.item, "old.txt"), "<File not found: old.txt>");
        EXPECT_EQ(Entries(), (std::vector<std::string>{"h.enc", "new.txt", "old.txt", "two.txt"}));
    }
}

// A host killed (kill -9) after the create and before any write leaves the
// old encrypted file byte for byte.
TEST_F(ArchiveKinds, AKillAfterACreateOnAnEncryptedFileLeavesTheOldFile)
{
    Write("old.txt", "OLD");
    const std::string openers[] = {"al mount \"zip\" \"a\" " + S("h.enc") + " \"create\"",
                                   "ps writer create " + S("h.enc")};
    for (const auto& open : openers) {
        SCOPED_TRACE(open);
        fs::remove(P("h.enc"));
        Run(TScriptCase{Crypted() + "ps writer create " + S("h.enc") + "\nps writer replace \"old.txt\" " +
                        Q("old.txt") + "\nps writer close\n"});
        const std::string before = Read("h.enc");
        ASSERT_FALSE(before.empty());
        THostChild child({"-"}, Crypted() + open + "\nprint \"opened\"\n$simple $i = 0\nwhile 1\n$i = $i + 1\nend\n");
        ASSERT_TRUE(child.ReadUntil("opened \n"));
        kill(child.Pid(), SIGKILL);
        child.Wait();
        EXPECT_EQ(Read("h.enc"), before);
        EXPECT_EQ(EncryptedZip("h.enc", "old.txt"), "4F4C44");
    }
}

// A save that the disk has no room for (a file size limit stands in for a
// full disk) fails the write with the cause and leaves the old encrypted
// file, and no temporary file beside it.
TEST_F(ArchiveKinds, ASaveOnAnEncryptedFileWithNoRoomKeepsTheOldFile)
{
    Write("old.txt", "OLD");
    ASSERT_TRUE(Python("import os\nopen('big.bin', 'wb').write(os.urandom(200000))\n")) << Read("py.out");
    Run(TScriptCase{Crypted() + "ps writer create " + S("h.enc") + "\nps writer replace \"old.txt\" " + Q("old.txt") +
                    "\nps writer close\n"});
    const std::string before = Read("h.enc");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit limit{100000, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    THostChild child({"-"}, Crypted() + "al mount \"zip\" \"a\" " + S("h.enc") +
                                " \"create\"\nfs file \"a://big.bin\" write (fs file " + Q("big.bin") + " read)\n");
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    const THostRun run = child.Wait();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(Read("h.enc"), before);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"big.bin", "h.enc", "old.txt", "py.out", "py.py"}));
}

// ---- a failed write keeps what was there ----

// Writes onto a pad file that the pad has no room for are refused, and the
// file keeps its content, whichever command wrote.
TEST_F(ArchiveKinds, AFailedWriteOntoAPadFileKeepsTheOldFile)
{
    ASSERT_TRUE(Python("open('big.bin', 'wb').write(b'b' * 2000000)\n")) << Read("py.out");
    const std::string writes[] = {
        "fs create test file \"p://keep.txt\" 2000000",
        "fs file " + Q("big.bin") + " copy \"p://keep.txt\"",
        "fs stream container \"p://keep.txt\" create \"a:" + P("big.bin") + "\"",
        "fs file \"p://keep.txt\" write (fs file " + Q("big.bin") + " read)",
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write);
        sim.qelsim_file_write(pad, "keep.txt", reinterpret_cast<const std::uint8_t*>("OLD"), 3);
        Run(TScriptCase{"al mount pad 0 \"p\"\nsecure " + write +
                            "\n$simple $failed = $scmdEx\n"
                            "$simple $r = (stream to byte string (fs file \"p://keep.txt\" read))\n",
                        {{"failed", "1"}, {"r", "4F4C44"}}});
        EXPECT_EQ(PadFile("keep.txt"), "OLD");
    }
}

// ---- a write that goes nowhere is refused ----

// Every writing opening of a compiler overlay's item is refused at the open,
// as the image overlays refuse theirs, and the client's item stays.
TEST_F(ArchiveKinds, WritesIntoACompilerOverlayAreRefusedAtTheOpen)
{
    const std::string description = "<dialog size='5'/>";
    Write("dialog.xml", description);
    const std::string zip = "al mount \"zip\" \"d\" " + Q("d.zip") +
                            " \"create\"\nfs file \"d://dialog.xml\" write (fs file " + Q("dialog.xml") +
                            " read)\nal mount compiler overlay \"c\" \"d\"\n";
    const struct {
        std::string step;
        std::string message;
    } steps[] = {
        {"fs file \"c://dialog.xml\" write (stream from byte string \"58595A\")",
         "TJxUiCompilerArchive: create is not supported!"},
        {"fs file \"c://dialog.xml\" append \"XYZ\"", "TJxUiCompilerArchive: readWrite is not supported!"},
        {"fs file " + Q("dialog.xml") + " copy \"c://dialog.xml\"", "TJxUiCompilerArchive: create is not supported!"},
        {"ps writer create \"c://dialog.xml\"", "TJxUiCompilerArchive: create is not supported!"},
        {"al mount \"zip\" \"z\" \"c://dialog.xml\" \"readWrite\"",
         "TJxUiCompilerArchive: readWrite is not supported!"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        Run({zip + s.step + "\n", {}, "EArchiveException", s.message});
        k.Deinitialize();
        EXPECT_EQ(Shell("unzip -p " + P("d.zip") + " dialog.xml"), description);
    }
    // Reading still compiles.
    Run(TScriptCase{zip + "$simple $n = (stream size (fs file \"c://dialog.xml\" read))\n", {{"n", "5"}}});
}

// ---- a zip on an item of a door ----

// A write over the item by another route than the zip mounted on it (a raw
// write, a copy onto it) makes the zip read the item again before its next
// use, whatever the door: the mount and a later opener see what the item
// holds now, in the same call and the next.
TEST_F(ArchiveKinds, AWriteOverAnItemMakesTheZipOnItReadItAgain)
{
    WriteDoorSources();
    const struct {
        const char* route;
        std::string before; // what the item holds before the zip is mounted
        std::string mode;   // the first mount's mode
        std::string write;  // ITEM stands for the item
    } routes[] = {
        {"write", "old.zip", "read", "fs file ITEM write (fs file " + Q("new.zip") + " read)"},
        {"copy", "old.zip", "read", "fs file " + Q("new.zip") + " copy ITEM"},
        {"write under a create", "raw.bin", "create", "fs file ITEM write (fs file " + Q("new.zip") + " read)"},
        {"copy under a create", "old.zip", "create", "fs file " + Q("new.zip") + " copy ITEM"},
    };
    for (const TDoor& door : Doors()) {
        for (const auto& route : routes) {
            SCOPED_TRACE(std::string(door.kind) + ": " + route.route);
            for (const char* file : {"o.zip", "in.zip"})
                fs::remove(P(file));
            ResetPad();
            std::string write = route.write;
            write.replace(write.find("ITEM"), 4, door.item);
            const std::string read = "$simple $b = (stream to byte string (fs file \"m://b.txt\" read))\n"
                                     "$simple $b2 = (stream to byte string (fs file \"m2://b.txt\" read))\n"
                                     "secure fs file \"m://a.txt\" read\n$simple $a = $scmdEx\n";
            Run(TScriptCase{door.mount + "fs file " + door.item + " write (fs file " + Q(route.before) + " read)\n" +
                                "al mount \"zip\" \"m\" " + door.item + " \"" + route.mode + "\"\n" + write + "\n" +
                                "al mount \"zip\" \"m2\" " + door.item + " \"read\"\n" + read,
                            {{"b", "42"}, {"b2", "42"}, {"a", "1"}}});
            // The mount, the write and the reads in three calls.
            k.Deinitialize();
            EXPECT_EQ(k.Exec(door.mount + "fs file " + door.item + " write (fs file " + Q(route.before) + " read)\n" +
                             "al mount \"zip\" \"m\" " + door.item + " \"" + route.mode + "\"\n"),
                      0u);
            EXPECT_EQ(k.Exec(write + "\n"), 0u);
            EXPECT_EQ(k.Exec("al mount \"zip\" \"m2\" " + door.item + " \"read\"\n" + read), 0u);
            EXPECT_EQ(Var("b") + " " + Var("b2") + " " + Var("a"), "42 42 1");
        }
        // An item that is no zip any more fails each use of the mount, which
        // holds nothing and unmounts, leaving the item as written.
        SCOPED_TRACE(std::string(door.kind) + ": no zip");
        for (const char* mode : {"read", "create"}) {
            fs::remove(P("o.zip"));
            fs::remove(P("in.zip"));
            ResetPad();
            Run(TScriptCase{door.mount + "fs file " + door.item + " write (fs file " + Q("old.zip") + " read)\n" +
                                "al mount \"zip\" \"m\" " + door.item + " \"" + mode + "\"\n" + "fs file " + door.item +
                                " write (fs file " + Q("raw.bin") +
                                " read)\nsecure fs file \"m://a.txt\" read\n$simple $failed = $scmdEx\n"
                                "al unmount \"m\"\n$simple $r = (stream to byte string (fs file " +
                                door.item + " read))\n",
                            {{"failed", "1"}, {"r", "58595A"}}});
        }
    }
}

// A zip on an item of an encrypted mount over a zip mount reads the item
// again once the host zip under them changed by a route that does not go
// through the door: the library's own copy over the host zip, another
// program renaming a file over it or rewriting it in place. Before the change
// the item holds old.zip's encryption ({a.txt}), after it new.zip's
// ({b.txt}); the mount reads b.txt and no longer finds a.txt, in the same
// call and the next.
TEST_F(ArchiveKinds, AZipOnAnEncryptedItemInAZipSeesTheHostZipAsItIsNow)
{
    WriteDoorSources();
    const std::string doors = "al mount \"zip\" \"o\" " + Q("o.zip") +
                              " \"readWrite\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n";
    // o.zip with the item in.zip encrypted from `source`, kept as `copy`.
    const auto host = [&](const std::string& source, const std::string& copy) {
        fs::remove(P("o.zip"));
        Run(TScriptCase{"al mount \"zip\" \"o\" " + Q("o.zip") +
                        " \"create\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n"
                        "fs file \"s://in.zip\" write (fs file " +
                        Q(source) + " read)\nal unmount \"s\"\nal unmount \"o\"\n"});
        fs::copy_file(P("o.zip"), P(copy), fs::copy_options::overwrite_existing);
    };
    host("new.zip", "o-new.zip");
    host("old.zip", "o-old.zip");
    const std::string mount = doors + "al mount \"zip\" \"m\" \"s://in.zip\" \"read\"\n";
    const std::string before = "$simple $a = (stream to byte string (fs file \"m://a.txt\" read))\n";
    const std::string after = "$simple $b = (stream to byte string (fs file \"m://b.txt\" read))\n"
                              "secure fs file \"m://a.txt\" read\n$simple $gone = $scmdEx\n";
    const struct {
        const char* route;
        std::string inCall;                 // the change as a command
        std::function<void()> betweenCalls; // the change by another program
    } routes[] = {
        {"the library's copy over the host zip", "fs file " + Q("o-new.zip") + " copy " + Q("o.zip") + "\n", {}},
        {"another program's rename over the host zip", "",
         [&] {
             fs::copy_file(P("o-new.zip"), P("o.zip.new"), fs::copy_options::overwrite_existing);
             fs::rename(P("o.zip.new"), P("o.zip"));
         }},
        {"another program's rewrite in place", "", [&] { Write("o.zip", Read("o-new.zip")); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        fs::copy_file(P("o-old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
        if (!route.inCall.empty()) {
            Run(TScriptCase{mount + before + route.inCall + after, {{"a", "41"}, {"b", "42"}, {"gone", "1"}}});
            fs::copy_file(P("o-old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
        }
        // The mount, the change and the reads in three calls.
        k.Deinitialize();
        EXPECT_EQ(k.Exec(mount + before), 0u);
        EXPECT_EQ(Var("a"), "41");
        if (route.betweenCalls) {
            route.betweenCalls();
        } else {
            EXPECT_EQ(k.Exec(route.inCall), 0u);
        }
        EXPECT_EQ(k.Exec(after), 0u);
        EXPECT_EQ(Var("b") + " " + Var("gone"), "42 1");
    }
}

// Two zips on encrypted items, the second on an item of the first: after
// another route rewrites the first one's item (a copy through the encrypted
// mount), the next use opens it again. Telling the zips on the door apart
// then asks the second zip's door, which reads through the first zip while
// it is being opened again: that reads it as it stands instead of opening
// it again without end (a stack overflow before). Every write is kept.
TEST_F(ArchiveKinds, AZipOpenedAgainUnderAZipOnAnEncryptedItemOfItself)
{
    const auto read = [](const std::string& var, const std::string& name) {
        return "$simple $" + var + " = (stream to byte string (fs file \"" + name + "\" read))\n";
    };
    const std::string mounts = "al mount \"zip\" \"m1\" " + Q("b.zip") +
                               " \"create\"\n"
                               "fs file \"m1://a.txt\" write \"A\"\n"
                               "al mount crypted archive \"aes256\" \"s1\" \"m1\" \"pw\"\n"
                               "al mount \"zip\" \"m3\" \"s1://inner.zip\" \"create\"\n"
                               "fs file \"m3://k.txt\" write \"K\"\n"
                               "al mount crypted archive \"aes256\" \"s2\" \"m3\" \"pw\"\n"
                               "al mount \"zip\" \"m4\" \"s2://in2.zip\" \"create\"\n"
                               "fs file \"m4://q.txt\" write \"Q\"\n";
    const std::string rewrite = "fs file \"s1://inner.zip\" copy \"s1://other.zip\"\n"
                                "fs file \"s1://other.zip\" copy \"s1://inner.zip\"\n";
    const std::string unmount = "al unmount \"m4\"\nal unmount \"s2\"\nal unmount \"m3\"\n"
                                "al unmount \"s1\"\nal unmount \"m1\"\n";
    Run(TScriptCase{mounts + rewrite + read("k", "m3://k.txt") + read("q", "m4://q.txt") +
                        "fs file \"m3://k2.txt\" write \"L\"\nfs file \"m4://q2.txt\" write \"R\"\n" + unmount,
                    {{"k", "4B"}, {"q", "51"}}});
    // What the chain holds, read through mounts of its own.
    Run(TScriptCase{"al mount \"zip\" \"m1\" " + Q("b.zip") +
                        " \"read\"\nal mount crypted archive \"aes256\" \"s1\" \"m1\" \"pw\"\n"
                        "al mount \"zip\" \"m3\" \"s1://inner.zip\" \"read\"\n"
                        "al mount crypted archive \"aes256\" \"s2\" \"m3\" \"pw\"\n"
                        "al mount \"zip\" \"m4\" \"s2://in2.zip\" \"read\"\n" +
                        read("a", "m1://a.txt") + read("k", "m3://k.txt") + read("l", "m3://k2.txt") +
                        read("q", "m4://q.txt") + read("r", "m4://q2.txt"),
                    {{"a", "41"}, {"k", "4B"}, {"l", "4C"}, {"q", "51"}, {"r", "52"}}});
}

// The host zip under a zip mount is deleted (by the library's "fs file ...
// delete", or by another program between calls): the mounts can still be
// unmounted, the zip on an item of it and the zip on an encrypted item in
// it too. An unmount that has something to write there fails, naming the
// missing file, and drops it; the next one takes the mount away.
TEST_F(ArchiveKinds, MountsOnADeletedHostZipCanBeUnmounted)
{
    const std::string host = "al mount \"zip\" \"o\" " + Q("o.zip") + " \"readWrite\"\n";
    const std::string crypted = "al mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n";
    const struct {
        const char* what;
        std::string mounts; // "m" the mount to take away, after the others
        std::vector<std::string> order;
    } cases[] = {
        {"the host zip's mount", host + "al mount \"zip\" \"m\" " + Q("o.zip") + " \"read\"\n", {"m", "o"}},
        {"a zip on an item", host + "al mount \"zip\" \"m\" \"o://in.zip\" \"create\"\n", {"m", "o"}},
        {"a zip on an encrypted item",
         host + crypted + "al mount \"zip\" \"m\" \"s://in.zip\" \"create\"\n",
         {"m", "s", "o"}},
        {"a zip written on an encrypted item",
         host + crypted + "al mount \"zip\" \"m\" \"s://in.zip\" \"create\"\nfs file \"m://a.txt\" write \"A\"\n",
         {"m", "s", "o"}},
    };
    for (const auto& c : cases) {
        for (const bool byLibrary : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (byLibrary ? ", deleted by the library" : ", by another program"));
            k.Deinitialize();
            fs::remove(P("o.zip"));
            ASSERT_TRUE(Python("import zipfile\nzipfile.ZipFile('o.zip', 'w').writestr('k.txt', 'K')\n"))
                << Read("py.out");
            ASSERT_EQ(k.Exec(c.mounts), 0u);
            if (byLibrary) {
                EXPECT_EQ(k.Exec("fs file " + Q("o.zip") + " delete\n"), 0u);
            } else {
                fs::remove(P("o.zip"));
            }
            for (const std::string& prefix : c.order) {
                const std::string unmount = "secure al unmount \"" + prefix + "\"\n";
                EXPECT_EQ(k.Exec(unmount + unmount), 0u);
                // Gone: a third unmount finds no such mount.
                const std::uint32_t again = k.Exec("al unmount \"" + prefix + "\"\n");
                EXPECT_EQ(again ? k.Exception(again).message : std::string("unmounted again"),
                          "Archive with prefix: " + prefix + " not found");
            }
            EXPECT_FALSE(fs::exists(P("o.zip")));
        }
    }
}

// A zip mounted "create" on a missing item makes the item hold an empty zip
// at once, as on a host file and an item of a host zip: the item exists,
// another opener reads the empty zip in the same call, and after the stop
// the item is an empty zip though nothing was written.
TEST_F(ArchiveKinds, AZipCreatedOnAMissingItemIsAnEmptyZipAtOnce)
{
    std::vector<TDoor> doors = Doors();
    const std::string cryptedPad = "al mount pad 0 \"p\"\nal mount crypted archive \"aes256\" \"s\" \"p\" \"pw1\"\n";
    doors.push_back({"encrypted pad", cryptedPad, "\"s://in.zip\"", cryptedPad});
    for (const TDoor& door : doors) {
        SCOPED_TRACE(door.kind);
        for (const char* file : {"o.zip", "in.zip"})
            fs::remove(P(file));
        ResetPad();
        const std::string create = "al mount \"zip\" \"a\" " + door.item + " \"create\"\n";
        const std::string reader = "al mount \"zip\" \"b\" " + door.item + " \"read\"\n";
        Run(TScriptCase{door.mount + create + "$simple $exists = (fs file " + door.item + " exists)\n" + reader +
                            "al list\n",
                        {{"exists", "-1"}},
                        {},
                        {},
                        {"b: 0 Items"}});
        // After the library's stop, with nothing written.
        k.Deinitialize();
        Run(TScriptCase{door.again + reader + "al list\n", {}, {}, {}, {"b: 0 Items"}});
    }
}

// A zip mounted "write" on an item reads nothing, as on a host file opened
// for writing only: an item that holds a zip is refused ("Stream read
// error") and keeps it; an empty item is an empty zip.
TEST_F(ArchiveKinds, AZipMountedWriteOnAnItemRefusesAZipThere)
{
    WriteDoorSources();
    for (const TDoor& door : Doors()) {
        SCOPED_TRACE(door.kind);
        fs::remove(P("o.zip"));
        fs::remove(P("in.zip"));
        ResetPad();
        const std::string fill = door.mount + "fs file " + door.item + " write (fs file " + Q("old.zip") + " read)\n";
        Run(TScriptCase{
            fill + "al mount \"zip\" \"w\" " + door.item + " \"write\"\n", {}, "EReadError", "Stream read error"});
        Run(TScriptCase{fill + "secure al mount \"zip\" \"w\" " + door.item + " \"write\"\nal mount \"zip\" \"r\" " +
                            door.item +
                            " \"read\"\n$simple $a = (stream to byte string (fs file \"r://a.txt\" read))\n",
                        {{"a", "41"}}});
        Run(TScriptCase{door.mount + "fs file " + door.item + " write \"\"\nal mount \"zip\" \"w\" " + door.item +
                            " \"write\"\nal list\n",
                        {},
                        {},
                        {},
                        {"w: 0 Items"}});
    }
}

// "fs file ... size get" of a pad file answers its size as the pad lists it
// now, after writes of the same call too; a missing file is told; an append
// makes a missing file, as on every other archive.
TEST_F(ArchiveKinds, APadFileAnswersItsSize)
{
    sim.qelsim_file_write(pad, "keep.txt", reinterpret_cast<const std::uint8_t*>("OLD"), 3);
    const std::string mount = "al mount pad 0 \"p\"\n";
    Run(TScriptCase{mount + "$simple $n = (fs file \"p://keep.txt\" size get)\n", {{"n", "3"}}});
    Run(TScriptCase{mount + "$simple $n = (fs file \"p://KEEP.TXT\" size get)\n", {{"n", "3"}}});
    Run(TScriptCase{mount +
                        "fs file \"p://keep.txt\" write \"HELLO!\"\n$simple $n = (fs file \"p://keep.txt\" size get)\n",
                    {{"n", "6"}}});
    Run(TScriptCase{
        mount + "fs file \"p://missing.txt\" size get\n", {}, "EArchiveException", "Could not find missing.txt"});
    Run(TScriptCase{mount + "fs file \"p://new.txt\" append \"AB\"\n$simple $n = (fs file \"p://new.txt\" size get)\n",
                    {{"n", "2"}}});
    EXPECT_EQ(PadFile("new.txt"), "AB");
    Run(TScriptCase{mount + "fs file \"p://new.txt\" delete\nfs file \"p://new.txt\" size get\n",
                    {},
                    "EArchiveException",
                    "Could not find new.txt"});
}

// ---- every kind of archive ----

// Each kind that "al mount" and "fu ressource" mount, against the rules of a
// host zip: a write lands or is refused at the open, a failed write (a
// container whose second source is missing) keeps the old item, and the
// command that would free the archive under a zip mounted on one of its
// items is refused or leaves that zip working. The kill of a zip made anew
// is in AKillAfterACreateOnAnEncryptedFileLeavesTheOldFile and the host
// zip tests.
TEST_F(ArchiveKinds, EveryKindOfArchiveKeepsTheRulesOfAHostZip)
{
    Write("old.bin", "OLD");
    const std::string package = "fu ressource \"r\" open " + Q("p.zip") + " \"create\"\n";
    const std::string update = package + "fu ressource \"r\" mount \"m\"\n"
                                         "fu ressource \"r\" update count set 1\n"
                                         "fu ressource \"r\" update 0 item count set 2\n"
                                         "fu ressource \"r\" update 0 item 0 id set \"keep.bin\"\n"
                                         "fu ressource \"r\" update 0 item 0 location set \"keep.bin\"\n"
                                         "fu ressource \"r\" update 0 item 1 id set \"in.zip\"\n"
                                         "fu ressource \"r\" update 0 item 1 location set \"in.zip\"\n"
                                         "fu ressource \"r\" update 0 mount \"k\"\n";
    const std::string dialog = "al mount \"zip\" \"d\" " + Q("d.zip") +
                               " \"create\"\nfs file \"d://keep.bin\" write (stream from byte string \"4F4C44\")\n";
    const struct {
        const char* kind;
        std::string mount; // mounts "k"
        std::string item;  // an item of "k" that a zip may hold, less its ".bin" or ".zip"
        std::string free;  // the command that would free "k"
        std::string write, failed, freed, after;
    } kinds[] = {
        {"zip", "al mount \"zip\" \"k\" " + Q("k.zip") + " \"create\"\n", "", "al unmount \"k\"", "4E4557", "4F4C44",
         "EArchiveManagerException: Archive with prefix: k is used by the archive with prefix: u and can not be "
         "unmounted",
         "ok"},
        {"encrypted", Crypted(), P(""), "al unmount \"s\"", "4E4557", "4F4C44", "ok", "ok"},
        {"pad", "al mount pad 0 \"k\"\n", "", "al unmount \"k\"", "4E4557", "4F4C44",
         "EArchiveManagerException: Archive with prefix: k is used by the archive with prefix: u and can not be "
         "unmounted",
         "ok"},
        {"package", package + "fu ressource \"r\" mount \"k\"\n", "", "fu ressource \"r\" close", "4E4557", "4F4C44",
         "EArchiveManagerException: The ressource r is used by the archive with prefix: u and can not be closed", "ok"},
        {"update", update, "", "fu ressource \"r\" update 0 unmount", "4E4557", "4F4C44", "ok", "ok"},
        {"compiler overlay", dialog + "al mount compiler overlay \"k\" \"d\"\n", "", "al unmount \"k\"",
         "EArchiveException: TJxUiCompilerArchive: create is not supported!",
         "EArchiveException: TJxUiCompilerArchive: create is not supported!",
         "EArchiveException: TJxUiCompilerArchive: create is not supported!", "-"},
        {"png overlay", dialog + "al mount png overlay \"k\" \"d\"\n", "", "al unmount \"k\"",
         "EArchiveException: TPngArchive: create is not supported!",
         "EArchiveException: TPngArchive: create is not supported!",
         "EArchiveException: TPngArchive: create is not supported!", "-"},
    };
    // "ok", or "Name: message" of the exception the script returned.
    const auto outcome = [this](const std::string& script) {
        k.Deinitialize();
        const std::uint32_t handle = k.Exec(script);
        if (handle == 0) return std::string("ok");
        const TExceptionInfo info = k.Exception(handle);
        return info.name + ": " + info.message;
    };
    for (const auto& c : kinds) {
        SCOPED_TRACE(c.kind);
        for (const char* file : {"k.zip", "p.zip", "d.zip", "keep.bin", "in.zip"})
            fs::remove(P(file));
        const bool crypted = std::string(c.kind) == "encrypted";
        const std::string prefix = crypted ? "s" : "k";
        const std::string keep = "\"" + prefix + "://" + c.item + "keep.bin\"";
        const std::string in = "\"" + prefix + "://" + c.item + "in.zip\"";
        const bool overlay = std::string(c.kind).find("overlay") != std::string::npos;
        // An overlay's item is its client's "d://keep.bin", which holds "OLD".
        const std::string old = overlay ? "" : "fs file " + keep + " write (stream from byte string \"4F4C44\")\n";
        const std::string read = "$simple $r = (stream to byte string (fs file " + keep + " read))\n";
        // A write, read back.
        std::string result =
            outcome(c.mount + old + "fs file " + keep + " write (stream from byte string \"4E4557\")\n" + read);
        EXPECT_EQ(result == "ok" ? Var("r") : result, c.write);
        // A failed write: the container's first item is written, the second
        // is missing.
        const std::string container =
            "fs stream container " + keep + " create \"a:" + P("old.bin") + ",b:" + P("missing.bin") + "\"\n";
        if (overlay) {
            EXPECT_EQ(outcome(c.mount + container), c.failed);
        } else {
            result = outcome(c.mount + old + "secure " + container + "$simple $failed = $scmdEx\n" + read);
            EXPECT_EQ(result == "ok" ? Var("failed") + " " + Var("r") : result, "1 " + c.failed);
        }
        // Freed under a zip on an item, which writes before and after.
        const std::string user = "al mount \"zip\" \"u\" " + in +
                                 " \"create\"\nfs file \"u://x.txt\" write (stream from byte string \"58\")\n";
        result = outcome(c.mount + user + c.free + "\n");
        EXPECT_EQ(result, c.freed);
        if (c.after != "-") {
            result = outcome(c.mount + user + "secure " + c.free +
                             "\nfs file \"u://y.txt\" write (stream from byte string \"59\")\n"
                             "$simple $y = (stream to byte string (fs file \"u://y.txt\" read))\n");
            EXPECT_EQ(result == "ok" ? (Var("y") == "59" ? "ok" : Var("y")) : result, c.after);
        }
    }
}

} // namespace
} // namespace e2e
