// A zip on an item of an archive that is no zip (a door: an encrypted mount
// over a zip mount or over the file system, the pad) keeps the rule that a
// call that returns 0 has every write it made in the file, through the
// exports: the ps writer's adds after another route wrote the item land in
// the item as it is then, as a mount's writes do, or fail; and a zip made
// anew there whose item changed under it by a route that did not go through
// the door refuses its save, keeping the change, as a host zip does.

#include "ScriptTable.h"
#include "TestFiles.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using PadSimulator = qelsim::test::ControlLibrary;

class DoorZipChanges : public TFolderScriptTest {
protected:
    DoorZipChanges() : TFolderScriptTest("kestrun_doorzip_")
    {
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
    }
    ~DoorZipChanges() override
    {
        k.Deinitialize();
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
    }

    // The library and the pad anew, with none of the files a case made.
    void Reset()
    {
        k.Deinitialize();
        sim.qelsim_reset(1);
        for (const char* file : {"o.zip", "in.zip"})
            fs::remove(P(file));
    }

    // Two zips as host files, {a.txt: "A"} and {b.txt: "B"}, a file that is
    // no zip, and the sources of the entries the cases add.
    void WriteSources() const
    {
        ASSERT_TRUE(Python("import zipfile\n"
                           "zipfile.ZipFile('old.zip', 'w').writestr('a.txt', 'A')\n"
                           "zipfile.ZipFile('new.zip', 'w').writestr('b.txt', 'B')\n"
                           "open('raw.bin', 'wb').write(b'XYZ')\n"
                           "for name, text in (('first', 'F'), ('later', 'L'), ('next', 'N')):\n"
                           "    open(name + '.txt', 'w').write(text)\n"))
            << Read("py.out");
    }

    // The doors that can hold a zip on an item, each with the script that
    // mounts it over what is there, the one that mounts it anew (a zip
    // mount made anew under an encrypted one), and the item's name.
    struct TDoor {
        const char* kind;
        std::string mount;
        std::string item;
        std::string make;
    };
    std::vector<TDoor> Doors() const
    {
        return {
            {"encrypted over a zip mount",
             "al mount \"zip\" \"o\" " + Q("o.zip") +
                 " \"readWrite\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n",
             "\"s://in.zip\"",
             "al mount \"zip\" \"o\" " + Q("o.zip") +
                 " \"create\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n"},
            {"encrypted over the file system", "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n",
             "\"s://" + P("in.zip") + "\"", "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n"},
            {"pad file", "al mount pad 0 \"p\"\n", "\"p://in.zip\"", "al mount pad 0 \"p\"\n"},
        };
    }

    static std::string Item(std::string script, const std::string& item)
    {
        for (std::size_t at = script.find("ITEM"); at != std::string::npos; at = script.find("ITEM", at))
            script.replace(at, 4, item);
        return script;
    }

    // What the zip in the door's item holds, read through a mount of its
    // own in a new start of the library: "b.txt later.txt ..." for the
    // entries of `names` that it holds with the contents the sources give
    // them, or why it cannot be read.
    std::string Holds(const TDoor& door, const std::vector<std::string>& names)
    {
        k.Deinitialize();
        std::string script = door.mount + "al mount \"zip\" \"r\" " + door.item + " \"read\"\n";
        for (const std::string& name : names)
            script += "if (fs file \"r://" + name + "\" exists)\n$simple $v_" + name.substr(0, name.find('.')) +
                      " = (stream to byte string (fs file \"r://" + name + "\" read))\nfi\n";
        const std::uint32_t handle = k.Exec(script);
        if (handle != 0) return "<" + k.Exception(handle).message + ">";
        const std::map<std::string, std::string> contents = {
            {"a.txt", "41"}, {"b.txt", "42"}, {"first.txt", "46"}, {"later.txt", "4C"}, {"next.txt", "4E"}};
        std::string holds;
        for (const std::string& name : names)
            if (Var("v_" + name.substr(0, name.find('.'))) == contents.at(name))
                holds += (holds.empty() ? "" : " ") + name;
        return holds;
    }

    std::string Message(std::uint32_t handle) { return handle == 0 ? "(returned 0)" : k.Exception(handle).message; }

    PadSimulator sim;
};

// The ps writer made anew on the door's item (alone, or sharing the zip
// with a mount of the item made anew) adds first.txt; another route then writes a zip
// over the item (a write, a copy onto it). The writer's later add lands in
// the item as it is then, beside what that route wrote, as a write through a
// mount does, and the mount sees it: the later write wins over first.txt,
// and nothing a call returned 0 for is lost. Once in one call, once in
// three.
TEST_F(DoorZipChanges, AWritersLaterAddsLandInTheItemAnotherRouteWrote)
{
    WriteSources();
    const struct {
        const char* route;
        std::string write;
    } routes[] = {
        {"write", "fs file ITEM write (fs file " + Q("new.zip") + " read)\n"},
        {"copy", "fs file " + Q("new.zip") + " copy ITEM\n"},
    };
    for (const TDoor& door : Doors()) {
        for (const auto& route : routes) {
            for (const bool shared : {false, true}) {
                for (const bool oneCall : {true, false}) {
                    SCOPED_TRACE(std::string(door.kind) + ": " + route.route + (shared ? ", shared" : "") +
                                 (oneCall ? ", one call" : ", three calls"));
                    Reset();
                    const std::string first =
                        Item(door.make + "fs file ITEM write (fs file " + Q("old.zip") + " read)\n" +
                                 (shared ? "al mount \"zip\" \"m\" ITEM \"create\"\n" : "") +
                                 "ps writer create ITEM\nps writer replace \"first.txt\" " + Q("first.txt") + "\n",
                             door.item);
                    const std::string second = Item(route.write, door.item);
                    const std::string third =
                        "ps writer replace \"later.txt\" " + Q("later.txt") + "\nps writer close\n" +
                        (shared ? "$simple $m = (stream to byte string (fs file \"m://later.txt\" read))\n" : "");
                    if (oneCall) {
                        EXPECT_EQ(Message(k.Exec(first + second + third)), "(returned 0)");
                    } else {
                        EXPECT_EQ(Message(k.Exec(first)), "(returned 0)");
                        EXPECT_EQ(Message(k.Exec(second)), "(returned 0)");
                        EXPECT_EQ(Message(k.Exec(third)), "(returned 0)");
                    }
                    if (shared) {
                        EXPECT_EQ(Var("m"), "4C");
                    }
                    EXPECT_EQ(Holds(door, {"a.txt", "b.txt", "first.txt", "later.txt"}), "b.txt later.txt");
                }
            }
        }
    }
}

// The same when the route writes something that is no zip over the item:
// the writer's later add fails as a mount's write does ("Not a zip
// archive"), the item keeps what the route wrote, and the writer closes.
TEST_F(DoorZipChanges, AWritersAddAfterANonZipWasWrittenOverItsItemFails)
{
    WriteSources();
    for (const TDoor& door : Doors()) {
        SCOPED_TRACE(door.kind);
        Reset();
        EXPECT_EQ(Message(k.Exec(Item(door.make + "fs file ITEM write (fs file " + Q("old.zip") +
                                          " read)\nps writer create ITEM\nps writer replace \"first.txt\" " +
                                          Q("first.txt") + "\nfs file ITEM write (fs file " + Q("raw.bin") + " read)\n",
                                      door.item))),
                  "(returned 0)");
        EXPECT_EQ(Message(k.Exec("ps writer replace \"later.txt\" " + Q("later.txt") + "\n")), "Not a zip archive");
        EXPECT_EQ(
            Message(k.Exec("ps writer close\n$simple $r = (stream to byte string (fs file " + door.item + " read))\n")),
            "(returned 0)");
        EXPECT_EQ(Var("r"), "58595A");
    }
}

// A zip mounted on an item of the zip made anew on the door's item, after another
// route wrote that item: its next write fails, saying so, and drops what it
// held; its unmount then takes it away at once (before, every unmount was
// refused "changed since" again, and neither mount could ever go), and the
// item keeps what the other route wrote.
TEST_F(DoorZipChanges, AZipInsideADoorsZipWhoseItemAnotherRouteWroteFailsLoudlyAndGoes)
{
    WriteSources();
    for (const TDoor& door : Doors()) {
        SCOPED_TRACE(door.kind);
        Reset();
        EXPECT_EQ(Message(k.Exec(Item(door.make + "fs file ITEM write (fs file " + Q("old.zip") +
                                          " read)\nal mount \"zip\" \"m\" ITEM \"create\"\n"
                                          "al mount \"zip\" \"n\" \"m://./inner.zip\" \"create\"\n"
                                          "fs file \"n://x.txt\" write \"X\"\n"
                                          "fs file ITEM write (fs file " +
                                          Q("new.zip") + " read)\n",
                                      door.item))),
                  "(returned 0)");
        const std::string refused = Message(k.Exec("fs file \"n://y.txt\" write \"Y\"\n"));
        EXPECT_NE(refused.find("changed since it was mounted or last saved"), std::string::npos) << refused;
        EXPECT_EQ(Message(k.Exec("al unmount \"n\"\n")), "(returned 0)");
        EXPECT_EQ(Message(k.Exec("al unmount \"m\"\n")), "(returned 0)");
        EXPECT_EQ(Holds(door, {"a.txt", "b.txt"}), "b.txt");
    }
}

// The same when the zip inside wrote in an earlier call and the other route
// writes bytes that are no zip over the door's item in a call of its own,
// from this context or another: the next write through the zip inside fails
// (it never returns 0 for a write that the item will not hold), both mounts
// then go, and the item keeps the other route's bytes.
TEST_F(DoorZipChanges, AWriteInsideADoorsZipAfterAnotherCallWroteItsItemFails)
{
    WriteSources();
    for (const TDoor& door : Doors())
        for (const bool otherContext : {false, true}) {
            SCOPED_TRACE(std::string(door.kind) + (otherContext ? ", another context" : ""));
            Reset();
            ASSERT_EQ(Message(k.Exec("script context \"b\" create\n")), "(returned 0)");
            fs::copy_file(P("old.zip"), P("o.zip"));
            ASSERT_EQ(Message(k.Exec(Item(door.mount + "al mount \"zip\" \"m\" ITEM \"create\"\n"
                                                       "al mount \"zip\" \"n\" \"m://new.zip\" \"create\"\n",
                                          door.item))),
                      "(returned 0)");
            ASSERT_EQ(Message(k.Exec("fs file \"n://z.txt\" write \"Z\"\n")), "(returned 0)");
            const std::string raw = Item("fs file ITEM write (fs file " + Q("raw.bin") + " read)\n", door.item);
            ASSERT_EQ(Message(otherContext ? k.Exec(raw, "b") : k.Exec(raw)), "(returned 0)");
            const std::string refused = Message(k.Exec("fs file \"n://q.txt\" write \"Q\"\n"));
            EXPECT_NE(refused, "(returned 0)");
            EXPECT_EQ(Message(k.Exec("al unmount \"n\"\n")), "(returned 0)");
            EXPECT_EQ(Message(k.Exec("al unmount \"m\"\n")), "(returned 0)");
            EXPECT_EQ(Message(k.Exec(Item("$simple $v = (stream to byte string (fs file ITEM read))\n", door.item))),
                      "(returned 0)");
            EXPECT_EQ(Var("v"), "58595A");
        }
}

// A zip on a door's item that its first opener opened to read (a "read"
// mount, the ps reader) is shared by a later opener that writes (the ps
// writer, a mount made anew): the writes go into the item, and the first
// opener reads them. The same after another route wrote the item, when the
// reading opener is the first to open the item again.
TEST_F(DoorZipChanges, AWriterSharingAZipFirstOpenedToReadWritesTheItem)
{
    WriteSources();
    const struct {
        const char* reader;
        std::string open;
        std::string use;  // a use of the reader's zip
        std::string read; // $r: later.txt as the reader reads it
    } readers[] = {
        {"read mount", "al mount \"zip\" \"r\" ITEM \"read\"\n",
         "$simple $n = (stream to byte string (fs file \"r://b.txt\" read))\n",
         "$simple $r = (stream to byte string (fs file \"r://later.txt\" read))\n"},
        {"ps reader", "ps reader open ITEM\n", "ps reader list\n",
         "ps reader extract \"later.txt\" " + Q("out.txt") + "\n$simple $r = (stream to byte string (fs file " +
             Q("out.txt") + " read))\n"},
    };
    const struct {
        const char* writer;
        std::string open;
        std::string write;
    } writers[] = {
        {"ps writer", "ps writer create ITEM\n",
         "ps writer replace \"later.txt\" " + Q("later.txt") + "\nps writer close\n"},
        {"mount made anew", "al mount \"zip\" \"w\" ITEM \"create\"\n",
         "fs file \"w://later.txt\" write (fs file " + Q("later.txt") + " read)\nal unmount \"w\"\n"},
    };
    for (const TDoor& door : Doors()) {
        for (const auto& reader : readers) {
            for (const auto& writer : writers) {
                for (const bool rewritten : {false, true}) {
                    SCOPED_TRACE(std::string(door.kind) + ": " + reader.reader + ", " + writer.writer +
                                 (rewritten ? ", after another route wrote the item" : ""));
                    Reset();
                    std::string script =
                        door.make + "fs file ITEM write (fs file " + Q("old.zip") + " read)\n" + reader.open;
                    // Another route writes the item after both opened it:
                    // the reader is the first to open it again.
                    if (rewritten)
                        script += writer.open + "fs file ITEM write (fs file " + Q("new.zip") + " read)\n" + reader.use;
                    script += (rewritten ? "" : writer.open) + writer.write + reader.read;
                    EXPECT_EQ(Message(k.Exec(Item(script, door.item))), "(returned 0)");
                    EXPECT_EQ(Var("r"), "4C");
                    EXPECT_EQ(Holds(door, {"a.txt", "b.txt", "later.txt"}),
                              rewritten ? "b.txt later.txt" : "later.txt");
                }
            }
        }
    }
}

// A zip made anew on an encrypted item of a zip mount ("ps writer create",
// "al mount ... "create""), nothing saved yet; the host zip under the mount
// then changes by a route that does not go through the door (the library's
// copy over it, another program's rename over it or rewrite in place), so
// that the item holds new.zip's encryption ({b.txt}). The zip's save (its
// next write, or the unmount) is refused as a host zip's save over another
// program's change is, and the item keeps the change; the next write lands
// in the item as it is now. (An encrypted mount over the file system and
// the pad cannot tell another program's change of their files: README.)
TEST_F(DoorZipChanges, AZipMadeAnewOnADoorsItemKeepsAChangeMadeUnderIt)
{
    WriteSources();
    const TDoor door = Doors().front();
    // o.zip with the item in.zip encrypted from `source`, kept as `copy`.
    const auto host = [&](const std::string& source, const std::string& copy) {
        Reset();
        ASSERT_EQ(Message(k.Exec("al mount \"zip\" \"o\" " + Q("o.zip") +
                                 " \"create\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n"
                                 "fs file \"s://in.zip\" write (fs file " +
                                 Q(source) + " read)\nal unmount \"s\"\nal unmount \"o\"\n")),
                  "(returned 0)");
        fs::copy_file(P("o.zip"), P(copy), fs::copy_options::overwrite_existing);
    };
    host("new.zip", "o-new.zip");
    host("old.zip", "o-old.zip");
    const struct {
        const char* opener;
        std::string open;
        std::string save; // refused
        std::string next; // lands
        std::string close;
    } openers[] = {
        {"ps writer", "ps writer create \"s://in.zip\"\n", "ps writer replace \"later.txt\" " + Q("later.txt") + "\n",
         "ps writer replace \"next.txt\" " + Q("next.txt") + "\n", "ps writer close\n"},
        {"mount", "al mount \"zip\" \"a\" \"s://in.zip\" \"create\"\n",
         "fs file \"a://later.txt\" write (fs file " + Q("later.txt") + " read)\n",
         "fs file \"a://next.txt\" write (fs file " + Q("next.txt") + " read)\n", "al unmount \"a\"\n"},
        {"mount saved at its unmount", "al mount \"zip\" \"a\" \"s://in.zip\" \"create\"\n", "al unmount \"a\"\n", "",
         "al unmount \"a\"\n"},
    };
    const struct {
        const char* route;
        std::string inCall;
        std::function<void()> byProgram;
    } changes[] = {
        {"the library's copy over the host zip", "fs file " + Q("o-new.zip") + " copy " + Q("o.zip") + "\n", {}},
        {"another program's rename over the host zip", "",
         [&] {
             fs::copy_file(P("o-new.zip"), P("o.zip.new"), fs::copy_options::overwrite_existing);
             fs::rename(P("o.zip.new"), P("o.zip"));
         }},
        {"another program's rewrite in place", "", [&] { Write("o.zip", Read("o-new.zip")); }},
    };
    for (const auto& opener : openers) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(opener.opener) + ", " + change.route);
            k.Deinitialize();
            fs::copy_file(P("o-old.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
            EXPECT_EQ(Message(k.Exec(door.mount + opener.open)), "(returned 0)");
            if (change.byProgram) {
                change.byProgram();
            } else {
                EXPECT_EQ(Message(k.Exec(change.inCall)), "(returned 0)");
            }
            EXPECT_EQ(Message(k.Exec(opener.save)), "The zip file \"s://in.zip\" changed since it was mounted or last "
                                                    "saved: it is left as it is, and the changes not yet saved are "
                                                    "dropped");
            EXPECT_EQ(Message(k.Exec(opener.next + opener.close)), "(returned 0)");
            EXPECT_EQ(Holds(door, {"a.txt", "b.txt", "later.txt", "next.txt"}),
                      opener.next.empty() ? "b.txt" : "b.txt next.txt");
        }
    }
}

} // namespace
} // namespace e2e
