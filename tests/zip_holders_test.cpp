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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
    const auto lost = [&](const std::string& zip) {
        return "The changes held for the zip file \"" + P(zip) + "\" were not saved: Cannot create file \"" +
               fs::canonical(P(zip)).string() + "\". No temporary file could be made in the folder \"" +
               fs::canonical(P("ro")).string() + "\" to replace it: Permission denied";
    };
    {
        TAsOtherUser user;
        if (::access(P("item.txt").c_str(), R_OK) != 0) GTEST_SKIP() << "the test's folder is closed to nobody";
        Run({
            {Mount("z", "ro/z.zip") + "fs file \"z://new.txt\" write " + kNew + "\n$simple $e = (fs file " +
                 Q("ro/z.zip") + " exists)",
             {{"e", "-1"}},
             "EFCreateError",
             lost("ro/z.zip")},
            {Mount("z", "ro/z.zip") + "fs file \"z://new.txt\" write " + kNew + "\nal unmount \"z\"",
             {},
             "EFCreateError",
             lost("ro/z.zip")},
            {"ps writer create " + Q("ro/w.zip") + "\nps writer replace \"e.txt\" " + Q("item.txt"),
             {},
             "EFCreateError",
             lost("ro/w.zip")},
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
    if (::access(P("ro/z.zip").c_str(), R_OK) != 0) GTEST_SKIP() << "the test's folder is closed to nobody";
    std::uint32_t aResult = 0;
    std::thread a([&] {
        aResult =
            k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://a.txt\" write " + kNew + "\nfs file " + Q("flags/written") +
                       " write \"1\"\nwhile ((fs file " + Q("flags/go") + " exists) == 0)\nwait 5\nend",
                   "a");
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(P("flags/written")) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::uint32_t bResult = k.Exec("$simple $size = (fs file " + Q("ro/z.zip") + " size get)\nprint \"B\"", "b");
    // Made anew by b, the zip would drop what a holds: refused.
    const std::uint32_t bCreate = k.Exec("ps writer create " + Q("ro/z.zip"), "b");
    Write("flags/go", "1");
    a.join();
    user.reset();
    EXPECT_EQ(bResult, 0u) << k.Exception(bResult).message;
    EXPECT_EQ(Var("size", "b"), std::to_string(before.size()));
    ASSERT_NE(bCreate, 0u);
    EXPECT_EQ(k.Exception(bCreate).message, "The zip file \"" + P("ro/z.zip") +
                                                "\" holds changes of another script context that could not be saved: "
                                                "it is not made anew before they are");
    ASSERT_NE(aResult, 0u);
    EXPECT_EQ(k.Exception(aResult).message,
              "The changes held for the zip file \"" + P("ro/z.zip") + "\" were not saved: Cannot create file \"" +
                  fs::canonical(P("ro/z.zip")).string() + "\". No temporary file could be made in the folder \"" +
                  fs::canonical(P("ro")).string() + "\" to replace it: Permission denied");
    EXPECT_EQ(Read("ro/z.zip"), before);
    fs::permissions(P("ro"), fs::perms(0755));
}

// A script call made from the logging callback writes through a mount and
// leaves the save to the outer call; when the outer call then fails for
// another reason, its failure names the failed save too.
std::atomic<bool> g_callbackRan{false};
std::string g_callbackScript;
std::uint32_t g_callbackResult = 0;

void RunFromCallback(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (Utf8(text).find("run-from-callback") == std::string::npos || g_callbackRan.exchange(true)) return;
    g_callbackResult = TKestrunLibrary::Get().Exec(g_callbackScript, "cb");
}

TEST_F(ZipHolders, AnOuterCallNamesTheFailedSaveOfACallMadeFromItsCallback)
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
        if (::access(P("ro/z.zip").c_str(), R_OK) != 0) GTEST_SKIP() << "the test's folder is closed to nobody";
        handle = k.Exec("print \"run-from-callback\"\nfs file " + Q("missing.txt") + " read");
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    EXPECT_TRUE(g_callbackRan);
    EXPECT_EQ(g_callbackResult, 0u);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message, "Cannot open file \"" + P("missing.txt") +
                                               "\". No such file or directory; The changes held for the zip file \"" +
                                               P("ro/z.zip") + "\" were not saved: Cannot create file \"" +
                                               fs::canonical(P("ro/z.zip")).string() +
                                               "\". No temporary file could be made in the folder \"" +
                                               fs::canonical(P("ro")).string() + "\" to replace it: Permission denied");
    EXPECT_EQ(Read("ro/z.zip"), before);
    fs::permissions(P("ro"), fs::perms(0755));
}

// ---- a zip changed under its holder ----

// Rewritten in place with bytes of the same length, its modification time
// put back (as touch -r does): the change time still tells, and the save
// is refused, leaving the file as it was rewritten.
TEST_F(ZipHolders, AnInPlaceRewriteWithItsTimePutBackIsRefused)
{
    MakeZip("z.zip", {"aaa.txt"});
    MakeZip("other.zip", {"bbb.txt"});
    ASSERT_EQ(fs::file_size(P("z.zip")), fs::file_size(P("other.zip")));
    ASSERT_EQ(k.Exec(Mount("z", "z.zip")), 0u);
    ASSERT_TRUE(
        Python("import os\nst = os.stat('z.zip')\nwith open('z.zip', 'r+b') as f:\n"
               "    f.write(open('other.zip', 'rb').read())\nos.utime('z.zip', ns=(st.st_atime_ns, st.st_mtime_ns))\n"))
        << Read("py.out");
    const std::uint32_t handle = k.Exec("fs file \"z://new.txt\" write " + kNew);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message,
              "The zip file \"" + P("z.zip") +
                  "\" changed since it was mounted or last saved: it is left as it is, and the changes not yet saved "
                  "are dropped");
    EXPECT_EQ(Read("z.zip"), Read("other.zip"));
    EXPECT_EQ(Names("z.zip"), "bbb.txt");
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

// The ".held-" files this process has open, by their sizes.
std::vector<std::int64_t> HeldFileSizes()
{
    std::vector<std::int64_t> sizes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.find(".held-") == std::string::npos) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) sizes.push_back(st.st_size);
    }
    return sizes;
}

// 60 rewrites of one entry of 1 MiB in a zip of 3 GiB that is almost all
// hole: what the zip takes on the disk, not its apparent size, says when
// to save, so nothing near the rewrites' total is ever held, and the zip
// stays sparse with the last content.
TEST_F(ZipHolders, RewritesOfOneEntryInASparseZipHoldLittle)
{
    ASSERT_TRUE(Python(R"PY(
import os, struct, zlib, zipfile
N = 3 << 30
with open('z.zip', 'wb') as f:
    name = b'zeros.bin'
    crc = 0
    piece = bytes(1 << 20)
    for _ in range(N >> 20): crc = zlib.crc32(piece, crc)
    f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, N, N, len(name), 0) + name)
    f.seek(N, 1)
    cd_offset = f.tell()
    cd = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 0, 0, 0x21, crc, N, N, len(name), 0, 0, 0, 0,
                     0o100644 << 16, 0) + name
    f.write(cd)
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(cd), cd_offset, 0))
open('e.bin', 'wb').write(os.urandom(1 << 20))
)PY")) << Read("py.out");
    std::atomic<bool> done{false};
    std::int64_t largest = 0;
    std::thread watch([&] {
        while (!done) {
            for (const std::int64_t size : HeldFileSizes())
                largest = std::max(largest, size);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Run(TScriptCase(Mount("z", "z.zip") + "$stream $e = (fs file " + Q("e.bin") +
                    " read)\n$simple $i = 0\nwhile ($i < 60)\nfs file \"z://e.bin\" write $e\n$i = $i + 1\nend"));
    done = true;
    watch.join();
    EXPECT_LE(largest, 4 << 20) << "held on the disk at most";
    struct stat st {};
    ASSERT_EQ(::stat(P("z.zip").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512LL, 16LL << 20) << "the saved zip's zeros took disk";
    ASSERT_TRUE(Python("import zipfile\nz = zipfile.ZipFile('z.zip')\nassert z.namelist() == ['zeros.bin', 'e.bin'], "
                       "z.namelist()\nassert z.read('e.bin') == open('e.bin', 'rb').read()\n"))
        << Read("py.out");
}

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

// Ten mounts, each holding 12 MiB that cannot be deflated (120 MiB in
// all), stay within the one memory budget of all holders (64 MiB): the
// run's peak is measured against the same run that holds nothing.
TEST_F(ZipHolders, ManyMountsShareOneMemoryBudget)
{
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
        reading +=
            Mount(m, m + ".zip") + "$stream $s" + std::to_string(i) + " = (fs file \"" + m + "://base.bin\" read)\n";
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
            if (exists) EXPECT_EQ(Read("link.zip"), before);
        }
    }
}

} // namespace
} // namespace e2e
