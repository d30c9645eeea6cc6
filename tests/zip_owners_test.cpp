// Who owns the held changes of a zip, and when they reach the file. The
// changes belong to the script context whose call made them; a write of
// another context saves them first, and a failed save is told to the owner
// alone, never dropping anything of another context. Every script call
// saves its own context's changes when it ends, whether the host or the
// logging callback made it. A zip inside a zip writes into the outer item;
// hard links keep their own writes; a failed write leaves the entry as it
// was; a save whose rename fails says so and leaves no temporary file
// behind, at the latest once the library stops. Python's zipfile judges
// every zip.
//
// "A folder that takes no file" is the folder "ro" with its immutable flag
// set: nothing can be made, renamed or removed in it, not even by root,
// while the files in it stay readable and writable. The flag can be set
// and cleared from any thread, the logging callback included; the tests
// that need it are skipped where the file system or the user cannot set it.

#include "HeldZipTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// While it lives, every opening of a file in the folder waits until
// `onOpen` has run with the file's path (a permission event of fanotify,
// which needs root): the test acts at a set point of the library's work.
class TOpenWatch {
public:
    TOpenWatch(const std::string& folder, std::function<void(const std::string&)> onOpen)
    {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fd < 0) return;
        if (::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0 ||
            ::pipe2(m_stop, O_CLOEXEC) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_thread = std::thread([this, onOpen = std::move(onOpen)] { Serve(onOpen); });
    }
    ~TOpenWatch()
    {
        if (m_fd < 0) return;
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
        m_thread.join();
        // Openings still waiting go on once the group is closed.
        for (const int fd : {m_fd, m_stop[0], m_stop[1]})
            ::close(fd);
    }
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;

    bool Active() const { return m_fd >= 0; }

private:
    void Serve(const std::function<void(const std::string&)>& onOpen)
    {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0) continue;
                char path[PATH_MAX] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                if (::readlink(link.c_str(), path, sizeof path - 1) > 0) onOpen(path);
                const fanotify_response allow{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t n = ::write(m_fd, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

class ZipOwners : public TClosingFolderZipTest {
protected:
    ZipOwners() : TClosingFolderZipTest("kestrun_zip_owners_") {}

    // Python lines that make a zip of the folder with entries of those names
    // (each holds its name), and files of random bytes of the sizes given.
    // With `pad` bytes, an entry "pad.bin" of random bytes comes first (they
    // are also left in the file "<zip>.pad"), so that what a test holds
    // stays below the zip's size, at which it would be saved.
    std::string ZipText(const std::string& zip, const std::vector<std::string>& entries, std::int64_t pad = 0)
    {
        std::string program = "with zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_DEFLATED) as z:\n    pass\n";
        // Stored: random bytes do not deflate.
        if (pad > 0)
            program += "    pad = os.urandom(" + std::to_string(pad) + ")\n    open('" + zip +
                       ".pad', 'wb').write(pad)\n    z.writestr('pad.bin', pad, zipfile.ZIP_STORED)\n";
        for (const auto& entry : entries)
            program += "    z.writestr('" + entry + "', b'" + entry + "')\n";
        return program;
    }
    std::string RandomText(const std::vector<std::pair<std::string, std::int64_t>>& files)
    {
        std::string program;
        for (const auto& [name, size] : files)
            program += "open('" + name + "', 'wb').write(os.urandom(" + std::to_string(size) + "))\n";
        return program;
    }
    // Runs such lines in one Python program.
    void MakeFiles(const std::string& program)
    {
        ASSERT_TRUE(Python("import os, zipfile\n" + program)) << Read("py.out");
    }
    void MakeZip(const std::string& zip, const std::vector<std::string>& entries, std::int64_t pad = 0)
    {
        MakeFiles(ZipText(zip, entries, pad));
    }

    std::string Contents(const std::string& zip) { return Listings({zip}, true).at(0); }
    std::string Digest(const std::string& file) { return "#" + Shell("sha256sum '" + P(file) + "'").substr(0, 16); }

    // The text with the six random characters that follow ".tmp-" shown as
    // "XXXXXX", as the pattern of a temporary file's name has them.
    static std::string Unrandom(std::string text)
    {
        const auto alphanumeric = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
        for (std::size_t at = text.find(".tmp-"); at != std::string::npos; at = text.find(".tmp-", at + 1)) {
            const auto tail = text.begin() + static_cast<std::ptrdiff_t>(at + 5);
            if (text.end() - tail >= 6 && std::all_of(tail, tail + 6, alphanumeric)) text.replace(at + 5, 6, "XXXXXX");
        }
        return text;
    }

    // Makes the zip `outer` holding "inner.zip", a zip of those entries
    // (each holds its name), after `pad` random bytes stored as "pad.bin".
    void MakeZipInZip(const std::string& outer, const std::vector<std::string>& entries, std::int64_t pad = 0)
    {
        std::string program = "import io\ninner = io.BytesIO()\nwith zipfile.ZipFile(inner, 'w') as z:\n    pass\n";
        for (const auto& entry : entries)
            program += "    z.writestr('" + entry + "', b'" + entry + "')\n";
        program += "with zipfile.ZipFile('" + outer + "', 'w') as z:\n";
        if (pad > 0) program += "    z.writestr('pad.bin', os.urandom(" + std::to_string(pad) + "))\n";
        program += "    z.writestr('inner.zip', inner.getvalue())\n";
        MakeFiles(program);
    }
    // The entries of "inner.zip" in the zip `outer`, each checked.
    std::string InnerNames(const std::string& outer)
    {
        if (!Python("import io, zipfile\ntry:\n    with zipfile.ZipFile('" + outer +
                    "') as o:\n        assert o.testzip() is None\n"
                    "        with zipfile.ZipFile(io.BytesIO(o.read('inner.zip'))) as i:\n"
                    "            assert i.testzip() is None\n"
                    "            print(' '.join(i.namelist()), end='')\n"
                    "except Exception as e:\n    print('bad:', e, end='')\n"))
            return "python failed: " + Read("py.out");
        return Read("py.out");
    }
};

// ---- one owner at a time ----

// Contexts a and b, each on a host thread of its own, mount one zip (b
// first, so that no mount's opening of the file saves anything) and write
// one entry in turn: a, then b, then a again. Each write saves the changes
// of the other first, so that when a's call ends in a folder that takes no
// file, a loses its own last write only: the zip holds one entry, b's.
TEST_F(ZipOwners, AWriteOfAnotherContextSavesTheOwnersChangesFirst)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeZip("ro/z.zip", {"X.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    const auto write = [&](const std::string& prefix, const std::string& text) {
        return "fs file \"" + prefix + "://X.txt\" write \"" + text + "\"\n";
    };
    std::uint32_t aResult = 0;
    std::uint32_t bResult = 0;
    std::thread a([&] {
        aResult = k.Exec(Await("b0") + Mount("z", "ro/z.zip") + write("z", "A") + Flag("a1") + Await("b1") +
                             write("z", "A2") + Flag("a2") + Await("go-a"),
                         "a");
    });
    std::thread b([&] {
        bResult = k.Exec(
            Mount("y", "ro/z.zip") + Flag("b0") + Await("a1") + write("y", "B") + Flag("b1") + Await("go-b"), "b");
    });
    // Were a step to fail, both scripts are let go (and the checks fail).
    if (!AwaitFile("a2")) {
        ADD_FAILURE() << "a's second write never came";
        for (const char* flag : {"b0", "a1", "b1"})
            Write("flags/" + std::string(flag), "1");
    }
    Close();
    Write("flags/go-a", "1");
    a.join();
    Open();
    Write("flags/go-b", "1");
    b.join();
    EXPECT_EQ(Message(aResult), Lost("ro/z.zip"));
    EXPECT_EQ(bResult, 0u) << Message(bResult);
    EXPECT_EQ(Contents("ro/z.zip"), "X.txt=B");
}

// Within a call of context a, a command that the "context" prefix runs in
// context b writes as a: it saves nothing of a's first (the file still
// lacks a's write when the next line is logged), and a's call end saves
// both writes, b holding nothing.
TEST_F(ZipOwners, ACommandInAnotherContextByThePrefixWritesAsTheCall)
{
    MakeZip("z.zip", {}, 64 << 10);
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    std::string atLook;
    AnswerLines([&](const std::string& line) {
        if (line.find("@look") != std::string::npos && atLook.empty()) atLook = Names("z.zip");
    });
    const std::uint32_t result = k.Exec(Mount("z", "z.zip") + "fs file \"z://1.txt\" write " + kNew +
                                            "\ncontext \"b\" fs file \"z://2.txt\" write " + kNew + "\nprint \"@look\"",
                                        "a");
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    EXPECT_EQ(result, 0u) << Message(result);
    EXPECT_EQ(atLook, "pad.bin");
    EXPECT_EQ(Names("z.zip"), "pad.bin 1.txt 2.txt");
}

// A call made from the logging callback, in a context of its own, measures
// the zip whose changes the outer call's context holds, while the zip's
// folder takes no file: the save it tries fails, and its call is told that
// the zip holds changes of another context. Those changes stay the outer
// call's: they are saved at its end when the folder takes files again, and
// are lost, and the outer call told, when it does not.
TEST_F(ZipOwners, ARouteOfAnotherContextDropsNothingWhenTheSaveItTriesFails)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    const struct {
        const char* what;
        bool reopen;
    } cases[] = {{"the folder takes files again after the route", true}, {"the folder stays closed", false}};
    MakeZip("z.zip", {"old.txt"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        Open();
        fs::copy_file(P("z.zip"), P("ro/z.zip"), fs::copy_options::overwrite_existing);
        ASSERT_EQ(k.Exec(CreateContexts({"t0", "cb"})), 0u);
        std::uint32_t routeResult = 0;
        bool answered = false;
        AnswerLines([&](const std::string& line) {
            if (line.find("@measure") == std::string::npos) return;
            answered = true;
            Close();
            routeResult = k.Exec("$simple $size = (fs file " + Q("ro/z.zip") + " size get)", "cb");
            if (c.reopen) Open();
        });
        const std::uint32_t outer =
            k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://1.txt\" write " + kNew + "\nprint \"@measure\"", "t0");
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        Open();
        ASSERT_TRUE(answered);
        ASSERT_NE(routeResult, 0u);
        EXPECT_EQ(k.Exception(routeResult).name, "EFCreateError");
        EXPECT_EQ(k.Exception(routeResult).message, Refused("ro/z.zip"));
        if (c.reopen) {
            EXPECT_EQ(outer, 0u) << Message(outer);
            EXPECT_EQ(Names("ro/z.zip"), "old.txt 1.txt");
        } else {
            EXPECT_EQ(Message(outer), Lost("ro/z.zip"));
            EXPECT_EQ(Names("ro/z.zip"), "old.txt");
        }
    }
}

// A call made from the logging callback, in a context of its own, measures
// the zip whose changes the outer call's context holds, after another
// program changed the file: the save it tries is refused, and its call is
// told that the owner keeps the changes. They are the owner's to lose: the
// outer call's end is refused the same save and drops them, and the file
// stays as the other program left it.
TEST_F(ZipOwners, ARouteOfAnotherContextOnAChangedZipLeavesTheChangesToTheirOwner)
{
    MakeZip("z.zip", {"old.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"a", "cb"})), 0u);
    std::uint32_t routeResult = 0;
    std::string changed;
    AnswerLines([&](const std::string& line) {
        if (line.find("@measure") == std::string::npos) return;
        std::ofstream(P("z.zip"), std::ios::binary | std::ios::app) << "changed";
        changed = Read("z.zip");
        routeResult = k.Exec("$simple $size = (fs file " + Q("z.zip") + " size get)", "cb");
    });
    const std::uint32_t outer =
        k.Exec(Mount("z", "z.zip") + "fs file \"z://1.txt\" write " + kNew + "\nprint \"@measure\"", "a");
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    const std::string changedSince =
        "The zip file \"" + P("z.zip") + "\" changed since it was mounted or last saved: it is left as it is, ";
    EXPECT_EQ(Message(routeResult),
              HeldChangesRefused(P("z.zip"), changedSince + "and that context keeps its changes"));
    EXPECT_EQ(Message(outer), changedSince + "and the changes not yet saved are dropped");
    EXPECT_EQ(Read("z.zip"), changed);
}

// The callback answers the line of "al mount" with a script of its own
// context that mounts the same zip, writes and unmounts: the outer mount is
// in place by then and sees that write, so that its own write and unmount
// keep both.
TEST_F(ZipOwners, TheCallbackMayWriteTheZipWhoseMountItHears)
{
    MakeZip("z.zip", {"old.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"cb"})), 0u);
    int answers = 0;
    std::uint32_t answerResult = 0;
    AnswerLines([&](const std::string& line) {
        if (line.find("creating zip archive: ") == std::string::npos || answers++ != 0) return;
        answerResult = k.Exec(Mount("c", "z.zip") + "fs file \"c://2.txt\" write " + kNew + "\nal unmount \"c\"", "cb");
    });
    const std::uint32_t outer =
        k.Exec(Mount("z", "z.zip") + "fs file \"z://1.txt\" write " + kNew + "\nal unmount \"z\"");
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answerResult, 0u) << Message(answerResult);
    EXPECT_EQ(outer, 0u) << Message(outer);
    EXPECT_EQ(Names("z.zip"), "old.txt 2.txt 1.txt");
}

// ---- every call saves at its end ----

// From one outer call the callback runs calls in 70 contexts, each of which
// writes an entry of its own through a mount it leaves in place: each
// call's write is in the file when that call returns, the first checked at
// once, all 70 before the outer call ends.
TEST_F(ZipOwners, EveryCallSavesItsOwnContextsChangesAtItsEnd)
{
    MakeZip("z.zip", {}, 64 << 10);
    std::vector<std::string> contexts;
    std::string all = "pad.bin";
    for (int i = 0; i < 70; ++i) {
        contexts.push_back("c" + std::to_string(i));
        all += " c" + std::to_string(i) + ".txt";
    }
    ASSERT_EQ(k.Exec(CreateContexts(contexts)), 0u);
    std::vector<std::uint32_t> results;
    std::string afterFirst;
    std::string afterAll;
    AnswerLines([&](const std::string& line) {
        if (line.find("@run") == std::string::npos) return;
        for (const std::string& c : contexts) {
            results.push_back(k.Exec(Mount(c, "z.zip") + "fs file \"" + c + "://" + c + ".txt\" write " + kNew, c));
            if (results.size() == 1) afterFirst = Names("z.zip");
        }
        afterAll = Names("z.zip");
    });
    const std::uint32_t outer = k.Exec("print \"@run\"");
    EXPECT_EQ(outer, 0u) << Message(outer);
    EXPECT_EQ(results, std::vector<std::uint32_t>(70, 0u));
    EXPECT_EQ(afterFirst, "pad.bin c0.txt");
    EXPECT_EQ(afterAll, all);
    EXPECT_EQ(Names("z.zip"), all);
}

// A zip inside a mounted zip, mounted for writing: its write goes into the
// outer zip's item at once, and the outer zip's file has it when the call
// ends, with both still mounted, also when the script fails after the
// write; the library's stop keeps it.
TEST_F(ZipOwners, AWriteIntoAZipInsideAZipReachesTheFileWhenTheCallEnds)
{
    const std::string write = Mount("o", "o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
                              "fs file \"i://n.txt\" write " + kNew;
    const struct {
        const char* what;
        std::string script;
        std::string failure;
    } cases[] = {
        {"the script ends", write, ""},
        {"the script fails after the write", write + "\nfs file " + Q("missing.txt") + " read",
         "Cannot open file \"" + P("missing.txt") + "\". No such file or directory"},
    };
    const auto inner = [&] {
        if (!Python("import io, zipfile\ntry:\n    with zipfile.ZipFile('o.zip') as o:\n"
                    "        assert o.testzip() is None\n"
                    "        with zipfile.ZipFile(io.BytesIO(o.read('inner.zip'))) as i:\n"
                    "            assert i.testzip() is None\n"
                    "            print(' '.join(n + '=' + i.read(n).decode() for n in i.namelist()), end='')\n"
                    "except Exception as e:\n    print('bad:', e, end='')\n"))
            return "python failed: " + Read("py.out");
        return Read("py.out");
    };
    MakeFiles("import io\ninner = io.BytesIO()\nwith zipfile.ZipFile(inner, 'w') as z:\n"
              "    z.writestr('in.txt', b'in')\nwith zipfile.ZipFile('o0.zip', 'w') as z:\n"
              "    z.writestr('inner.zip', inner.getvalue())\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        fs::copy_file(P("o0.zip"), P("o.zip"), fs::copy_options::overwrite_existing);
        const std::uint32_t handle = k.Exec(c.script);
        EXPECT_EQ(Message(handle), c.failure.empty() ? "<none>" : c.failure);
        EXPECT_EQ(inner(), "in.txt=in n.txt=NEW") << "when the call returned";
        k.Deinitialize();
        EXPECT_EQ(inner(), "in.txt=in n.txt=NEW") << "after the library stopped";
    }
}

// ---- what is held ----

// Contexts a and b rewrite one entry of 400 KiB that cannot be deflated,
// 100 times each, in turn (a's call writes, and the callback answers each
// write with a call of b's). Every write lands, and what the zip holds
// follows the one entry, not the 200 rewrites: its held store never grows
// past the memory budget into a file beside the zip.
TEST_F(ZipOwners, TwoContextsRewritingOneEntryInTurnHoldOneEntry)
{
    MakeFiles(ZipText("z.zip", {"e.bin"}, 2 << 20) + RandomText({{"a.bin", 400 << 10}, {"b.bin", 400 << 10}}));
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    ASSERT_EQ(k.Exec(Mount("y", "z.zip") + "$stream $b = (fs file " + Q("b.bin") + " read)", "b"), 0u);
    // The bytes of the files open in the process that hold what z.zip holds.
    const auto heldFileBytes = [] {
        std::int64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            struct stat st {};
            if (!error && target.find("/.z.zip.held-") != std::string::npos && ::stat(entry.path().c_str(), &st) == 0)
                bytes += st.st_size;
        }
        return bytes;
    };
    int bWrites = 0;
    int bFailures = 0;
    std::int64_t held = -1;
    AnswerLines([&](const std::string& line) {
        if (line.find("@written") != std::string::npos) {
            ++bWrites;
            if (k.Exec("fs file \"y://e.bin\" write $b", "b") != 0) ++bFailures;
        } else if (line.find("@measure") != std::string::npos) {
            held = heldFileBytes();
        }
    });
    const std::uint32_t outer =
        k.Exec(Mount("z", "z.zip") + "$stream $a = (fs file " + Q("a.bin") +
                   " read)\n$simple $i = 0\nwhile ($i < 100)\nfs file \"z://e.bin\" write $a\nprint \"@written\"\n"
                   "$i = $i + 1\nend\nprint \"@measure\"",
               "a");
    EXPECT_EQ(outer, 0u) << Message(outer);
    EXPECT_EQ(bWrites, 100);
    EXPECT_EQ(bFailures, 0);
    EXPECT_EQ(held, 0) << "bytes held in a file beside the zip after 200 rewrites of 400 KiB";
    EXPECT_EQ(Contents("z.zip"), "pad.bin=" + Digest("z.zip.pad") + " e.bin=" + Digest("b.bin"));
}

// keep.txt (3 MiB that cannot be deflated) is held for a zip in a folder
// that takes no file; another zip then fills the held-memory budget, and
// keep.txt is written again with 8 MiB, which the zip could hold only in a
// file beside it. That write fails, the dead record of keep.txt's first
// content being compacted away on the way, and keep.txt still reads its
// first content; the call, its folder open again, saves it.
TEST_F(ZipOwners, AFailedRewriteOfAHeldEntryLeavesItAsItWas)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    // The fill leaves room in the budget for keep.txt's first content, not
    // for its second; each zip is larger than what it will hold.
    MakeFiles(ZipText("ro/z.zip", {"old.txt"}, 4 << 20) + ZipText("big.zip", {}, 62 << 20) +
              RandomText({{"keep1.bin", 3 << 20}, {"keep2.bin", 8 << 20}, {"fill.bin", 60 << 20}}));
    const std::string first = Digest("keep1.bin");
    AnswerLines([&](const std::string& line) {
        if (line.find("@open") != std::string::npos) Open();
    });
    Close();
    Run(TScriptCase(Mount("z", "ro/z.zip") + "fs file \"z://keep.txt\" write (fs file " + Q("keep1.bin") + " read)\n" +
                        Mount("b", "big.zip") + "fs file \"b://fill.bin\" write (fs file " + Q("fill.bin") +
                        " read)\nsecure fs file \"z://keep.txt\" write (fs file " + Q("keep2.bin") +
                        " read)\n$simple $failed = $scmdEx\n"
                        "$simple $kept = (stream to byte string (sha256 hash (fs file \"z://keep.txt\" read)))\n"
                        "print \"@open\"",
                    {{"failed", "1"}, {"kept", Upper(Shell("sha256sum '" + P("keep1.bin") + "'").substr(0, 64))}}));
    Open();
    EXPECT_EQ(Listings({"ro/z.zip", "big.zip"}, true),
              (std::vector<std::string>{"pad.bin=" + Digest("ro/z.zip.pad") + " old.txt=old.txt keep.txt=" + first,
                                        "pad.bin=" + Digest("big.zip.pad") + " fill.bin=" + Digest("fill.bin")}));
}

// ---- a file that another library writes ----

// "zaltrom create" has the identity-data library append to "zaltrom.log" and
// write "zaltrom.dat" in the working folder. When one of them is a zip that
// context a holds changes of (a writes, and its logging callback runs the
// command in context cb), those changes are saved before the library gets
// the file, and they stay a's: a's call ends without a failure, and a's
// mount goes on writing. Where the library's test controls keep it from
// writing, the file holds a's write as soon as the command has ended; where
// the library writes zaltrom.dat, its text replaces the zip.
TEST_F(ZipOwners, ZaltromCreateSavesTheChangesHeldForTheFilesItWritesFirst)
{
    const struct {
        const char* what;
        std::string file;
        const char* idle;  // the test control that keeps the library from writing it, if any
        std::string after; // the file's zip entries, or its first line, after the command
        std::string last;  // and after a's call
    } cases[] = {
        {"the library writes zaltrom.dat", "zaltrom.dat", nullptr, "ZALTROM STAND-IN 1", "ZALTROM STAND-IN 1"},
        {"zaltrom.dat unwritten", "zaltrom.dat", "ZALTROM_RESULT_CREATEZALTROMDAT", "old.txt 1.txt",
         "old.txt 1.txt 2.txt"},
        {"zaltrom.log unwritten", "zaltrom.log", "ZALTROM_RESULT_INITLOG", "old.txt 1.txt", "old.txt 1.txt 2.txt"},
    };
    Write("pad.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    Write("pad.der", std::string("\x30\x82\x00\x01\x00", 5));
    Write("notary.txt", std::string(200, 'n'));
    Write("notary.der", std::string("\x30\x03\x02\x01\x07", 5));
    const std::string command = "zaltrom create " + Q("w") + " " + Q("pad.pem") + " " + Q("pad.der") + " " +
                                Q("notary.txt") + " " + Q("notary.der") + " ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        fs::remove_all(P("w"));
        fs::create_directory(P("w"));
        MakeZip("w/" + c.file, {"old.txt"});
        ASSERT_EQ(k.Exec(CreateContexts({"a", "cb"})), 0u);
        if (c.idle) setenv(c.idle, "0", 1);
        const struct TIdleEnd {
            const char* name;
            ~TIdleEnd()
            {
                if (name) unsetenv(name);
            }
        } idleEnd{c.idle};
        // The zip's entries, or the first line of what replaced it.
        const auto state = [&] {
            const std::string bytes = Read("w/" + c.file);
            return bytes.starts_with("PK") ? Names("w/" + c.file) : bytes.substr(0, bytes.find('\n'));
        };
        std::uint32_t commandResult = 0;
        std::string after;
        AnswerLines([&](const std::string& line) {
            if (line.find("@zaltrom") == std::string::npos) return;
            commandResult = k.Exec(command, "cb");
            after = state();
        });
        const std::string more = c.last == c.after ? "" : "fs file \"z://2.txt\" write " + kNew + "\n";
        const std::uint32_t outer = k.Exec(
            Mount("z", "w/" + c.file) + "fs file \"z://1.txt\" write " + kNew + "\nprint \"@zaltrom\"\n" + more, "a");
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        EXPECT_EQ(commandResult, 0u) << Message(commandResult);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(outer, 0u) << Message(outer);
        EXPECT_EQ(state(), c.last);
    }
}

// ---- hard links ----

// a.zip and b.zip are two names of one zip, each mounted: a write through
// each mount lands in its own name, whether both writes are saved at the
// end of one call or at the ends of two; the save of one name is not taken
// for a change of the file under the other's mount.
TEST_F(ZipOwners, WritesThroughTwoHardLinksEachLandInTheirOwnName)
{
    const std::string mounts = Mount("a", "a.zip") + Mount("b", "b.zip");
    const std::string writeA = "fs file \"a://a.txt\" write " + kNew + "\n";
    const std::string writeB = "fs file \"b://b.txt\" write " + kNew + "\n";
    const struct {
        const char* what;
        std::vector<std::string> calls;
    } cases[] = {
        {"in one call", {mounts + writeA + writeB}},
        {"in one call, the second name first", {mounts + writeB + writeA}},
        {"in two calls", {mounts + writeA, writeB}},
    };
    MakeZip("z.zip", {"old.txt"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        fs::remove(P("a.zip"));
        fs::remove(P("b.zip"));
        fs::copy_file(P("z.zip"), P("a.zip"));
        fs::create_hard_link(P("a.zip"), P("b.zip"));
        for (const std::string& call : c.calls) {
            const std::uint32_t handle = k.Exec(call);
            EXPECT_EQ(handle, 0u) << Message(handle);
        }
        EXPECT_EQ(Listings({"a.zip", "b.zip"}), (std::vector<std::string>{"old.txt a.txt", "old.txt b.txt"}));
    }
}

// ---- a rename that fails ----

// The folder stops taking files while the save writes the new zip beside
// the old one (the moment its temporary file is opened), so that only the
// rename onto the zip fails: the owner's call is told so, by the temporary
// file's name. Once the folder takes files again, the next save of the zip
// leaves no temporary file beside it.
TEST_F(ZipOwners, ASaveWhoseRenameFailsNamesItAndLeavesNoTemporaryFile)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeZip("ro/z.zip", {"old.txt"});
    std::uint32_t failed = 0;
    {
        TOpenWatch watch(P("ro"), [&](const std::string& path) {
            if (path.find("/.z.zip.tmp-") != std::string::npos) Close();
        });
        if (!watch.Active()) GTEST_SKIP() << "fanotify's permission events are not available here";
        failed = k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://1.txt\" write " + kNew);
    }
    Open();
    ASSERT_NE(failed, 0u);
    const std::string folder = fs::canonical(P("ro")).string();
    EXPECT_EQ(Unrandom(k.Exception(failed).message),
              "The changes held for the zip file \"" + P("ro/z.zip") + "\" were not saved: Cannot write file \"" +
                  folder + "/z.zip\". The temporary file \"" + folder +
                  "/.z.zip.tmp-XXXXXX\" could not be renamed onto it: Operation not permitted");
    const std::uint32_t next = k.Exec("fs file \"z://2.txt\" write " + kNew);
    EXPECT_EQ(next, 0u) << Message(next);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(P("ro")))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"z.zip"});
    EXPECT_EQ(Names("ro/z.zip"), "old.txt 2.txt");
}

// The same failed rename, and no later save in the folder: once the folder
// takes files again, the library's stop removes the temporary file that
// the folder would not let go. A file that was put under its name
// meanwhile is another file, and stays: one renamed onto it, and one
// written under the name once the temporary file was deleted, which the
// file system would give the deleted file's inode where it could (ext4
// often does).
TEST_F(ZipOwners, TheStopRemovesTheTemporaryFileThatAFailedRenameLeft)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    enum TOther { kNone, kRenamedOnto, kWrittenAfterADelete };
    const struct {
        const char* what;
        TOther replaced;
        std::vector<std::string> after;
    } cases[] = {
        {"the temporary file as it was left", kNone, {"z.zip"}},
        {"another file renamed onto its name", kRenamedOnto, {".z.zip.tmp-XXXXXX", "z.zip"}},
        {"another file written under its name once deleted", kWrittenAfterADelete, {".z.zip.tmp-XXXXXX", "z.zip"}},
    };
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(P("ro")))
            names.push_back(Unrandom(entry.path().filename().string()));
        std::sort(names.begin(), names.end());
        return names;
    };
    MakeZip("z.zip", {"old.txt"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        Open();
        fs::remove_all(P("ro"));
        fs::create_directory(P("ro"));
        fs::copy_file(P("z.zip"), P("ro/z.zip"));
        std::string left;
        std::uint32_t failed = 0;
        {
            TOpenWatch watch(P("ro"), [&](const std::string& path) {
                if (path.find("/.z.zip.tmp-") == std::string::npos) return;
                left = path;
                Close();
            });
            if (!watch.Active()) GTEST_SKIP() << "fanotify's permission events are not available here";
            failed = k.Exec(Mount("z", "ro/z.zip") + "fs file \"z://1.txt\" write " + kNew);
        }
        Open();
        ASSERT_NE(failed, 0u);
        ASSERT_EQ(files(), (std::vector<std::string>{".z.zip.tmp-XXXXXX", "z.zip"}));
        if (c.replaced == kRenamedOnto) {
            Write("ro/other", "another file");
            fs::rename(P("ro/other"), left);
        }
        if (c.replaced == kWrittenAfterADelete) {
            // Written again until it gets the deleted file's inode, where
            // the file system gives it.
            struct stat made {};
            ASSERT_EQ(::stat(left.c_str(), &made), 0);
            for (int attempt = 0; attempt < 20; ++attempt) {
                fs::remove(left);
                std::ofstream(left, std::ios::binary) << "another file";
                struct stat now {};
                if (::stat(left.c_str(), &now) == 0 && now.st_ino == made.st_ino) break;
            }
        }
        k.Deinitialize();
        EXPECT_EQ(files(), c.after);
        if (c.replaced != kNone) {
            std::ifstream kept(left, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another file");
        }
        EXPECT_EQ(Names("ro/z.zip"), "old.txt");
    }
}

// ---- a call nested in its own context ----

// The outer call of context a writes new.txt into a mounted zip and logs a
// line; the callback closes the folder and runs a call of context a itself,
// which writes nothing: its end saves what the context holds, the save
// fails and drops new.txt. The inner call is told, and so is the outer one,
// whose write was lost, though its later write and unmount succeed. A
// nested call that made no change fails no outer call that made none: the
// row of an outer call that writes only after the inner one returns.
TEST_F(ZipOwners, AFailedSaveInANestedCallOfTheSameContextIsToldToTheOuterCall)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    const struct {
        const char* what;
        std::string before;
        std::string after;
        bool outerLoses;
        const char* names;
    } cases[] = {
        {"the outer call wrote before", "fs file \"z://new.txt\" write " + kNew + "\n",
         "fs file \"z://second.txt\" write " + kNew + "\nal unmount \"z\"", true, "old.txt second.txt"},
        {"the outer call writes after", "", "fs file \"z://second.txt\" write " + kNew + "\nal unmount \"z\"", false,
         "old.txt second.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        Open();
        MakeZip("ro/z.zip", {"old.txt"});
        ASSERT_EQ(k.Exec(CreateContexts({"a"})), 0u);
        std::uint32_t inner = 1;
        AnswerLines([&](const std::string& line) {
            if (line.find("@inner") == std::string::npos) return;
            Close();
            inner = k.Exec("print \"inner\"", "a");
            Open();
        });
        const std::uint32_t outer = k.Exec(Mount("z", "ro/z.zip") + c.before + "print \"@inner\"\n" + c.after, "a");
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        if (c.outerLoses) {
            EXPECT_EQ(Message(inner), Lost("ro/z.zip"));
            EXPECT_EQ(Message(outer), Lost("ro/z.zip"));
        } else {
            EXPECT_EQ(inner, 0u) << Message(inner);
            EXPECT_EQ(outer, 0u) << Message(outer);
        }
        EXPECT_EQ(Names("ro/z.zip"), c.names);
    }
}

// A call of context a made from the logging callback on a progress line of
// the save of a's own changes (the save is held at the opening of its
// temporary file for over a second, so that it logs its progress) writes
// nothing: its end leaves the save under way alone, and both calls return
// 0 with the write in the file.
TEST_F(ZipOwners, ANestedCallOnAProgressLineOfItsContextsOwnSaveSucceeds)
{
    MakeZip("z.zip", {"old.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"a"})), 0u);
    std::vector<std::uint32_t> inner;
    AnswerLines([&](const std::string& line) {
        if (line.find("saving zip") == std::string::npos || line.find(" MiB") == std::string::npos) return;
        inner.push_back(k.Exec("print \"inner\"", "a"));
    });
    std::uint32_t outer = 0;
    {
        TOpenWatch watch(m_dir.string(), [&](const std::string& path) {
            if (path.find("/.z.zip.tmp-") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        });
        if (!watch.Active()) GTEST_SKIP() << "fanotify's permission events are not available here";
        outer = k.Exec(Mount("z", "z.zip") + "fs file \"z://new.txt\" write " + kNew, "a");
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    ASSERT_FALSE(inner.empty()) << "no progress line was logged";
    EXPECT_EQ(inner, std::vector<std::uint32_t>(inner.size(), 0u)) << Message(inner[0]);
    EXPECT_EQ(outer, 0u) << Message(outer);
    EXPECT_EQ(Names("z.zip"), "old.txt new.txt");
}

// ---- a zip inside a zip ----

// A write into a zip mounted inside a mounted zip is saved at the call's
// end; when the outer zip's save fails, the call is told, and the inner
// mount reads its item from the outer zip again: the next call's write
// does not bring the lost entry back.
TEST_F(ZipOwners, WhatAFailedSaveDropsStaysDroppedInAZipInsideAZip)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeZipInZip("ro/o.zip", {"a.txt"}, 64 << 10);
    AnswerLines([&](const std::string& line) {
        if (line.find("@close") != std::string::npos) Close();
    });
    const std::uint32_t first =
        k.Exec(Mount("o", "ro/o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
               "fs file \"i://lost.txt\" write " + kNew + "\nprint \"@close\"");
    Open();
    EXPECT_EQ(Message(first), Lost("ro/o.zip"));
    EXPECT_EQ(InnerNames("ro/o.zip"), "a.txt");
    const std::uint32_t second = k.Exec("fs file \"i://later.txt\" write " + kNew);
    EXPECT_EQ(second, 0u) << Message(second);
    EXPECT_EQ(InnerNames("ro/o.zip"), "a.txt later.txt");
}

// Context a holds a write in a zip mounted inside a mounted zip; context b
// writes into the outer zip itself while the folder takes no file. b's
// write first saves a's changes of the whole tree: the save fails, b's
// write is refused (naming the host zip), and a keeps what it holds: a's
// next write keeps it, and a's call ends with both of its writes in the
// file.
TEST_F(ZipOwners, AnotherContextsDropInTheOuterZipKeepsWhatTheInnerZipHolds)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeZipInZip("ro/o.zip", {"old.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
    std::uint32_t aResult = 0;
    std::thread a([&] {
        aResult = k.Exec(Mount("o", "ro/o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
                             "fs file \"i://a.txt\" write " + kNew + "\n" + Flag("a1") + Await("go-a") +
                             "fs file \"i://c.txt\" write " + kNew + "\n",
                         "a");
    });
    if (!AwaitFile("a1")) ADD_FAILURE() << "a's first write never came";
    Close();
    const std::uint32_t bResult = k.Exec(Mount("p", "ro/o.zip") + "fs file \"p://b.txt\" write " + kNew, "b");
    Open();
    Write("flags/go-a", "1");
    a.join();
    EXPECT_EQ(Message(bResult), Refused("ro/o.zip"));
    EXPECT_EQ(aResult, 0u) << Message(aResult);
    EXPECT_EQ(InnerNames("ro/o.zip"), "old.txt a.txt c.txt");
}

// One call: a write of 1 KiB into a zip inside a zip reaches what the inner
// zip holds and is written back into the outer zip at once (x.txt), a small
// write stays held by the inner zip (y.txt), and a write into the outer zip
// makes it save while its folder takes no file. The script catches that
// failure, so the call returns 0; the call's end then writes nothing of the
// inner zip back: x.txt, which the outer zip dropped, does not come back
// with y.txt, which was written on top of it.
TEST_F(ZipOwners, TheCallsEndDoesNotBringBackWhatTheOuterZipDropped)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    MakeZipInZip("ro/o.zip", {"old.txt"}, 256 << 10);
    MakeFiles("open('x.bin', 'wb').write(os.urandom(1024))\nopen('z.bin', 'wb').write(os.urandom(512 << 10))\n");
    AnswerLines([&](const std::string& line) {
        if (line.find("@close") != std::string::npos) Close();
        if (line.find("@open") != std::string::npos) Open();
    });
    const std::uint32_t result =
        k.Exec(Mount("o", "ro/o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
               "$stream $x = (fs file " + Q("x.bin") + " read)\n$stream $z = (fs file " + Q("z.bin") + " read)\n" +
               "fs file \"i://x.txt\" write $x\nfs file \"i://y.txt\" write " + kNew + "\nprint \"@close\"\n" +
               "secure fs file \"o://z.bin\" write $z\nprint \"@open\"");
    Open();
    EXPECT_EQ(result, 0u) << Message(result);
    EXPECT_EQ(Names("ro/o.zip"), "pad.bin inner.zip");
    EXPECT_EQ(InnerNames("ro/o.zip"), "old.txt");
}

// Writes into a zip inside a zip are held by the inner zip and reach the
// file at the call's end, at the inner zip's unmount (checked from the
// logging callback before the call ends), and at the library's stop for
// what was written outside every call.
TEST_F(ZipOwners, AZipInsideAZipIsSavedAtTheCallsEndAndAtItsUnmount)
{
    MakeZipInZip("o.zip", {"a.txt"}, 64 << 10);
    std::string atUnmount;
    AnswerLines([&](const std::string& line) {
        if (line.find("@check") != std::string::npos) atUnmount = InnerNames("o.zip");
    });
    std::string writes;
    for (int i = 0; i < 50; ++i)
        writes += "fs file \"i://n" + std::to_string(i) + ".txt\" write " + kNew + "\n";
    const std::uint32_t handle =
        k.Exec(Mount("o", "o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" + writes +
               "al unmount \"i\"\nprint \"@check\"\nal unmount \"o\"");
    EXPECT_EQ(handle, 0u) << Message(handle);
    std::string all = "a.txt";
    for (int i = 0; i < 50; ++i)
        all += " n" + std::to_string(i) + ".txt";
    EXPECT_EQ(atUnmount, all);
    EXPECT_EQ(InnerNames("o.zip"), all);
}

// A zip inside a zip written in two calls keeps the outer zip's method for
// its item: one stored stays stored (the whole zip is not deflated at each
// write-back), and one deflated is deflated again, as its text entries
// make it smaller. The inner zip is whole after each call.
TEST_F(ZipOwners, AZipInsideAZipKeepsTheMethodOfItsItem)
{
    struct TRow {
        const char* method;
        int expected;
    };
    for (const TRow& row : {TRow{"ZIP_STORED", 0}, TRow{"ZIP_DEFLATED", 8}}) {
        SCOPED_TRACE(row.method);
        MakeFiles(std::string("import io\ninner = io.BytesIO()\nwith zipfile.ZipFile(inner, 'w') as z:\n") +
                  "    z.writestr('a.txt', b'a' * 4096)\n" + "with zipfile.ZipFile('o.zip', 'w') as z:\n" +
                  "    z.writestr('inner.zip', inner.getvalue(), compress_type=zipfile." + row.method + ")\n");
        const std::string mount = Mount("o", "o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n";
        const std::uint32_t first = k.Exec(mount + "fs file \"i://b.txt\" write " + kNew);
        EXPECT_EQ(first, 0u) << Message(first);
        const std::uint32_t second =
            k.Exec("fs file \"i://c.txt\" write " + kNew + "\nal unmount \"i\"\nal unmount \"o\"");
        EXPECT_EQ(second, 0u) << Message(second);
        EXPECT_EQ(InnerNames("o.zip"), "a.txt b.txt c.txt");
        ASSERT_TRUE(
            Python("import zipfile\nprint(zipfile.ZipFile('o.zip').getinfo('inner.zip').compress_type, end='')"))
            << Read("py.out");
        EXPECT_EQ(Read("py.out"), std::to_string(row.expected));
    }
}

// On a progress line of the outer zip's save (held at the opening of its
// temporary file for over a second), the logging callback writes into the
// zip mounted inside it, in a context of its own: the write is refused, as
// the outer zip is being saved, before the inner zip is locked; the outer
// call's writes are all in the file.
TEST_F(ZipOwners, AWriteIntoAZipInsideAZipWhoseOuterIsBeingSavedIsRefused)
{
    MakeZipInZip("o.zip", {"a.txt"}, 64 << 10);
    ASSERT_EQ(k.Exec(CreateContexts({"cb"})), 0u);
    std::vector<std::uint32_t> refused;
    AnswerLines([&](const std::string& line) {
        if (line.find("saving zip") == std::string::npos || line.find(" MiB") == std::string::npos) return;
        refused.push_back(k.Exec("fs file \"i://cb.txt\" write " + kNew, "cb"));
    });
    std::uint32_t outer = 0;
    {
        TOpenWatch watch(m_dir.string(), [&](const std::string& path) {
            if (path.find("/.o.zip.tmp-") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        });
        if (!watch.Active()) GTEST_SKIP() << "fanotify's permission events are not available here";
        outer = k.Exec(Mount("o", "o.zip") + "al mount \"zip\" \"i\" \"o://inner.zip\" \"readWrite\"\n" +
                       "fs file \"i://n.txt\" write " + kNew);
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    ASSERT_FALSE(refused.empty()) << "no progress line was logged";
    EXPECT_EQ(Message(refused[0]),
              "The zip file \"" + P("o.zip") + "\" is being saved: it cannot be used until the save has ended");
    EXPECT_EQ(outer, 0u) << Message(outer);
    EXPECT_EQ(InnerNames("o.zip"), "a.txt n.txt");
}

// A zip made anew on an item of a mounted zip and closed with nothing added
// is an empty zip, its end record alone, as on a host file: by "ps writer
// create" over an item that held a zip, and by a mount "create" of a new
// item, unmounted at once. Python opens it, and the outer zip's other
// entries stay.
TEST_F(ZipOwners, AZipMadeAnewOnAnItemAndClosedEmptyIsAnEmptyZip)
{
    const std::string endRecord = "504b0506" + std::string(36, '0');
    const struct {
        const char* what;
        std::string script;
        const char* zip;
        const char* item;
        const char* outerNames;
    } cases[] = {
        {"ps writer over an item", "ps writer create \"o://inner.zip\"\nps writer close", "o.zip", "inner.zip",
         "inner.zip"},
        {"a mount of a new item", "al mount \"zip\" \"n\" \"o://new.zip\" \"create\"\nal unmount \"n\"", "o.zip",
         "new.zip", "inner.zip new.zip"},
        {"ps writer over a host file", "ps writer create " + Q("h.zip") + "\nps writer close", "h.zip", nullptr,
         nullptr},
        {"a mount of a new host file", "al mount \"zip\" \"n\" " + Q("h.zip") + " \"create\"\nal unmount \"n\"",
         "h.zip", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        fs::remove(P("h.zip"));
        MakeZipInZip("o.zip", {"a.txt"});
        const std::uint32_t handle = k.Exec(Mount("o", "o.zip") + c.script + "\nal unmount \"o\"");
        ASSERT_EQ(handle, 0u) << Message(handle);
        const std::string bytes = c.item ? "zipfile.ZipFile('" + std::string(c.zip) + "').read('" + c.item + "')"
                                         : "open('" + std::string(c.zip) + "', 'rb').read()";
        ASSERT_TRUE(Python("import io, zipfile\nd = " + bytes +
                           "\ntry:\n    n = len(zipfile.ZipFile(io.BytesIO(d)).namelist())\n"
                           "except Exception as e:\n    n = e\nprint(d.hex(), n, end='')"))
            << Read("py.out");
        EXPECT_EQ(Read("py.out"), endRecord + " 0");
        if (c.outerNames) {
            EXPECT_EQ(Names(c.zip), c.outerNames);
        }
    }
}

// On a progress line of the save of z.zip (held at the opening of its
// temporary file for over a second), the logging callback asks about the
// zip's items in a context of its own. Each question is answered truly (the
// items as the mount holds them, the one being saved among them) or refused
// as a read is, "is being saved"; none gets a wrong answer without an
// error, such as an item that is there reported missing.
TEST_F(ZipOwners, QuestionsAboutAZipBeingSavedAreAnsweredTrulyOrRefused)
{
    MakeZip("z.zip", {"old.txt", "n.txt"});
    ASSERT_EQ(k.Exec(CreateContexts({"cb"})), 0u);
    const std::string refused =
        "The zip file \"" + P("z.zip") + "\" is being saved: it cannot be used until the save has ended";
    const struct {
        std::string script;
        // The variable that holds the answer ("" for a listing).
        const char* answer;
        std::string want;
    } cases[] = {
        {"$simple $e = (fs file \"z://n.txt\" exists)", "e", refused},
        {"$simple $m = (fs file \"z://missing.txt\" exists)", "m", "0"},
        {"$stream $d = (fs file \"z://n.txt\" read)", "d", refused},
        {"$simple $s = (fs file \"z://n.txt\" size get)", "s", "5"},
        {"$simple $h = (fs file \"z://new.txt\" size get)", "h", "3"},
        {"$struct $i = (fs file \"z://n.txt\" info get)", "i.Size", "5"},
        {"fs dir", "", "done"},
        {"al list", "", "done"},
    };
    std::vector<std::uint32_t> handles;
    AnswerLines([&](const std::string& line) {
        if (!handles.empty() || line.find("saving zip") == std::string::npos || line.find(" MiB") == std::string::npos)
            return;
        for (const auto& c : cases)
            handles.push_back(k.Exec(c.script, "cb"));
    });
    std::uint32_t outer = 0;
    {
        TOpenWatch watch(m_dir.string(), [&](const std::string& path) {
            if (path.find("/.z.zip.tmp-") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        });
        if (!watch.Active()) GTEST_SKIP() << "fanotify's permission events are not available here";
        outer = k.Exec(Mount("z", "z.zip") + "fs file \"z://new.txt\" write " + kNew);
    }
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    EXPECT_EQ(outer, 0u) << Message(outer);
    ASSERT_EQ(handles.size(), std::size(cases)) << "no progress line was logged";
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const auto& c = cases[i];
        const std::string got =
            handles[i] != 0 ? Message(handles[i]) : (*c.answer ? Var(c.answer, "cb") : std::string("done"));
        EXPECT_EQ(got, c.want) << c.script;
    }
    if (handles[0] != 0) {
        EXPECT_EQ(k.Exception(handles[0]).name, "EArchiveException");
    }
    for (const char* line : {"b F z://old.txt", "b F z://n.txt", "b F z://new.txt", "z: 3 Items"})
        EXPECT_TRUE(LogHas(line)) << line;
    EXPECT_EQ(Names("z.zip"), "old.txt n.txt new.txt");
}

} // namespace
} // namespace e2e
