// Items of a mounted zip that stay open across commands: the file of a
// signature taking and a file presented to the pad as a HID stream, both
// opened in mode create. The zip keeps the item's old content until the
// command that closes the stream writes the new one back, whatever saves
// come in between (the end of a call, another context's save); that command
// fails with the cause when the write-back fails, and the zip then keeps the
// old content. A stream still open when the library stops is written back
// before the stop saves the zip. Python's zipfile judges every zip.
//
// "A folder that takes no file" is the folder "ro" with its immutable flag
// set: nothing can be made, renamed or removed in it, so no zip in it can be
// saved, while the files in it stay readable. The tests that need it are
// skipped where the file system or the user cannot set it.

#include "HeldZipTest.h"
#include "PadCommandTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A stream kept open across commands on "a://sig.bin": the command that
// opens it, the one that closes it, and what the item holds once closed.
struct TKeptStream {
    const char* what;
    std::string open;
    std::string close;
    // The pad writes this into the stream before it is closed (a HID stream
    // the pad writes); a signature taking's file stays empty.
    std::string padWrites;
};

// clang-format off
const TKeptStream kKeptStreams[] = {
    {"signature taking", "pad signature taking start \"a://sig.bin\"", "pad signature taking stop", ""},
    {"HID stream", "pad hid stream 1 create from file \"a://sig.bin\" \"C|W\"", "pad hid stream 1 close", "NEW"},
};
// clang-format on

class ZipStreams : public THeldZipTest {
protected:
    ZipStreams() : THeldZipTest("kestrun_zip_streams_")
    {
        fs::create_directory(P("ro"));
        fs::create_directory(P("flags"));
        ResetPad();
    }
    ~ZipStreams() override
    {
        SetImmutable(P("ro"), false);
        k.Deinitialize();
        ResetPad();
    }

    void ResetPad()
    {
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
    }
    // The library and the pad start anew, and "<folder>z.zip" holds
    // keep.txt and sig.bin = "OLD".
    void Start(const std::string& folder)
    {
        k.Deinitialize();
        ResetPad();
        TLogCapture::Clear();
        ASSERT_TRUE(Python("import zipfile\nwith zipfile.ZipFile('" + folder +
                           "z.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('keep.txt', b'KEEP')\n    z.writestr('sig.bin', b'OLD')\n"))
            << Read("py.out");
        ASSERT_EQ(k.Exec("script context \"a\" create\nscript context \"b\" create"), 0u);
    }

    // Whether the folder "ro" can be closed here (root on a file system
    // with the flag); it is open again afterwards.
    bool CanClose() { return SetImmutable(P("ro"), true) && SetImmutable(P("ro"), false); }

    // The pad writes the bytes into HID stream 1, and the host's stream
    // worker serves them; they are in the stream once the worker stopped.
    void PadWrites(const std::string& bytes)
    {
        ASSERT_EQ(sim.qelsim_hid_stream_send(pad, 1, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::uint32_t>(bytes.size())),
                  0);
        ASSERT_EQ(k.Exec("pad hid stream manager worker intervall set 5\npad hid stream manager start", "a"), 0u);
        bool served = false;
        for (int i = 0; i < 3000 && !served; ++i) {
            std::uint32_t pending = 1;
            sim.qelsim_get_value(pad, "hid_stream_pending_events", &pending);
            served = pending == 0;
            if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(served);
        ASSERT_EQ(k.Exec("pad hid stream manager stop", "a"), 0u);
    }

    // The entries of the zip as Python reads them after checking it:
    // "name=bytes ...", or "bad: <why>".
    std::string Contents(const std::string& zip)
    {
        if (!Python("import zipfile\ntry:\n    with zipfile.ZipFile('" + zip +
                    "') as z:\n        assert z.testzip() is None\n"
                    "        print(' '.join(i.filename + '=' + z.read(i).decode('latin-1') for i in z.infolist()), "
                    "end='')\nexcept Exception as e:\n    print('bad:', e, end='')\n"))
            return "python failed: " + Read("py.out");
        return Read("py.out");
    }

    // What a context is told when its change needs a save of another
    // context's changes to the zip in "ro", and that save fails.
    std::string Refused(const std::string& zip)
    {
        const std::string cause =
            NoTemporaryZip(fs::canonical(P(zip)).string(), fs::canonical(P("ro")).string(), "Operation not permitted");
        return HeldChangesRefused(P(zip), cause);
    }

    PadSimulator sim;
    std::uint32_t pad = 0;
};

// Context a opens sig.bin and its call ends; context b writes b.txt and
// its call ends. Both ends save the zip, and both times the zip keeps the
// old sig.bin. The command that closes the stream writes the new content
// back, in place of the old entry, and the end of its call saves it.
TEST_F(ZipStreams, TheZipKeepsTheOldItemUntilTheStreamIsClosed)
{
    for (const TKeptStream& c : kKeptStreams) {
        SCOPED_TRACE(c.what);
        Start("");
        ASSERT_EQ(k.Exec(Mount("a", "z.zip") + c.open, "a"), 0u);
        EXPECT_EQ(Contents("z.zip"), "keep.txt=KEEP sig.bin=OLD");
        const std::uint32_t b = k.Exec(Mount("b", "z.zip") + "fs file \"b://b.txt\" write \"B\"", "b");
        EXPECT_EQ(b, 0u) << Message(b);
        EXPECT_EQ(Contents("z.zip"), "keep.txt=KEEP sig.bin=OLD b.txt=B");
        if (!c.padWrites.empty()) PadWrites(c.padWrites);
        const std::uint32_t closed = k.Exec(c.close, "a");
        EXPECT_EQ(closed, 0u) << Message(closed);
        EXPECT_EQ(Contents("z.zip"), "keep.txt=KEEP b.txt=B sig.bin=" + c.padWrites);
    }
}

// The stream kept open on an item of an encrypted mount over a zip mount,
// with a zip mounted on that item ({x.txt}): between the open and the close
// the zip reads the item as it is then, and once the close wrote the stream
// (the pad's "NEW", or a signature taking's empty file) the zip reads the
// item again and finds x.txt no more.
TEST_F(ZipStreams, AZipOnAnEncryptedItemReadsWhatTheStreamWroteAtItsClose)
{
    for (const TKeptStream& c : kKeptStreams) {
        SCOPED_TRACE(c.what);
        Start("");
        const std::string doors = "al mount \"zip\" \"o\" " + Q("z.zip") +
                                  " \"readWrite\"\nal mount crypted archive \"aes256\" \"a\" \"o\" \"pw1\"\n";
        ASSERT_EQ(
            k.Exec(doors + "al mount \"zip\" \"m\" \"a://sig.bin\" \"create\"\nfs file \"m://x.txt\" write \"X\"", "a"),
            0u);
        ASSERT_EQ(k.Exec(c.open, "a"), 0u);
        EXPECT_EQ(k.Exec("$simple $x = (stream to byte string (fs file \"m://x.txt\" read))", "a"), 0u);
        EXPECT_EQ(Var("x", "a"), "58");
        if (!c.padWrites.empty()) PadWrites(c.padWrites);
        const std::uint32_t closed = k.Exec(c.close, "a");
        EXPECT_EQ(closed, 0u) << Message(closed);
        EXPECT_EQ(k.Exec("secure fs file \"m://x.txt\" read\n$simple $gone = $scmdEx", "a"), 0u);
        EXPECT_EQ(Var("gone", "a"), "1");
    }
}

// Context b holds a change to the zip (its call still runs) when the
// folder stops taking files, and context a closes its stream: a's
// write-back needs b's change saved first, which fails. The closing
// command fails with that cause, so a's call does, and the zip keeps the
// old sig.bin; b's change is saved at the end of its call, once the folder
// takes files again.
TEST_F(ZipStreams, AFailedWriteBackFailsTheCommandThatClosesTheStream)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    for (const TKeptStream& c : kKeptStreams) {
        SCOPED_TRACE(c.what);
        Start("ro/");
        for (const char* flag : {"b1", "go-b"})
            fs::remove(P("flags/" + std::string(flag)));
        ASSERT_EQ(k.Exec(Mount("a", "ro/z.zip") + c.open, "a"), 0u);
        std::uint32_t bResult = 0;
        std::thread b([&] {
            bResult = k.Exec(
                Mount("b", "ro/z.zip") + "fs file \"b://b.txt\" write \"B\"\n" + Flag("b1") + Await("go-b"), "b");
        });
        EXPECT_TRUE(AwaitFile("b1"));
        SetImmutable(P("ro"), true);
        const std::uint32_t closed = k.Exec(c.close, "a");
        EXPECT_EQ(Contents("ro/z.zip"), "keep.txt=KEEP sig.bin=OLD");
        SetImmutable(P("ro"), false);
        Write("flags/go-b", "1");
        b.join();
        ASSERT_NE(closed, 0u) << "the closing command reported success";
        EXPECT_EQ(k.Exception(closed).name, "EFCreateError");
        EXPECT_EQ(k.Exception(closed).message, Refused("ro/z.zip"));
        EXPECT_EQ(bResult, 0u) << Message(bResult);
        EXPECT_EQ(Contents("ro/z.zip"), "keep.txt=KEEP sig.bin=OLD b.txt=B");
        // The failure was the command's: nothing is written back later.
        ASSERT_EQ(k.Exec("al unmount \"a\"", "a"), 0u);
        k.Deinitialize();
        EXPECT_EQ(Contents("ro/z.zip"), "keep.txt=KEEP sig.bin=OLD b.txt=B");
        EXPECT_FALSE(LogHas("ERROR: writing back"));
    }
}

// The pad closes a HID stream of its own accord, while context b holds a
// change to the zip and the folder takes no file: the stream worker writes
// the file back, outside every call, and the failure is an ERROR line on the
// log that names the file and the cause. The zip keeps the old sig.bin.
TEST_F(ZipStreams, AStreamThePadClosesIsWrittenBackByTheWorkerThatLogsAFailure)
{
    if (!CanClose()) GTEST_SKIP() << "the folder's immutable flag cannot be set here";
    Start("ro/");
    ASSERT_EQ(k.Exec(Mount("a", "ro/z.zip") + kKeptStreams[1].open, "a"), 0u);
    std::uint32_t bResult = 0;
    std::thread b([&] {
        bResult =
            k.Exec(Mount("b", "ro/z.zip") + "fs file \"b://b.txt\" write \"B\"\n" + Flag("b1") + Await("go-b"), "b");
    });
    EXPECT_TRUE(AwaitFile("b1"));
    SetImmutable(P("ro"), true);
    const std::string logged = "ERROR: writing back \"a://sig.bin\" failed: " + Refused("ro/z.zip");
    const std::uint8_t close[] = {5, 1, 0};
    EXPECT_EQ(sim.qelsim_hid_stream_event(pad, close, sizeof close), 0);
    EXPECT_EQ(k.Exec("pad hid stream manager worker intervall set 5\npad hid stream manager start", "a"), 0u);
    for (int i = 0; i < 3000 && !LogHas(logged); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(k.Exec("pad hid stream manager stop", "a"), 0u);
    EXPECT_TRUE(LogHas(logged)) << logged;
    SetImmutable(P("ro"), false);
    Write("flags/go-b", "1");
    b.join();
    EXPECT_EQ(bResult, 0u) << Message(bResult);
    EXPECT_EQ(Contents("ro/z.zip"), "keep.txt=KEEP sig.bin=OLD b.txt=B");
}

// A stream still open when the library stops is written back first, so
// that the stop's save takes the new content into the file.
TEST_F(ZipStreams, AStreamOpenAtTheStopIsWrittenBackBeforeTheSave)
{
    for (const TKeptStream& c : kKeptStreams) {
        SCOPED_TRACE(c.what);
        Start("");
        ASSERT_EQ(k.Exec(Mount("a", "z.zip") + c.open, "a"), 0u);
        if (!c.padWrites.empty()) PadWrites(c.padWrites);
        EXPECT_EQ(Contents("z.zip"), "keep.txt=KEEP sig.bin=OLD");
        k.Deinitialize();
        EXPECT_EQ(Contents("z.zip"), "keep.txt=KEEP sig.bin=" + c.padWrites);
        EXPECT_FALSE(LogHas("ERROR: writing back"));
    }
}

} // namespace
} // namespace e2e
