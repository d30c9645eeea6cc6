// Held changes of a zip file, tried as a hostile user would: two holders of
// one file (two mounts, the ps writer and a mount, two host threads) share
// what they hold, so that no write reported as done is missing; a failed
// save is told to the script whose changes it loses, and to no other; a zip
// changed under its mount is refused even when its time was put back; every
// route (a size, an image saved over it) finds what is held; what is held
// stays bounded by what it holds; and a zip made anew leaves its file as it
// was until the first save. Python's zipfile judges every zip.

#include "HostRun.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipHolders : public TFolderScriptTest {
protected:
    ZipHolders() : TFolderScriptTest("kestrun_zip_holders_") {}

    // The entries of a zip of the folder, as Python reads them after checking
    // every one: "a b c", "bad: <why>" when it is no whole zip.
    std::string Names(const std::string& zip)
    {
        if (!Python("import sys, zipfile\ntry:\n    with zipfile.ZipFile('" + zip +
                    "') as z:\n        assert z.testzip() is None\n        print(' '.join(z.namelist()), end='')\n"
                    "except Exception as e:\n    print('bad:', e, end='')\n"))
            return "python failed: " + Read("py.out");
        return Read("py.out");
    }

    // A zip of the folder with entries of those names (each holds its name).
    void MakeZip(const std::string& zip, const std::vector<std::string>& entries)
    {
        std::string program = "import zipfile\nwith zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_DEFLATED) as z:\n";
        for (const auto& entry : entries)
            program += "    z.writestr('" + entry + "', b'" + entry + "')\n";
        if (entries.empty()) program += "    pass\n";
        ASSERT_TRUE(Python(program)) << Read("py.out");
    }

    std::string Mount(const std::string& prefix, const std::string& zip, const std::string& mode = "readWrite")
    {
        return "al mount \"zip\" \"" + prefix + "\" " + Q(zip) + " \"" + mode + "\"\n";
    }

    // Waits up to a minute for a file of the folder that a script makes to
    // say how far it is.
    void AwaitFile(const std::string& name)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(P(name)) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Why no save of a zip in the folder "ro" (which takes no new file) can
    // be made.
    std::string NoSave(const std::string& zip)
    {
        return NoTemporaryZip(fs::canonical(P(zip)).string(), fs::canonical(P("ro")).string(), "Permission denied");
    }

    // What a failed save of a zip in the folder "ro" says to the owner of
    // the changes.
    std::string Lost(const std::string& zip) { return HeldChangesLost(P(zip), NoSave(zip)); }

    // What it says to another context that needed it.
    std::string Refused(const std::string& zip) { return HeldChangesRefused(P(zip), NoSave(zip)); }
};

// "NEW" as a stream, for writes into a mount.
const std::string kNew = "(stream from byte string \"4E4557\")";

// ---- one holder per file ----

// Two writable mounts of one zip, the ps writer with a mount of its file,
// and a mount for reading beside one for writing: each sees the others'
// writes at once, and every write is in the file after the call.
TEST_F(ZipHolders, TwoHoldersOfOneFileShareWhatTheyHold)
{
    Write("item.txt", "item");
    const struct {
        const char* what;
        std::string script;
        std::string zip;
        std::string names;
        TScriptCase::TVariables want;
    } cases[] = {
        {"two mounts",
         Mount("y", "z.zip") + Mount("z", "z.zip") + "fs file \"y://y.txt\" write " + kNew +
             "\nfs file \"z://z.txt\" write " + kNew + "\n$simple $seen = (fs file \"y://z.txt\" exists)",
         "z.zip",
         "old.txt y.txt z.txt",
         {{"seen", "-1"}}},
        {"the ps writer and a mount",
         "ps writer create " + Q("w.zip") + "\nps writer replace \"one.txt\" " + Q("item.txt") + "\n" +
             Mount("w", "w.zip") + "fs file \"w://m.txt\" write " + kNew + "\nps writer replace \"two.txt\" " +
             Q("item.txt") + "\n$simple $seen = (fs file \"w://two.txt\" exists)\nps writer close",
         "w.zip",
         "one.txt m.txt two.txt",
         {{"seen", "-1"}}},
        {"a mount for reading beside one for writing",
         Mount("r", "z.zip", "read") + Mount("w", "z.zip") + "fs file \"w://w.txt\" write " + kNew +
             "\n$simple $seen = (stream to byte string (fs file \"r://w.txt\" read))\nsecure fs file \"r://r.txt\" "
             "write " +
             kNew,
         "z.zip",
         "old.txt w.txt",
         {{"seen", "4E4557"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeZip("z.zip", {"old.txt"});
        fs::remove(P("w.zip"));
        Run(TScriptCase(c.script, c.want));
        EXPECT_EQ(Names(c.zip), c.names);
    }
}

// Two host threads, each in a context of its own, mount one zip, write one
// entry and unmount it, 15 times each: all 30 calls succeed and all 30
// entries are in the zip.
TEST_F(ZipHolders, TwoHostThreadsWritingOneZipLoseNothing)
{
    MakeZip("z.zip", {});
    ASSERT_EQ(k.Exec("script context \"t0\" create\nscript context \"t1\" create"), 0u);
    std::atomic<int> failures{0};
    const auto work = [&](int thread) {
        const std::string t = std::to_string(thread);
        for (int i = 0; i < 15; ++i) {
            const std::string script = Mount("m" + t, "z.zip") + "fs file \"m" + t + "://t" + t + "_" +
                                       std::to_string(i) + ".txt\" write " + kNew + "\nal unmount \"m" + t + "\"";
            if (k.Exec(script, "t" + t) != 0) ++failures;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(Python("import zipfile\nwith zipfile.ZipFile('z.zip') as z:\n    assert z.testzip() is None\n"
                       "    print(len(z.namelist()), len(set(z.namelist())), end='')\n"))
        << Read("py.out");
    EXPECT_EQ(Read("py.out"), "30 30");
}

// ---- a failed save is told to the script that lost ----

// The zip lies in a folder that takes no new file, so that no save can be
// made. "exists" needs no save and answers from the file; the call, an
// unmount and a ps writer add that need one fail with a text that names the
// zip and says its changes were not saved; the zip stays as it was.
TEST_F(ZipHolders, AFailedSaveFailsTheScriptWhoseChangesItLoses)
{
    fs::create_directory(P("ro"));
    MakeZip("ro/z.zip", {"old.txt"});
    fs::copy_file(P("ro/z.zip"), P("ro/w.zip"));
    Write("item.txt", "item");
    for (const char* file : {"ro/z.zip", "ro/w.zip", "item.txt"})
        fs::permissions(P(file), fs::perms(0666));
    fs::permissions(P("ro"), fs::perms(0555));
    const std::string before = Read("ro/z.zip");
    {
        TAsOtherUser user;
        if (!TAsOtherUser::Reaches(P("item.txt"))) GTEST_SKIP() << "the test's folder is closed to nobody";
        Run({
            {Mount("z", "ro/z.zip") + "fs file \"z://new.txt\" write " + kNew + "\n$simple $e = (fs file " +
                 Q("ro/z.zip") + " exists)",
             {{"e", "-1"}},
             "EFCreateError",
             Lost("ro/z.zip")},
            {Mount("z", "ro/z.zip") + "fs file \"z://new.txt\" write " + kNew + "\nal unmount \"z\"",
             {},
             "EFCreateError",
             Lost("ro/z.zip")},
            {"ps writer create " + Q("ro/w.zip") + "\nps writer replace \"e.txt\" " + Q("item.txt"),
             {},
             "EFCreateError",
             Lost("ro/w.zip")},
        });
    }
    fs::permissions(P("ro"), fs::perms(0755));
    EXPECT_EQ(Read("ro/z.zip"), before);
    EXPECT_EQ(Names("ro/w.zip"), "old.txt");
}

// Context "a" writes through a mount and waits within its call; context
// "b", on another thread, measures the zip (which tries the save of a's
// changes) and prints: its call succeeds; a "ps writer create" of b over the
// zip, which would drop a's changes, is refused. When a's call ends, the
// save is tried again and a's call fails with it.
TEST_F(ZipHolders, AFailedSaveIsToldToItsOwnerAndToNoOtherContext)
{
    fs::create_directory(P("ro"));
    fs::create_directory(P("flags"));
    MakeZip("ro/z.zip", {"old.txt"});
    fs::permissions(P("ro/z.zip"), fs::perms(0666));
    fs::permissions(P("flags"), fs::perms(0777));
    fs::permissions(P("ro"), fs::perms(0555));
    const std::string before = Read("ro/z.zip");
    ASSERT_EQ(k.Exec("script context \"a\" create\nscript context \"b\" create"), 0u);
    auto user = std::make_unique<TAsOtherUser>();
    if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
        GTEST_SKIP() << "the test's folder is closed to nobody";
    }
    std::uint32_t aResult = 0;
    std::thread a([&] {
        aResult =
            k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://a.txt\" write " + kNew + "\nfs file " + Q("flags/written") +
                       " write \"1\"\nwhile ((fs file " + Q("flags/go") + " exists) == 0)\nwait 5\nend",
                   "a");
    });
    AwaitFile("flags/written");
    // b's route needs a's changes in the file, which cannot be saved: b is
    // refused aloud, and a keeps its changes.
    const std::uint32_t bResult = k.Exec("$simple $size = (fs file " + Q("ro/z.zip") + " size get)\nprint \"B\"", "b");
    // Made anew by b, the zip would drop what a holds: refused alike.
    const std::uint32_t bCreate = k.Exec("ps writer create " + Q("ro/z.zip"), "b");
    Write("flags/go", "1");
    a.join();
    user.reset();
    ASSERT_NE(bResult, 0u);
    EXPECT_EQ(k.Exception(bResult).message, Refused("ro/z.zip"));
    ASSERT_NE(bCreate, 0u);
    EXPECT_EQ(k.Exception(bCreate).message, Refused("ro/z.zip"));
    ASSERT_NE(aResult, 0u);
    EXPECT_EQ(k.Exception(aResult).message, Lost("ro/z.zip"));
    EXPECT_EQ(Read("ro/z.zip"), before);
    fs::permissions(P("ro"), fs::perms(0755));
}

// A script call made from the logging callback writes through a mount and
// saves its own change at its end, as every call does: its failed save is
// its own, and the outer call, which then fails for another reason, names
// only its own failure.
std::atomic<bool> g_callbackRan{false};
std::string g_callbackScript;
std::uint32_t g_callbackResult = 0;

void RunFromCallback(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (Utf8(text).find("run-from-callback") == std::string::npos || g_callbackRan.exchange(true)) return;
    g_callbackResult = TKestrunLibrary::Get().Exec(g_callbackScript, "cb");
}

TEST_F(ZipHolders, ACallMadeFromTheCallbackIsToldOfItsOwnFailedSave)
{
    fs::create_directory(P("ro"));
    MakeZip("ro/z.zip", {"old.txt"});
    fs::permissions(P("ro/z.zip"), fs::perms(0666));
    fs::permissions(P("ro"), fs::perms(0555));
    const std::string before = Read("ro/z.zip");
    ASSERT_EQ(k.Exec("script context \"cb\" create"), 0u);
    g_callbackRan = false;
    g_callbackScript = Mount("c", "ro/z.zip") + "fs file \"c://cb.txt\" write " + kNew;
    k.RegisterLoggingCallBackProcedure(RunFromCallback);
    std::uint32_t handle = 0;
    {
        TAsOtherUser user;
        if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
            GTEST_SKIP() << "the test's folder is closed to nobody";
        }
        handle = k.Exec("print \"run-from-callback\"\nfs file " + Q("missing.txt") + " read");
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    EXPECT_TRUE(g_callbackRan);
    ASSERT_NE(g_callbackResult, 0u);
    EXPECT_EQ(k.Exception(g_callbackResult).message, Lost("ro/z.zip"));
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message, "Cannot open file \"" + P("missing.txt") + "\". No such file or directory");
    EXPECT_EQ(Read("ro/z.zip"), before);
    fs::permissions(P("ro"), fs::perms(0755));
}

// ---- a change is its owner's until the owner is told ----

// Context "a" holds a change of a zip in a folder that takes no new file
// and waits within its call; context "b", on another thread, then works on
// the same zip. Whatever b does needs a's change saved first, which fails:
// b is refused aloud and drops nothing, a's change stays a's until a is
// told at its call's end, and the zips stay as they were.
TEST_F(ZipHolders, AChangeStaysItsOwnersUntilTheOwnerIsTold)
{
    struct TCase {
        const char* what;
        std::string a;
        std::string b;
        // The zip of a's change.
        std::string zip;
    };
    const std::string item = Q("item.txt");
    // clang-format off
    const TCase cases[] = {
        {"b writes through a mount of its own and its call ends",
         Mount("z", "ro/z.zip") + "fs file \"z://y.txt\" write " + kNew,
         Mount("y", "ro/z.zip") + "fs file \"y://z.txt\" write " + kNew,
         "ro/z.zip"},
        {"b unmounts a's mount",
         Mount("z", "ro/z.zip") + "fs file \"z://y.txt\" write " + kNew,
         "al unmount \"z\"",
         "ro/z.zip"},
        {"b's ps writer create closes a's writer",
         "ps writer create " + Q("ro/w.zip") + "\nps writer replace \"one.txt\" " + item +
             "\nps writer replace \"two.txt\" " + item,
         "ps writer create " + Q("other.zip") + "\nps writer close",
         "ro/w.zip"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(P("ro"));
        fs::remove_all(P("flags"));
        fs::create_directory(P("ro"));
        fs::create_directory(P("flags"));
        MakeZip("ro/z.zip", {"old.txt"});
        MakeZip("ro/w.zip", {"one.txt"});
        Write("item.txt", "item");
        for (const char* file : {"ro/z.zip", "ro/w.zip", "item.txt"})
            fs::permissions(P(file), fs::perms(0666));
        fs::permissions(P("flags"), fs::perms(0777));
        fs::permissions(P("."), fs::perms(0777));
        // The folder takes files until a has made its change (a writer made
        // anew saves its first entry at once), and none from then on.
        fs::permissions(P("ro"), fs::perms(0777));
        const std::string zipBefore = Read("ro/z.zip");
        ASSERT_EQ(k.Exec("script context \"a\" create\nscript context \"b\" create"), 0u);
        std::uint32_t aResult = 0;
        std::uint32_t bResult = 0;
        auto user = std::make_unique<TAsOtherUser>();
        if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
            GTEST_SKIP() << "the test's folder is closed to nobody";
        }
        std::thread a([&] {
            aResult = k.Exec(c.a + "\nfs file " + Q("flags/written") + " write \"1\"\nwhile ((fs file " +
                                 Q("flags/go") + " exists) == 0)\nwait 5\nend",
                             "a");
        });
        AwaitFile("flags/written");
        ASSERT_TRUE(fs::exists(P("flags/written"))) << k.Exception(aResult).message;
        user.reset();
        fs::permissions(P("ro"), fs::perms(0555));
        user = std::make_unique<TAsOtherUser>();
        bResult = k.Exec(c.b, "b");
        Write("flags/go", "1");
        a.join();
        user.reset();
        ASSERT_NE(bResult, 0u) << "b's call went on over a's change";
        EXPECT_EQ(k.Exception(bResult).message, Refused(c.zip));
        ASSERT_NE(aResult, 0u) << "a's change went without a word";
        EXPECT_EQ(k.Exception(aResult).message, Lost(c.zip));
        EXPECT_EQ(Read("ro/z.zip"), zipBefore);
        fs::permissions(P("ro"), fs::perms(0755));
        EXPECT_EQ(Names("ro/w.zip"), "one.txt");
        // Nothing is held any more: the library stops without a word of it.
        TLogCapture::Clear();
        k.Deinitialize();
        EXPECT_FALSE(LogHas("ERROR"));
    }
    // b's writer was never made.
    EXPECT_FALSE(fs::exists(P("other.zip")));
}

// A zip inside a mounted zip keeps the outer mount while it is mounted:
// the outer one cannot go first, and taking them down inner first writes
// the inner zip's entry into the outer zip's file.
TEST_F(ZipHolders, AZipInsideAZipKeepsItsOuterMount)
{
    ASSERT_TRUE(Python(R"PY(
import io, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('in.txt', b'in')
with zipfile.ZipFile('outer.zip', 'w') as z:
    z.writestr('inner.zip', inner.getvalue())
)PY")) << Read("py.out");
    ASSERT_EQ(k.Exec(Mount("o", "outer.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
                     "fs file \"i://new.txt\" write " + kNew),
              0u);
    const std::uint32_t outerFirst = k.Exec("al unmount \"o\"");
    ASSERT_NE(outerFirst, 0u);
    EXPECT_EQ(k.Exception(outerFirst).message,
              "Archive with prefix: o is used by the archive with prefix: i and can not be unmounted");
    const std::uint32_t innerFirst = k.Exec("al unmount \"i\"\nal unmount \"o\"");
    EXPECT_EQ(innerFirst, 0u) << k.Exception(innerFirst).message;
    ASSERT_TRUE(Python(R"PY(
import io, zipfile
with zipfile.ZipFile('outer.zip') as outer:
    assert outer.testzip() is None
    with zipfile.ZipFile(io.BytesIO(outer.read('inner.zip'))) as inner:
        assert inner.testzip() is None
        print(' '.join(inner.namelist()), inner.read('new.txt').decode(), end='')
)PY")) << Read("py.out");
    EXPECT_EQ(Read("py.out"), "in.txt new.txt NEW");
}

// A write or an append whose entry cannot be held leaves the entry as it
// was: here the held store of the zip must leave memory, which one other
// mount fills to the last bytes, and the zip's folder takes no file. The
// error names the cause.
TEST_F(ZipHolders, AWriteThatCannotBeHeldLeavesTheEntryAsItWas)
{
    fs::create_directory(P("ro"));
    // The fill's record takes all of the 64 MiB but 34 bytes: its bytes,
    // its name and the 30 bytes of its header.
    ASSERT_TRUE(Python(R"PY(
import os, zipfile
with zipfile.ZipFile('big.zip', 'w') as z:
    z.writestr('room.bin', os.urandom(70 << 20))
with zipfile.ZipFile('ro/z.zip', 'w') as z:
    z.writestr('keep.txt', b'KEEP')
open('fill.bin', 'wb').write(os.urandom((64 << 20) - len('f.bin') - 64))
)PY")) << Read("py.out");
    for (const char* file : {"ro/z.zip", "big.zip", "fill.bin"})
        fs::permissions(P(file), fs::perms(0666));
    fs::permissions(P("."), fs::perms(0777));
    fs::permissions(P("ro"), fs::perms(0555));
    const std::string before = Read("ro/z.zip");
    const std::string cause =
        "Cannot create file \"" + fs::canonical(P("ro")).string() + "/.z.zip.held-XXXXXX\". Permission denied";
    {
        TAsOtherUser user;
        if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
            GTEST_SKIP() << "the test's folder is closed to nobody";
        }
        Run(TScriptCase(Mount("b", "big.zip") + "fs file \"b://f.bin\" write (fs file " + Q("fill.bin") + " read)\n" +
                            Mount("z", "ro/z.zip") +
                            "secure fs file \"z://keep.txt\" append \"MORE\"\n$simple $append = $scmdEx\n"
                            "secure fs file \"z://keep.txt\" write " +
                            kNew +
                            "\n$simple $write = $scmdEx\n"
                            "$simple $kept = (stream to byte string (fs file \"z://keep.txt\" read))\n"
                            "$simple $exists = (fs file \"z://keep.txt\" exists)\nal unmount \"z\"",
                        {{"append", "1"}, {"write", "1"}, {"kept", "4B454550"}, {"exists", "-1"}}, "", "",
                        {"exception caught: " + cause}));
    }
    fs::permissions(P("ro"), fs::perms(0755));
    EXPECT_EQ(Read("ro/z.zip"), before);
    EXPECT_EQ(Names("ro/z.zip"), "keep.txt");
}

// What the logging callback runs while the library logs a line of a zip:
// at the first line that holds `g_answerTo`, the script `g_answer`, in the
// context "cb".
std::string g_answerTo;
std::string g_answer;
std::atomic<int> g_answers{0};
std::uint32_t g_answerResult = 0;

void AnswerFromCallback(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (g_answerTo.empty() || Utf8(text).find(g_answerTo) == std::string::npos || g_answers.fetch_add(1) != 0) return;
    g_answerResult = TKestrunLibrary::Get().Exec(g_answer, "cb");
}

// Context "a" holds a change of a zip in a folder that takes no file;
// context "b", on another thread, makes the zip anew, which needs a's change
// saved first and is refused; the callback answers the line that names the
// refusal with a script that mounts another zip. Nothing hangs: b is
// refused, the callback's mount is made, and a is told at its call's end.
TEST_F(ZipHolders, TheCallbackMayMountWhileALineOfAZipIsLogged)
{
    fs::create_directory(P("ro"));
    fs::create_directory(P("flags"));
    MakeZip("ro/z.zip", {"old.txt"});
    MakeZip("other.zip", {"x.txt"});
    for (const char* file : {"ro/z.zip", "other.zip"})
        fs::permissions(P(file), fs::perms(0666));
    fs::permissions(P("flags"), fs::perms(0777));
    fs::permissions(P("."), fs::perms(0777));
    fs::permissions(P("ro"), fs::perms(0555));
    ASSERT_EQ(k.Exec("script context \"a\" create\nscript context \"b\" create\nscript context \"cb\" create"), 0u);
    g_answerTo = "holds changes of another script context";
    g_answer = Mount("o", "other.zip") + "$simple $n = (fs file \"o://x.txt\" size get)\nal unmount \"o\"";
    g_answers = 0;
    k.RegisterLoggingCallBackProcedure(AnswerFromCallback);
    std::uint32_t aResult = 0;
    std::uint32_t bResult = 0;
    {
        TAsOtherUser user;
        if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
            GTEST_SKIP() << "the test's folder is closed to nobody";
        }
        std::thread a([&] {
            aResult = k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://y.txt\" write " + kNew + "\nfs file " +
                                 Q("flags/written") + " write \"1\"\nwhile ((fs file " + Q("flags/go") +
                                 " exists) == 0)\nwait 5\nend",
                             "a");
        });
        AwaitFile("flags/written");
        std::thread b([&] { bResult = k.Exec("al mount \"zip\" \"y\" " + Q("ro/z.zip") + " \"create\"", "b"); });
        b.join();
        Write("flags/go", "1");
        a.join();
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    g_answerTo.clear();
    fs::permissions(P("ro"), fs::perms(0755));
    EXPECT_GE(g_answers.load(), 1);
    EXPECT_EQ(g_answerResult, 0u) << k.Exception(g_answerResult).message;
    EXPECT_EQ(Var("n", "cb"), "5");
    ASSERT_NE(bResult, 0u);
    EXPECT_EQ(k.Exception(bResult).message, Refused("ro/z.zip"));
    ASSERT_NE(aResult, 0u);
    EXPECT_EQ(k.Exception(aResult).message, Lost("ro/z.zip"));
    EXPECT_EQ(Names("ro/z.zip"), "old.txt");
}

// What the logging callback runs at every line, on whichever thread logs
// it: a script that lists the mounts and reads a zip, in a context of the
// thread's own; not for the lines of that script itself.
thread_local bool t_answering = false;
std::atomic<int> g_everyLineAnswers{0};
std::string g_everyLineScript;

void AnswerEveryLine(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (t_answering || g_everyLineScript.empty()) return;
    t_answering = true;
    const std::uint32_t handle = TKestrunLibrary::Get().Exec(g_everyLineScript, "cb");
    if (handle == 0) ++g_everyLineAnswers;
    t_answering = false;
}

// Four host threads, each in a context of its own, mount one zip under a
// prefix of their own, write an entry and unmount, five times each, while
// the logging callback answers every line with a script of its own. In a
// folder that takes files every call succeeds and every entry is in the
// zip; in one that takes none every call fails, with the failed save of its
// own change or refused because another context's change could not be
// saved first, and the zip stays as it was. Nothing hangs.
TEST_F(ZipHolders, ThreadsAndACallbackThatComesBackAtEveryLine)
{
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a folder that takes files" : "a folder that takes none");
        fs::remove_all(P("ro"));
        fs::create_directory(P("ro"));
        MakeZip("ro/z.zip", {"old.txt"});
        MakeZip("other.zip", {"x.txt"});
        for (const char* file : {"ro/z.zip", "other.zip"})
            fs::permissions(P(file), fs::perms(0666));
        fs::permissions(P("."), fs::perms(0777));
        fs::permissions(P("ro"), fs::perms(writable ? 0777 : 0555));
        const std::string before = Read("ro/z.zip");
        ASSERT_EQ(k.Exec("script context \"cb\" create\nscript context \"t0\" create\nscript context \"t1\" "
                         "create\nscript context \"t2\" create\nscript context \"t3\" create"),
                  0u);
        g_everyLineScript = "al list\n$simple $n = (fs file " + Q("other.zip") + " size get)";
        g_everyLineAnswers = 0;
        k.RegisterLoggingCallBackProcedure(AnswerEveryLine);
        std::atomic<int> succeeded{0};
        std::atomic<int> lost{0};
        std::atomic<int> refused{0};
        std::vector<std::string> others;
        std::mutex othersMutex;
        {
            TAsOtherUser user;
            if (!TAsOtherUser::Reaches(P("ro/z.zip"))) {
                k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
                GTEST_SKIP() << "the test's folder is closed to nobody";
            }
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 5; ++i) {
                        // A mount that a failed call leaves stays out of
                        // the way of the next one, until the stop.
                        const std::string m = "m" + std::to_string(t) + "_" + std::to_string(i);
                        const std::uint32_t handle =
                            k.Exec(Mount(m, "ro/z.zip") + "fs file \"" + m + "://t" + std::to_string(t) + "_" +
                                       std::to_string(i) + ".txt\" write " + kNew + "\nal unmount \"" + m + "\"",
                                   "t" + std::to_string(t));
                        if (handle == 0) {
                            ++succeeded;
                            continue;
                        }
                        const std::string message = k.Exception(handle).message;
                        if (message == Lost("ro/z.zip")) {
                            ++lost;
                        } else if (message == Refused("ro/z.zip")) {
                            ++refused;
                        } else {
                            const std::lock_guard lock(othersMutex);
                            others.push_back(message);
                        }
                    }
                });
            }
            for (auto& thread : threads)
                thread.join();
        }
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        g_everyLineScript.clear();
        fs::permissions(P("ro"), fs::perms(0755));
        EXPECT_EQ(others, std::vector<std::string>{});
        EXPECT_GT(g_everyLineAnswers.load(), 0);
        if (writable) {
            EXPECT_EQ(succeeded.load(), 20);
            ASSERT_TRUE(Python("import zipfile\nwith zipfile.ZipFile('ro/z.zip') as z:\n    assert z.testzip() is "
                               "None\n    print(len(z.namelist()), len(set(z.namelist())), end='')\n"))
                << Read("py.out");
            EXPECT_EQ(Read("py.out"), "21 21");
        } else {
            EXPECT_EQ(lost.load() + refused.load(), 20);
            EXPECT_GE(lost.load(), 1);
            EXPECT_EQ(Read("ro/z.zip"), before);
        }
        k.Deinitialize();
    }
}

// Two names of one file (hard links): a write through a mount of one name
// lands in that name, and the mount of the other name keeps the file as
// it was.
TEST_F(ZipHolders, AWriteThroughOneHardLinkLandsInThatName)
{
    MakeZip("h1.zip", {"old.txt"});
    fs::create_hard_link(P("h1.zip"), P("h2.zip"));
    Run(TScriptCase(Mount("m1", "h1.zip") + Mount("m2", "h2.zip") + "fs file \"m2://new.txt\" write " + kNew +
                        "\n$simple $one = (fs file \"m1://new.txt\" exists)\nal unmount \"m2\"\nal unmount \"m1\"",
                    {{"one", "0"}}));
    EXPECT_EQ(Names("h2.zip"), "old.txt new.txt");
    EXPECT_EQ(Names("h1.zip"), "old.txt");
}

// A mount's listings show what was written through it and through every
// other mount of the same file, at once: the size and info of an entry,
// "fs dir" and "al list".
TEST_F(ZipHolders, ListingsShowWhatIsHeld)
{
    MakeZip("z.zip", {"old.txt"});
    Run(TScriptCase(Mount("z", "z.zip") + Mount("y", "z.zip") + "fs file \"z://y.txt\" write " + kNew +
                        "\n$simple $size = (fs file \"y://y.txt\" size get)\nfs dir\nal list\nal unmount \"y\"\nal "
                        "unmount \"z\"",
                    {{"size", "3"}}, "", "", {"b F y://y.txt", "b F z://y.txt", "z: 2 Items", "y: 2 Items"}));
    EXPECT_EQ(Names("z.zip"), "old.txt y.txt");
}

// ---- a zip changed under its holder ----

// What the logging callback does at a line that holds "@rewrite".
std::function<void()> g_atRewrite;

void RewriteAtMark(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (g_atRewrite && Utf8(text).find("@rewrite") != std::string::npos) std::exchange(g_atRewrite, nullptr)();
}

// Rewritten in place with bytes of the same length, its modification time
// put back (as touch -r does): the change time still tells. A mount that
// holds nothing reads the rewritten zip before its next write, which lands
// there; one that holds a write when the rewrite comes (from the logging
// callback of the call that wrote) has its save refused, and the file stays
// as it was rewritten.
TEST_F(ZipHolders, AnInPlaceRewriteWithItsTimePutBackIsSeen)
{
    MakeZip("other.zip", {"bbb.txt"});
    const std::string rewrite =
        "import os\nst = os.stat('z.zip')\nwith open('z.zip', 'r+b') as f:\n"
        "    f.write(open('other.zip', 'rb').read())\nos.utime('z.zip', ns=(st.st_atime_ns, st.st_mtime_ns))\n";
    for (const bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "a mount that holds a write" : "a mount that holds nothing");
        MakeZip("z.zip", {"aaa.txt"});
        ASSERT_EQ(fs::file_size(P("z.zip")), fs::file_size(P("other.zip")));
        ASSERT_EQ(k.Exec(Mount("z", "z.zip")), 0u);
        std::uint32_t handle = 0;
        if (holding) {
            g_atRewrite = [&] { EXPECT_TRUE(Python(rewrite)) << Read("py.out"); };
            k.RegisterLoggingCallBackProcedure(RewriteAtMark);
            handle = k.Exec("fs file \"z://new.txt\" write " + kNew + "\nprint (str add \"@re\" \"write\")\n");
            k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
            ASSERT_NE(handle, 0u);
            EXPECT_EQ(k.Exception(handle).message,
                      "The zip file \"" + P("z.zip") +
                          "\" changed since it was mounted or last saved: it is left as it is, and the changes not "
                          "yet saved are dropped");
            EXPECT_EQ(Read("z.zip"), Read("other.zip"));
            EXPECT_EQ(Names("z.zip"), "bbb.txt");
        } else {
            ASSERT_TRUE(Python(rewrite)) << Read("py.out");
            handle = k.Exec("fs file \"z://new.txt\" write " + kNew);
            EXPECT_EQ(handle, 0u) << k.Exception(handle).message;
            EXPECT_EQ(Names("z.zip"), "bbb.txt new.txt");
        }
        EXPECT_EQ(k.Exec("al unmount \"z\""), 0u);
    }
}

// Ctrl-C stops a script that wrote through a mount of a zip that was then
// changed: kestrun-run names the failed save before the stop, and exits
// with 130.
TEST_F(ZipHolders, AStopWithAFailingSaveNamesIt)
{
    MakeZip("z.zip", {"old.txt"});
    THostChild child({"-"}, Mount("z", "z.zip") + "fs file \"z://new.txt\" write " + kNew +
                                "\nprint \"written\"\n$simple $i = 0\nwhile 1\n$i = $i + 1\nend\n");
    ASSERT_TRUE(child.ReadUntil("written \n"));
    fs::resize_file(P("z.zip"), fs::file_size(P("z.zip")) - 1);
    const std::string changed = Read("z.zip");
    kill(child.Pid(), SIGINT);
    const THostRun run = child.Wait();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "ForeignException EArchiveException: The zip file \"" + P("z.zip") +
                           "\" changed since it was mounted or last saved: it is left as it is, and the changes not "
                           "yet saved are dropped\nkestrun-run: stopped by SIGINT\n");
    EXPECT_EQ(Read("z.zip"), changed);
}

// ---- every route finds what is held ----

// The size and info of a mounted zip's file are those of the zip with the
// write; an image saved over it replaces it, and the script goes on.
TEST_F(ZipHolders, RoutesThatMeasureOrReplaceTheFileFindWhatIsHeld)
{
    MakeZip("z.zip", {"old.txt"});
    const std::string write = Mount("z", "z.zip") + "fs file \"z://new.txt\" write " + kNew + "\n";
    Run(TScriptCase(write + "$simple $size = (fs file " + Q("z.zip") + " size get)\n$struct $info = (fs file " +
                    Q("z.zip") + " info get)\n$simple $names = 0"));
    EXPECT_EQ(Names("z.zip"), "old.txt new.txt");
    EXPECT_EQ(Var("size"), std::to_string(fs::file_size(P("z.zip"))));
    EXPECT_EQ(Var("info.Size"), Var("size"));

    // The image library saves PNG files by their extension.
    MakeZip("z.png", {"old.txt"});
    Run(TScriptCase(
        Mount("z", "z.png") + "fs file \"z://new.txt\" write " + kNew + "\n" +
            "kiv handler logger take\n$simple $h\n$h = kiv handler create 1\n$stream $red\n"
            "$red = kiv colour create 255 255 0 0\n$simple $i\n$i = kiv handler $h image create empty 2 2 $red\n"
            "kiv handler image $i save to file " +
            Q("z.png") + "\n$simple $after = 1",
        {{"after", "1"}}));
    EXPECT_EQ(Read("z.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// ---- what is held stays bounded ----

// kestrun-run over `script`, its peak memory (resident, KiB) from wait4;
// the sanitizer's quarantine of freed memory is off, so that what the run
// holds shows.
long PeakKiB(const std::string& script)
{
    const std::string program = std::string(KESTRUN_BIN_DIR) + "/kestrun-run";
    const pid_t pid = fork();
    if (pid == 0) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        execl(program.c_str(), program.c_str(), script.c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// 60 rewrites of one entry of 1 MiB in a zip of 3 GiB, 8 MiB of data and
// the rest a hole: the writes are held (the zip takes more on the disk than
// they do), so the zip is saved once, when the call ends; and what is held
// follows what it holds, not the rewrites' total: the run peaks at little
// more than the same run with one write. The zip stays sparse with the last
// content.
TEST_F(ZipHolders, RewritesOfOneEntryInASparseZipHoldLittle)
{
    if (!kPeaksTell) GTEST_SKIP() << "peaks are not measured under ThreadSanitizer";
    ASSERT_TRUE(Python(R"PY(
import os, struct, zlib, zipfile
N = 3 << 30
data = os.urandom(8 << 20)
with open('z.zip', 'wb') as f:
    records = []
    for name, size, crc, payload in ((b'data.bin', len(data), zlib.crc32(data), data), (b'zeros.bin', N, None, None)):
        if crc is None:
            crc = 0
            piece = bytes(1 << 20)
            for _ in range(N >> 20): crc = zlib.crc32(piece, crc)
        offset = f.tell()
        f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, size, size, len(name), 0) + name)
        if payload is None: f.seek(size, 1)
        else: f.write(payload)
        records.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 0, 0, 0x21, crc, size, size,
                                   len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name)
    cd_offset = f.tell()
    cd = b''.join(records)
    f.write(cd)
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(cd), cd_offset, 0))
open('e.bin', 'wb').write(os.urandom(1 << 20))
)PY")) << Read("py.out");
    const auto script = [&](int writes) {
        return Mount("z", "z.zip") + "$stream $e = (fs file " + Q("e.bin") + " read)\n$simple $i = 0\nwhile ($i < " +
               std::to_string(writes) + ")\nfs file \"z://e.bin\" write $e\n$i = $i + 1\nend\n";
    };
    Write("once.ks", script(1) + "al unmount \"z\"");
    Write("rewrites.ks", script(60));
    const long once = PeakKiB(P("once.ks"));
    // The saves of the run of the rewrites are counted by the files that
    // stand in the zip's place.
    std::atomic<bool> done{false};
    std::vector<ino_t> inodes;
    struct stat first {};
    ASSERT_EQ(::stat(P("z.zip").c_str(), &first), 0);
    std::thread watch([&] {
        while (!done) {
            struct stat st {};
            if (::stat(P("z.zip").c_str(), &st) == 0 &&
                std::find(inodes.begin(), inodes.end(), st.st_ino) == inodes.end())
                inodes.push_back(st.st_ino);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const long rewrites = PeakKiB(P("rewrites.ks"));
    done = true;
    watch.join();
    ASSERT_GT(once, 0);
    ASSERT_GT(rewrites, 0);
    EXPECT_LT(rewrites - once, 16L << 10) << "60 rewrites peaked at " << rewrites << " KiB, one write at " << once;
    EXPECT_LE(inodes.size(), 2u) << "the zip was saved during the rewrites";
    struct stat st {};
    ASSERT_EQ(::stat(P("z.zip").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512LL, 24LL << 20) << "the saved zip's zeros took disk";
    ASSERT_TRUE(Python("import zipfile\nz = zipfile.ZipFile('z.zip')\nassert z.namelist() == ['data.bin', "
                       "'zeros.bin', 'e.bin'], z.namelist()\nassert z.read('e.bin') == open('e.bin', 'rb').read()\n"))
        << Read("py.out");
}

// Ten mounts, each holding 12 MiB that cannot be deflated (120 MiB in
// all), stay within the one memory budget of all holders (64 MiB): the
// run's peak is measured against the same run that mounts the same zips
// and reads the same 12 MiB, holding nothing.
TEST_F(ZipHolders, ManyMountsShareOneMemoryBudget)
{
    if (!kPeaksTell) GTEST_SKIP() << "peaks are not measured under ThreadSanitizer";
    ASSERT_TRUE(Python(R"PY(
import os, shutil, zipfile
with zipfile.ZipFile('m0.zip', 'w') as z:
    z.writestr('base.bin', os.urandom(13 << 20))
for i in range(1, 10): shutil.copy('m0.zip', 'm%d.zip' % i)
open('held.bin', 'wb').write(os.urandom(12 << 20))
)PY")) << Read("py.out");
    std::string holding = "$stream $held = (fs file " + Q("held.bin") + " read)\n";
    std::string reading = holding;
    for (int i = 0; i < 10; ++i) {
        const std::string m = "m" + std::to_string(i);
        holding += Mount(m, m + ".zip") + "fs file \"" + m + "://held.bin\" write $held\n";
        reading += Mount(m, m + ".zip");
    }
    Write("holding.ks", holding);
    Write("reading.ks", reading);
    const long base = PeakKiB(P("reading.ks"));
    const long held = PeakKiB(P("holding.ks"));
    ASSERT_GT(base, 0);
    ASSERT_GT(held, 0);
    EXPECT_LT(held - base, 90L << 10) << "held " << held << " KiB, the same run holding nothing " << base << " KiB";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Names("m" + std::to_string(i) + ".zip"), "base.bin held.bin");
}

// A thousand mounts of a thousand zips, one write of 3 bytes each: what
// they hold is small, and so is the run, beside the same run that mounts
// them and writes nothing (each deflate borrows its memory for the write).
TEST_F(ZipHolders, AThousandMountsWithOneSmallWriteEachStaySmall)
{
    if (!kPeaksTell) GTEST_SKIP() << "peaks are not measured under ThreadSanitizer";
    ASSERT_TRUE(Python(R"PY(
import shutil, zipfile
with zipfile.ZipFile('z0.zip', 'w') as z:
    z.writestr('old.txt', b'old')
for i in range(1, 1000): shutil.copy('z0.zip', 'z%d.zip' % i)
)PY")) << Read("py.out");
    std::string writing;
    std::string mounting;
    for (int i = 0; i < 1000; ++i) {
        const std::string m = "z" + std::to_string(i);
        mounting += Mount(m, m + ".zip");
        writing += Mount(m, m + ".zip") + "fs file \"" + m + "://new.txt\" write " + kNew + "\n";
    }
    Write("mounting.ks", mounting);
    Write("writing.ks", writing);
    const long base = PeakKiB(P("mounting.ks"));
    const long written = PeakKiB(P("writing.ks"));
    ASSERT_GT(base, 0);
    ASSERT_GT(written, 0);
    EXPECT_LT(written - base, 64L << 10) << "1000 writes peaked at " << written << " KiB, 1000 mounts at " << base;
    for (const int i : {0, 500, 999})
        EXPECT_EQ(Names("z" + std::to_string(i) + ".zip"), "old.txt new.txt");
}

// A held write that the disk has no room for (a file size limit stands in
// for a full disk): the write fails with the cause, the entry stays as it
// was, and the part of the held file already written is given back while
// the mount stays.
TEST_F(ZipHolders, AHeldWriteWithNoRoomNamesTheCauseAndGivesTheRoomBack)
{
    fs::create_directory(P("flags"));
    MakeZip("z.zip", {"keep.txt"});
    // Past the memory budget on its own: held in a file beside the zip.
    ASSERT_TRUE(Python("import os\nopen('big.bin', 'wb').write(os.urandom(70 << 20))\n")) << Read("py.out");
    Write("full.ks", Mount("z", "z.zip") + "secure fs file \"z://keep.txt\" write (fs file " + Q("big.bin") +
                         " read)\nif ($scmdEx == 1)\nprint \"failed\"\nfi\nwhile ((fs file " + Q("flags/go") +
                         " exists) == 0)\nwait 5\nend\nprint (stream to byte string (fs file "
                         "\"z://keep.txt\" read))\nal unmount \"z\"");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{32 << 20, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    THostChild child({"--verbose", P("full.ks")});
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(child.ReadUntil("failed")) << child.Out();
    // The held file the child has open is empty again.
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.find(".held-") == std::string::npos) continue;
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        held.push_back(std::to_string(st.st_size) + " " + std::to_string(st.st_blocks));
    }
    EXPECT_EQ(held, std::vector<std::string>{"0 0"});
    Write("flags/go", "1");
    const THostRun run = child.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("6B656570"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Cannot write the held changes beside \"" + fs::canonical(P("z.zip")).string() +
                           "\". File too large"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Names("z.zip"), "keep.txt");
}

// ---- a zip made anew ----

// "ps writer create" and "al mount ... create" over a zip with a hard link
// to it, killed before anything is added: the file and the link keep the
// old zip. Over a missing file the kill leaves an empty zip.
TEST_F(ZipHolders, ACreateKilledBeforeTheFirstAddLeavesTheFileWhole)
{
    const struct {
        const char* what;
        std::string open;
        bool exists;
    } cases[] = {
        {"ps writer", "ps writer create " + Q("z.zip"), true},
        {"mount", Mount("z", "z.zip", "create"), true},
        {"ps writer over a missing file", "ps writer create " + Q("z.zip"), false},
        {"mount over a missing file", Mount("z", "z.zip", "create"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(P("z.zip"));
        fs::remove(P("link.zip"));
        if (c.exists) {
            MakeZip("z.zip", {"old.txt"});
            fs::create_hard_link(P("z.zip"), P("link.zip"));
        }
        const std::string before = c.exists ? Read("z.zip") : "";
        THostChild child({"-"}, c.open + "\nprint \"opened\"\n$simple $i = 0\nwhile 1\n$i = $i + 1\nend\n");
        ASSERT_TRUE(child.ReadUntil("opened \n"));
        kill(child.Pid(), SIGKILL);
        child.Wait();
        if (c.exists) {
            EXPECT_EQ(Read("z.zip"), before);
            EXPECT_EQ(Read("link.zip"), before);
        } else {
            EXPECT_EQ(Names("z.zip"), "");
        }
    }
}

// What the logging callback does with each line besides capturing it.
std::function<void(const std::string&)> g_onLine;

void CallOnLine(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (g_onLine) g_onLine(Utf8(text));
}

// The first write into a zip made anew, by a mount or the ps writer, over
// a zip or over no file, is saved at once: the file holds it (and no longer
// the old entry) before the next line is logged. The second write is held
// until the call ends, as any write into a zip that is larger than it.
TEST_F(ZipHolders, TheFirstWriteIntoAZipMadeAnewIsSavedAtOnce)
{
    Write("a.txt", "A");
    Write("b.txt", "B");
    const struct {
        const char* what;
        std::string first;
        std::string second;
    } cases[] = {
        {"mount", Mount("z", "z.zip", "create") + "fs file \"z://1.txt\" write " + kNew,
         "fs file \"z://2.txt\" write " + kNew},
        {"ps writer", "ps writer create " + Q("z.zip") + "\nps writer replace \"1.txt\" " + Q("a.txt"),
         "ps writer replace \"2.txt\" " + Q("b.txt")},
    };
    for (const auto& c : cases) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (exists ? ", over a zip" : ", over no file"));
            k.Deinitialize();
            fs::remove(P("z.zip"));
            if (exists) MakeZip("z.zip", {"old.txt"});
            std::string atFirst;
            std::string atSecond;
            g_onLine = [&](const std::string& line) {
                if (line.find("@first") != std::string::npos && atFirst.empty()) atFirst = Names("z.zip");
                if (line.find("@second") != std::string::npos && atSecond.empty()) atSecond = Names("z.zip");
            };
            k.RegisterLoggingCallBackProcedure(CallOnLine);
            const std::uint32_t result = k.Exec(c.first + "\nprint \"@first\"\n" + c.second + "\nprint \"@second\"");
            k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
            g_onLine = nullptr;
            EXPECT_EQ(result, 0u) << (result ? k.Exception(result).message : "");
            EXPECT_EQ(atFirst, "1.txt");
            EXPECT_EQ(atSecond, "1.txt");
            EXPECT_EQ(Names("z.zip"), "1.txt 2.txt");
        }
    }
}

// A writer or a mount made anew and closed with nothing added leaves an
// empty zip (its end record alone), which zip readers open; a hard link to
// the old file keeps the old zip.
TEST_F(ZipHolders, AnEmptyWriterOrMountLeavesAnEmptyZip)
{
    const std::string empty("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"ps writer", "ps writer create " + Q("z.zip") + "\nps writer close"},
        {"mount", Mount("z", "z.zip", "create") + "al unmount \"z\""},
        {"ps writer left open", "ps writer create " + Q("z.zip")},
    };
    for (const auto& c : cases) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (exists ? ", over a zip" : ", over no file"));
            fs::remove(P("z.zip"));
            fs::remove(P("link.zip"));
            if (exists) {
                MakeZip("z.zip", {"old.txt"});
                fs::create_hard_link(P("z.zip"), P("link.zip"));
            }
            const std::string before = Read("z.zip");
            Run(TScriptCase(c.script));
            EXPECT_EQ(Read("z.zip"), empty);
            EXPECT_EQ(Names("z.zip"), "");
            if (exists) {
                EXPECT_EQ(Read("link.zip"), before);
            }
        }
    }
}

} // namespace
} // namespace e2e
