// A zip inside a zip is part of the holder of the host file it lies in:
// one owner, one save and one drop for the whole tree. Another context's
// route saves the owner's changes of the tree first or is refused and
// drops nothing; a failed save is told to every call that made some of
// what it drops, at every depth; a second mount of an item shares the zip
// mounted on it; and a route to the item itself (a read, a size, a copy, a
// write over it) goes through that zip. Python's zipfile judges every zip.
//
// "A folder that takes no file" is the folder "ro" with its immutable flag
// set (see zip_owners_test.cpp); the tests that need it are skipped where
// the flag cannot be set.

#include "HeldZipTest.h"
#include "PadCommandTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipTrees : public TClosingFolderZipTest {
protected:
    ZipTrees() : TClosingFolderZipTest("kestrun_zip_trees_") {}

    // Python lines that make a zip in the variable `var` of entries that
    // hold their names.
    static std::string InnerZipText(const std::string& var, const std::vector<std::string>& entries)
    {
        std::string program = var + " = io.BytesIO()\nwith zipfile.ZipFile(" + var + ", 'w') as z:\n    pass\n";
        for (const auto& entry : entries)
            program += "    z.writestr('" + entry + "', b'" + entry + "')\n";
        return program;
    }
    void MakeFiles(const std::string& program)
    {
        ASSERT_TRUE(Python("import io, os, zipfile\n" + program)) << Read("py.out");
    }
    // The zip `outer` holding "inner.zip" (stored or deflated), a zip of
    // those entries.
    void MakeZipInZip(const std::string& outer, const std::vector<std::string>& entries, bool deflated = false)
    {
        MakeFiles(InnerZipText("inner", entries) + "with zipfile.ZipFile('" + outer + "', 'w') as z:\n" +
                  "    z.writestr('inner.zip', inner.getvalue(), zipfile." +
                  (deflated ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n");
    }
    // The entries of the zip at `path` in the zip `outer` ("inner.zip",
    // "m.zip/n.zip"), each zip on the way checked.
    std::string InnerNames(const std::string& outer, const std::string& path = "inner.zip")
    {
        std::string program =
            "import io, zipfile\ntry:\n    z = zipfile.ZipFile('" + outer + "')\n    assert z.testzip() is None\n";
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t slash = path.find('/', at);
            const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            program += "    z = zipfile.ZipFile(io.BytesIO(z.read('" + part + "')))\n    assert z.testzip() is None\n";
            at = slash == std::string::npos ? path.size() : slash + 1;
        }
        program += "    print(' '.join(z.namelist()), end='')\nexcept Exception as e:\n    print('bad:', e, end='')\n";
        if (!Python(program)) return "python failed: " + Read("py.out");
        return Read("py.out");
    }

    std::string MountInner(const std::string& prefix, const std::string& item, const std::string& mode = "readWrite")
    {
        return "al mount \"zip\" \"" + prefix + "\" \"" + item + "\" \"" + mode + "\"\n";
    }
    std::string WriteNew(const std::string& name) { return "fs file \"" + name + "\" write " + kNew + "\n"; }
};

// Context a holds a write in a zip inside a zip and its call is still under
// way; context b, on the main thread, takes a route to the same host file
// while its folder takes no file: b is refused, a keeps its write, and a's
// call ends with it in the file. The rows are b's routes: the host file by
// its name, a write into the outer zip through b's own mount of the file,
// and a write into the same inner zip through b's own mount of its item.
TEST_F(ZipTrees, AnotherContextsRouteIntoTheTreeIsRefusedAndTheOwnerKeepsItsWrite)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    struct TRow {
        const char* name;
        std::string route;
        const char* outer;
    };
    const std::vector<TRow> rows = {
        {"size of the host file", "fs file " + Q("ro/o.zip") + " size get\n", "inner.zip"},
        {"write into the outer zip", Mount("p", "ro/o.zip") + WriteNew("p://b.txt"), "inner.zip"},
        {"write into the inner zip", Mount("p", "ro/o.zip") + MountInner("j", "p://inner.zip") + WriteNew("j://b.txt"),
         "inner.zip"},
    };
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    int round = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string go = "go" + std::to_string(round);
        const std::string ready = "ready" + std::to_string(round++);
        MakeZipInZip("ro/o.zip", {"old.txt"});
        std::uint32_t aResult = 1;
        std::thread a([&] {
            aResult = k.Exec(Mount("o", "ro/o.zip") + MountInner("i", "o://inner.zip") + WriteNew("i://x.txt") +
                                 Flag(ready) + Await(go) + "al unmount \"i\"\nal unmount \"o\"\n",
                             "a");
        });
        if (!AwaitFile(ready)) ADD_FAILURE() << "a's write never came";
        Close();
        const std::uint32_t bResult = k.Exec(row.route + "al list\n", "b");
        Open();
        Write("flags/" + go, "1");
        a.join();
        EXPECT_EQ(Message(bResult), Refused("ro/o.zip"));
        EXPECT_EQ(aResult, 0u) << Message(aResult);
        EXPECT_EQ(InnerNames("ro/o.zip"), "old.txt x.txt");
        EXPECT_EQ(Names("ro/o.zip"), row.outer);
        // b's mounts go, where the route made any.
        k.Exec("secure al unmount \"j\"\nsecure al unmount \"p\"", "b");
    }
}

// A call of context a writes into a zip inside a zip; on a line it logs, a
// call of the same context made from the logging callback saves the
// context's changes while the folder takes no file. The save drops the
// outer call's write: both calls are told, whether the outer zip stores or
// deflates the inner one, and the file keeps the old entries.
TEST_F(ZipTrees, AFailedSaveInANestedCallIsToldToTheCallThatWroteInsideTheTree)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    ASSERT_EQ(k.Exec(CreateContexts({"a"})), 0u);
    for (const bool deflated : {false, true}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        MakeZipInZip("ro/o.zip", {"old.txt"}, deflated);
        std::uint32_t nested = 0;
        AnswerLines([&](const std::string& line) {
            if (line.find("@nested") == std::string::npos) return;
            Close();
            nested = k.Exec("print \"nested\"", "a");
            Open();
        });
        const std::uint32_t outer = k.Exec(Mount("o", "ro/o.zip") + MountInner("i", "o://inner.zip") +
                                               WriteNew("i://x.txt") + "print \"@nested\"\n",
                                           "a");
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        EXPECT_EQ(Message(nested), Lost("ro/o.zip"));
        EXPECT_EQ(Message(outer), Lost("ro/o.zip"));
        EXPECT_EQ(InnerNames("ro/o.zip"), "old.txt");
        EXPECT_EQ(k.Exec("al unmount \"i\"\nal unmount \"o\"", "a"), 0u);
    }
}

// Two mounts of one item share one zip: writes through each, in one call
// or in two, all reach the file, and so does a write through a mount of
// the item made for reading first and for writing after.
TEST_F(ZipTrees, TwoMountsOfOneItemShareOneZip)
{
    struct TRow {
        const char* name;
        std::vector<std::string> calls;
    };
    const std::string mounts =
        Mount("o", "o.zip") + MountInner("i1", "o://inner.zip") + MountInner("i2", "o://INNER.ZIP");
    const std::vector<TRow> rows = {
        {"one call", {mounts + WriteNew("i1://a.txt") + WriteNew("i2://b.txt")}},
        {"two calls", {mounts + WriteNew("i1://a.txt"), WriteNew("i2://b.txt")}},
        {"interleaved",
         {mounts + WriteNew("i1://a.txt") + WriteNew("i2://b.txt") + "al unmount \"i1\"\n",
          WriteNew("i2://c.txt") + "al unmount \"i2\"\n"}},
        {"read then write",
         {Mount("o", "o.zip") + MountInner("i1", "o://inner.zip", "read") + MountInner("i2", "o://inner.zip") +
          WriteNew("i2://a.txt") + WriteNew("i2://b.txt")}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZipInZip("o.zip", {"old.txt"});
        for (const std::string& call : row.calls) {
            const std::uint32_t result = k.Exec(call);
            EXPECT_EQ(result, 0u) << Message(result);
        }
        const std::string want =
            std::string(row.name) == "interleaved" ? "old.txt a.txt b.txt c.txt" : "old.txt a.txt b.txt";
        EXPECT_EQ(InnerNames("o.zip"), want);
        k.Exec("secure al unmount \"i1\"\nsecure al unmount \"i2\"\nsecure al unmount \"o\"");
    }
}

// A write over the item that a zip is mounted on replaces what that zip
// holds: the call ends with the direct write in the file, and a later
// write through the mount adds to what the direct write put there.
TEST_F(ZipTrees, AWriteOverAMountedItemReplacesItAndTheMountReadsItAgain)
{
    MakeZipInZip("o.zip", {"a.txt"});
    MakeFiles(InnerZipText("other", {"other.txt"}) + "open('other.zip', 'wb').write(other.getvalue())\n");
    const std::uint32_t first =
        k.Exec(Mount("o", "o.zip") + MountInner("i", "o://inner.zip") + WriteNew("i://x.txt") +
               "$stream $s = (fs file " + Q("other.zip") + " read)\nfs file \"o://inner.zip\" write $s\n");
    EXPECT_EQ(first, 0u) << Message(first);
    EXPECT_EQ(InnerNames("o.zip"), "other.txt");
    const std::uint32_t second = k.Exec(WriteNew("i://y.txt"));
    EXPECT_EQ(second, 0u) << Message(second);
    EXPECT_EQ(InnerNames("o.zip"), "other.txt y.txt");
}

// After a write through a zip mounted on an item, in the same call, the
// routes to the item itself see the write: its size, a read of it and a
// copy of it hold what the file holds once the call has ended.
TEST_F(ZipTrees, RoutesToAMountedItemSeeTheWritesHeldInIt)
{
    MakeZipInZip("o.zip", {"a.txt"});
    const std::uint32_t result =
        k.Exec(Mount("o", "o.zip") + MountInner("i", "o://inner.zip") + WriteNew("i://x.txt") +
               "$stream $r = (fs file \"o://inner.zip\" read)\nfs file " + Q("read.zip") +
               " write $r\nfs file \"o://inner.zip\" copy " + Q("copy.zip") + "\nfs file \"o://inner.zip\" size get\n");
    EXPECT_EQ(result, 0u) << Message(result);
    const auto size = k.Variable("result").value;
    EXPECT_EQ(InnerNames("o.zip"), "a.txt x.txt");
    for (const char* copy : {"read.zip", "copy.zip"})
        EXPECT_EQ(Names(copy), "a.txt x.txt") << copy;
    ASSERT_TRUE(Python("import zipfile\nprint(zipfile.ZipFile('o.zip').getinfo('inner.zip').file_size, end='')"));
    EXPECT_EQ(size.value_or("<none>"), Read("py.out"));
}

// Three levels: o.zip holds m.zip holds n.zip, each mounted. A write into
// n whose save fails is told; a later write into n brings nothing of the
// lost one back, at any depth.
TEST_F(ZipTrees, WhatAFailedSaveDropsStaysDroppedThreeLevelsDeep)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeFiles(InnerZipText("n", {"n.txt"}) + InnerZipText("m", {"m.txt"}) +
              "with zipfile.ZipFile(m, 'a') as z:\n    z.writestr('n.zip', n.getvalue())\n" +
              "with zipfile.ZipFile('ro/o.zip', 'w') as z:\n    z.writestr('m.zip', m.getvalue())\n");
    AnswerLines([&](const std::string& line) {
        if (line.find("@close") != std::string::npos) Close();
    });
    const std::uint32_t first =
        k.Exec(Mount("o", "ro/o.zip") + MountInner("m", "o://m.zip") + MountInner("n", "m://n.zip") +
               WriteNew("n://lost.txt") + WriteNew("m://lost.txt") + "print \"@close\"\n");
    Open();
    EXPECT_EQ(Message(first), Lost("ro/o.zip"));
    const std::uint32_t second = k.Exec(WriteNew("n://later.txt"));
    EXPECT_EQ(second, 0u) << Message(second);
    EXPECT_EQ(InnerNames("ro/o.zip", "m.zip"), "m.txt n.zip");
    EXPECT_EQ(InnerNames("ro/o.zip", "m.zip/n.zip"), "n.txt later.txt");
}

// A call writes into the outer zip and into the zip inside it, in either
// order; when it returns 0, both writes are in the file: the tree's save
// writes the inner zip into its item before it writes the file.
TEST_F(ZipTrees, TheCallsEndWritesTheInnerZipBeforeTheFile)
{
    struct TRow {
        const char* name;
        std::string writes;
    };
    const std::vector<TRow> rows = {
        {"outer first", WriteNew("o://outer.txt") + WriteNew("i://inner.txt")},
        {"inner first", WriteNew("i://inner.txt") + WriteNew("o://outer.txt")},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeZipInZip("o.zip", {"a.txt"});
        const std::uint32_t result = k.Exec(Mount("o", "o.zip") + MountInner("i", "o://inner.zip") + row.writes);
        EXPECT_EQ(result, 0u) << Message(result);
        EXPECT_EQ(Names("o.zip"), "outer.txt inner.zip");
        EXPECT_EQ(InnerNames("o.zip"), "a.txt inner.txt");
        k.Exec("al unmount \"i\"\nal unmount \"o\"");
    }
}

// A signature taking writes into a zip inside a mounted zip, one level or
// two deep, and its call ends with the file still open: the zip keeps the
// old items until the library's stop, which writes the file back into the
// innermost zip outside every call, and the stop's save writes every inner
// zip back into its item, deepest first, before the host file.
TEST_F(ZipTrees, TheStopsSaveWritesTheInnerZipsBackBeforeTheFile)
{
    struct TRow {
        const char* name;
        // Python lines that make "o.zip", the mounts, and the path of the
        // zip that takes the file.
        std::string make;
        std::string mounts;
        std::string path;
        const char* before;
    };
    const std::string inner = InnerZipText("n", {"old.txt"}) + "with zipfile.ZipFile(n, 'a') as z:\n" +
                              "    z.writestr('pad.bin', os.urandom(4096))\n";
    const std::vector<TRow> rows = {
        {"one level", inner + "with zipfile.ZipFile('o.zip', 'w') as z:\n    z.writestr('inner.zip', n.getvalue())\n",
         Mount("o", "o.zip") + MountInner("i", "o://inner.zip"), "inner.zip", "old.txt pad.bin"},
        {"two levels",
         inner + InnerZipText("m", {"m.txt"}) + "with zipfile.ZipFile(m, 'a') as z:\n" +
             "    z.writestr('n.zip', n.getvalue())\n" +
             "with zipfile.ZipFile('o.zip', 'w') as z:\n    z.writestr('m.zip', m.getvalue())\n",
         Mount("o", "o.zip") + MountInner("m", "o://m.zip") + MountInner("i", "m://n.zip"), "m.zip/n.zip",
         "old.txt pad.bin"},
    };
    PadSimulator sim;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        k.Deinitialize();
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        MakeFiles(row.make);
        const std::uint32_t started = k.Exec(row.mounts + "pad signature taking start \"i://sig.bin\"");
        EXPECT_EQ(started, 0u) << Message(started);
        EXPECT_EQ(InnerNames("o.zip", row.path), row.before) << "when the call returned";
        k.Deinitialize();
        EXPECT_EQ(InnerNames("o.zip", row.path), std::string(row.before) + " sig.bin") << "after the stop";
        EXPECT_FALSE(LogHas("ERROR"));
    }
    sim.qelsim_reset(1);
}

// Two host threads write into one tree in two contexts (a into the zip
// inside the zip, b into the outer zip, into its own mount of the same
// item, and by the host file's name) while a third thread opens and closes
// the folder. Every write of every call that returned 0 is in the file at
// the end, whatever failed around it. KESTRUN_SOAK_SECONDS makes it a soak
// of that many seconds (by hand, under a sanitizer of choice).
TEST_F(ZipTrees, ThreadsWritingIntoOneTreeLoseNoWriteOfACallThatReturned0)
{
    const bool canClose = CanClose();
    MakeZipInZip("ro/o.zip", {"old.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    ASSERT_EQ(k.Exec(Mount("o", "ro/o.zip") + MountInner("i", "o://inner.zip"), "a"), 0u);
    ASSERT_EQ(k.Exec(Mount("p", "ro/o.zip") + MountInner("j", "p://inner.zip"), "b"), 0u);
    const char* soak = std::getenv("KESTRUN_SOAK_SECONDS");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(soak ? std::atoi(soak) : 0);
    const auto more = [&](int round) { return round < 40 || std::chrono::steady_clock::now() < until; };
    std::atomic<bool> done{false};
    // Each thread notes its own writes.
    std::vector<std::string> inner;
    std::vector<std::string> innerOfB;
    std::vector<std::string> outer;
    std::thread a([&] {
        for (int round = 0; more(round); ++round) {
            const std::string name = "a" + std::to_string(round) + ".txt";
            if (k.Exec(WriteNew("i://" + name), "a") == 0) inner.push_back(name);
        }
    });
    std::thread b([&] {
        for (int round = 0; more(round); ++round) {
            const std::string name = "b" + std::to_string(round) + ".txt";
            switch (round % 3) {
            case 0:
                if (k.Exec(WriteNew("j://" + name), "b") == 0) innerOfB.push_back(name);
                break;
            case 1:
                if (k.Exec(WriteNew("p://" + name), "b") == 0) outer.push_back(name);
                break;
            default:
                k.Exec("fs file " + Q("ro/o.zip") + " size get", "b");
            }
        }
    });
    std::thread door([&] {
        for (bool closed = false; canClose && !done; closed = !closed) {
            SetImmutable(P("ro"), !closed);
            std::this_thread::sleep_for(std::chrono::milliseconds(closed ? 7 : 3));
        }
    });
    a.join();
    b.join();
    done = true;
    door.join();
    Open();
    inner.insert(inner.end(), innerOfB.begin(), innerOfB.end());
    const std::string innerNames = " " + InnerNames("ro/o.zip") + " ";
    const std::string outerNames = " " + Names("ro/o.zip") + " ";
    for (const auto& name : inner)
        EXPECT_NE(innerNames.find(" " + name + " "), std::string::npos) << name << " is not in " << innerNames;
    for (const auto& name : outer)
        EXPECT_NE(outerNames.find(" " + name + " "), std::string::npos) << name << " is not in " << outerNames;
    EXPECT_EQ(k.Exec("al unmount \"i\"\nal unmount \"o\"", "a"), 0u);
    EXPECT_EQ(k.Exec("al unmount \"j\"\nal unmount \"p\"", "b"), 0u);
}

} // namespace
} // namespace e2e
