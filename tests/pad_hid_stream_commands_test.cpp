// The HID stream commands through the exports against the simulated pad: the
// events the pad receives when streams are announced, closed and reset, the
// flags of the file forms (an existing file keeps its bytes), the manager's
// lines in the script's log, and the pad reading and writing host streams.

#include "PadCommandTest.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kSetEvent = 91;

// The event of a command 91 report as the pad receives it.
TBytes Event(std::initializer_list<std::uint8_t> bytes)
{
    TBytes report = F(kSetEvent);
    std::copy(bytes.begin(), bytes.end(), report.begin() + 3);
    return report;
}

// An open event: size, flags and id little-endian.
TBytes Open(std::uint32_t size, std::uint32_t flags, std::uint16_t id)
{
    TBytes report = F(kSetEvent);
    report[3] = 4;
    for (int i = 0; i < 4; ++i) {
        report[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        report[8 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
    }
    report[12] = static_cast<std::uint8_t>(id);
    report[13] = static_cast<std::uint8_t>(id >> 8);
    return report;
}

class PadHidStreamCommands : public PadCommandTest {
protected:
    ~PadHidStreamCommands() override { k.Exec("pad hid stream manager stop"); }

    std::string Path(const std::string& name) const { return dir.Path(name); }

    // The archives that hold a zip on an item: the script that mounts each
    // (made anew) and the item's name.
    struct TDoor {
        const char* door;
        std::string mount;
        std::string item;
    };
    std::vector<TDoor> Doors() const
    {
        return {
            {"encrypted in a zip",
             "al mount \"zip\" \"o\" \"" + Path("o.zip") +
                 "\" \"create\"\nal mount crypted archive \"aes256\" \"s\" \"o\" \"pw1\"\n",
             "s://in.zip"},
            {"encrypted file", "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n", "s://" + Path("in.enc")},
            {"pad", "al mount pad 0 \"p\"\n", "p://in.zip"},
        };
    }
    void Put(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::string Host(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The events the host gave the pad (command 91), in order.
    std::vector<TBytes> Events() { return Requests(kSetEvent); }
    // Waits (bounded) until the pad has no event left for the host's worker.
    bool PadEventsServed()
    {
        for (int i = 0; i < 500; ++i) {
            std::uint32_t pending = 1;
            sim.qelsim_get_value(pad, "hid_stream_pending_events", &pending);
            if (pending == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (bounded) until a line of the log holds the text: the worker
    // logs from its own thread, also after the command that started it.
    static ::testing::AssertionResult LogShows(const std::string& text)
    {
        for (int i = 0; i < 3000 && !LogContains(text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return LogContains(text);
    }
    std::string PadReceived(std::uint32_t stream)
    {
        std::vector<std::uint8_t> data(4096);
        std::uint32_t length = 0;
        if (sim.qelsim_hid_stream_received(pad, stream, data.data(), 4096, &length) != 0) return "-";
        data.resize(std::min<std::uint32_t>(length, 4096));
        return std::string(data.begin(), data.end());
    }

    TCaseDirectory dir{"kestrun_pad_hid_stream_e2e"};
};

TEST_F(PadHidStreamCommands, StreamsAreAnnouncedClosedAndReset)
{
    struct TCase {
        std::string script;
        std::string result;
        std::vector<TBytes> events;
        std::vector<std::string> logged;
    };
    // clang-format off
    const std::vector<TCase> cases = {
        // A text becomes a stream of its bytes that the pad reads.
        {"pad hid stream 3 create \"hello\"", "3", {Open(5, 2, 3)},
         {"presenting [5 Bytes] to the pad as 3...", "creating the stream...", "] created with id: 3", "] Id: 3"}},
        // The pad writes: its size is unknown.
        {"pad hid stream 4 create \"hello\" 1", "4", {Open(0xFFFFFFFF, 1, 4)}, {"] Id: 4"}},
        {"pad hid stream 5 create \"abc\" 3", "5", {Open(0xFFFFFFFF, 3, 5)}, {}},
        {"pad hid stream 6 create \"abc\" 0", "6", {Open(3, 0, 6)}, {}},
        // The id is cut to 16 bits, for creating as for closing.
        {"pad hid stream 65537 create \"xy\"", "1", {Open(2, 2, 1)}, {"presenting [2 Bytes] to the pad as 1..."}},
        {"pad hid stream 65537 close", "0", {Event({5, 1, 0})}, {"closing streamId: 1...", "closing streamId: 1 done"}},
        // An id that is not registered: logged, nothing sent, no failure.
        {"pad hid stream 9 close", "0", {}, {"streamId: 9not found!", "closing streamId: 9 done"}},
        {"pad hid stream manager reset", "0", {Event({6})},
         {"resetting HidStreamManager...", "resetting the hidStreams...", "resetting HidStreamManager done"}},
        // After the reset nothing is registered any more.
        {"pad hid stream 3 close", "0", {}, {"streamId: 3not found!"}},
    };
    // clang-format on
    for (const TCase& c : cases) {
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run(c.script), "0") << c.script;
        if (c.script.find(" create ") != std::string::npos) {
            EXPECT_EQ(k.Variable("result").value.value_or("-"), c.result) << c.script;
        }
        EXPECT_EQ(Events(), c.events) << c.script;
        for (const std::string& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << c.script;
    }
    // "Stream[" + the stream's identity in 8 upper-case hex digits + "] Id: ".
    Run("pad hid stream 7 create \"abc\"");
    bool found = false;
    for (const auto& line : TLogCapture::Lines()) {
        const auto at = line.find("Stream[");
        if (at != std::string::npos && line.size() >= at + 20 && line.substr(at + 15, 6) == "] Id: ") {
            found = line.substr(at + 7, 8).find_first_not_of("0123456789ABCDEF") == std::string::npos;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(PadHidStreamCommands, RefusalsFailTheCommand)
{
    // Flags beyond the pad's two bits.
    EXPECT_EQ(Raised("pad hid stream 1 create \"abc\" 4"),
              std::make_pair(std::string("Exception"), std::string("wrong hidStreamFlags: 4")));
    // The pad refuses a ninth stream: no result, the script ends.
    for (int id = 1; id <= 8; ++id)
        ASSERT_EQ(Run("pad hid stream " + std::to_string(id) + " create \"abc\""), "0");
    Run("$simple $result = \"old\"");
    EXPECT_EQ(Raised("pad hid stream 9 create \"abc\"").second, "PadCom.HidStreamSetEvent failed: hidRes = 4");
    EXPECT_EQ(k.Variable("result").value.value_or("-"), "old");
    // A file that cannot be read fails with the archive's exception.
    EXPECT_NE(Raised("pad hid stream 1 create from file \"" + Path("missing") + "\"").first, "(none)");
    EXPECT_NE(Raised("pad hid stream 1 create from file \"" + Path("missing") + "\" \"W\"").first, "(none)");
}

TEST_F(PadHidStreamCommands, FileFlagsGiveStreamFlagsAndOpenModes)
{
    struct TCase {
        std::string flags; // none: the syntax without $flags
        std::uint32_t want;
        std::string afterwards;
    };
    const std::string bytes = "0123456789";
    // clang-format off
    const std::vector<TCase> cases = {
        {"", 2, bytes},       {"W", 2, bytes},      {"R", 1, bytes},     {"R | W", 3, bytes},
        {" w|r ", 3, bytes},  {"c", 1, ""},         {"C|W", 3, ""},      {"R|C", 1, ""},
    };
    // clang-format on
    std::uint16_t id = 10;
    for (const TCase& c : cases) {
        Put("file.bin", bytes);
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        const std::string script = "pad hid stream " + std::to_string(id) + " create from file \"" + Path("file.bin") +
                                   "\"" + (c.flags.empty() ? "" : " \"" + c.flags + "\"");
        EXPECT_EQ(Run(script), "0") << script;
        EXPECT_EQ(k.Variable("result").value.value_or("-"), std::to_string(id)) << script;
        const std::uint32_t size = (c.want & 1) ? 0xFFFFFFFF : static_cast<std::uint32_t>(c.afterwards.size());
        EXPECT_EQ(Events(), std::vector<TBytes>{Open(size, c.want, id)}) << script;
        EXPECT_TRUE(LogContains("presenting " + Path("file.bin") + "[" + std::to_string(c.afterwards.size()) +
                                " Bytes] to the pad as " + std::to_string(id) + "..."))
            << script;
        EXPECT_TRUE(LogContains(Path("file.bin") + " has the id: " + std::to_string(id))) << script;
        EXPECT_EQ(Run("pad hid stream " + std::to_string(id) + " close"), "0");
        EXPECT_EQ(Host("file.bin"), c.afterwards) << script;
        ++id;
    }
    // With "R" a file that does not exist is created.
    EXPECT_EQ(Run("pad hid stream 1 create from file \"" + Path("new.bin") + "\" \"R\""), "0");
    EXPECT_TRUE(fs::exists(dir / "new.bin"));
}

// An item of a mounted zip presented with each flag keeps what a host file
// keeps: opened to be written ("R", "W" with "R") it changes only when the
// pad writes, so a stream closed with nothing written leaves it as it was,
// also once everything is let go at the library's stop; "C" makes it empty.
TEST_F(PadHidStreamCommands, AnItemOfAZipChangesOnlyWhenThePadWritesIt)
{
    const std::string bytes = "0123456789";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", bytes}, {"W", bytes}, {"R", bytes}, {"R|W", bytes}, {"C", ""},
    };
    std::uint16_t id = 20;
    for (const auto& [flags, afterwards] : cases) {
        fs::remove(dir / "o.zip");
        const std::string at = "al mount \"zip\" \"o\" \"" + Path("o.zip") + "\" ";
        ASSERT_EQ(Run(at + "\"create\"\nfs file \"o://file.bin\" write \"" + bytes + "\"\nal unmount \"o\""), "0");
        const std::string script = at + "\"readWrite\"\npad hid stream " + std::to_string(id) +
                                   " create from file \"o://file.bin\"" + (flags.empty() ? "" : " \"" + flags + "\"") +
                                   "\npad hid stream " + std::to_string(id) + " close\nal unmount \"o\"";
        EXPECT_EQ(Run(script), "0") << script;
        // Everything let go: what a stream still held is written back now.
        k.Deinitialize();
        const std::string read = "python3 -c \"import zipfile; open('" + Path("item.out") +
                                 "', 'wb').write(zipfile.ZipFile('" + Path("o.zip") + "').read('file.bin'))\"";
        ASSERT_EQ(std::system(read.c_str()), 0) << read;
        EXPECT_EQ(Host("item.out"), afterwards) << script;
        ++id;
    }
    // In a folder that takes no file, "R" and "R|W" with nothing written
    // need no save: the stream opens and closes, in another context than the
    // one that wrote the zip last too, and the zip stays byte for byte.
    const std::string ro = Path("ro");
    fs::create_directories(ro);
    if (!SetImmutable(ro, true) || !SetImmutable(ro, false)) return;
    k.Deinitialize();
    const std::string two = "al mount \"zip\" \"o\" \"" + ro + "/o.zip\" \"create\"\nal mount \"zip\" \"p\" \"" + ro +
                            "/o.zip\" \"readWrite\"\n";
    ASSERT_EQ(Run(two + "fs file \"o://CASE.TXT\" write \"" + bytes + "\"\nscript context \"b\" create"), "0");
    const std::string before = Host("ro/o.zip");
    SetImmutable(ro, true);
    for (const char* flags : {"R", "R|W"}) {
        const std::string stream = "pad hid stream " + std::to_string(id++);
        const std::string script =
            stream + " create from file \"p://Case.txt\" \"" + flags + "\"\n" + stream + " close\n";
        for (const char* context : {"", "b"})
            EXPECT_EQ(k.Exec(script, context), 0u) << flags << " in the context \"" << context << "\"";
    }
    SetImmutable(ro, false);
    EXPECT_EQ(Host("ro/o.zip"), before);
}

// An item of the pad and of an encrypted mount presented with each flag
// keeps what a host file keeps: "R" and "R|W" leave it as it was when the
// pad writes nothing, "C" makes it empty; read back through the same mount
// in a later call.
TEST_F(PadHidStreamCommands, AnItemOfThePadOrOfAnEncryptedMountChangesOnlyWhenThePadWritesIt)
{
    const std::string bytes = "0123456789";
    const std::string hex = "30313233343536373839";
    const std::string crypted = "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n";
    const struct {
        const char* door;
        std::string mount;
        std::string item;
        std::string flags;
        std::string afterwards;
    } cases[] = {
        {"pad", "al mount pad 0 \"p\"\n", "p://file.bin", "R", hex},
        {"pad", "al mount pad 0 \"p\"\n", "p://file.bin", "R|W", hex},
        {"pad", "al mount pad 0 \"p\"\n", "p://file.bin", "W", hex},
        {"pad", "al mount pad 0 \"p\"\n", "p://file.bin", "C", ""},
        {"encrypted", crypted, "s://" + Path("file.enc"), "R", hex},
        {"encrypted", crypted, "s://" + Path("file.enc"), "W", hex},
        {"encrypted", crypted, "s://" + Path("file.enc"), "C", ""},
    };
    std::uint16_t id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.door) + " " + c.flags);
        k.Deinitialize();
        ASSERT_EQ(Run(c.mount + "fs file \"" + c.item + "\" write \"" + bytes + "\""), "0");
        const std::string stream = "pad hid stream " + std::to_string(id);
        const std::string script =
            c.mount + stream + " create from file \"" + c.item + "\" \"" + c.flags + "\"\n" + stream + " close\n";
        EXPECT_EQ(k.Exec(script), 0u) << script;
        k.Deinitialize();
        const std::string read = "(fs file \"" + c.item + "\" read)";
        EXPECT_EQ(k.Exec(c.mount + "$simple $n = (stream size " + read + ")\n$simple $r = (stream to byte string " +
                         read + ")\n"),
                  0u);
        EXPECT_EQ(k.Variable("n").value.value_or("(none)"), std::to_string(c.afterwards.size() / 2));
        if (!c.afterwards.empty()) {
            EXPECT_EQ(k.Variable("r").value.value_or("(none)"), c.afterwards);
        }
        ++id;
    }
}

// A stream kept open across calls on an item that a zip is mounted on,
// whatever the door (an encrypted mount over a zip mount, an encrypted
// mount over the folder, the pad): the zip used while the stream is open
// reads the item as it is then, and once the close has written the stream
// ("C": the item empty) the zip reads the item again, finding a.txt no
// more. "R|W" on an encrypted item that is there is refused, as every
// opening of an encrypted item to read and write is, and the item stays.
TEST_F(PadHidStreamCommands, AZipOnAnItemReadsWhatAStreamKeptOpenWroteAtItsClose)
{
    // old.zip = {a.txt: "A"}, made by the library itself.
    fs::remove(dir / "old.zip");
    ASSERT_EQ(k.Exec("al mount \"zip\" \"z\" \"" + Path("old.zip") +
                     "\" \"create\"\nfs file \"z://a.txt\" write \"A\"\nal unmount \"z\"\n"),
              0u);
    const std::string fill = "(fs file \"" + Path("old.zip") + "\" read)";
    std::uint16_t id = 60;
    for (const TDoor& d : Doors()) {
        SCOPED_TRACE(d.door);
        k.Deinitialize();
        fs::remove(dir / "o.zip");
        fs::remove(dir / "in.enc");
        const std::string item = "\"" + d.item + "\"";
        const std::string stream = "pad hid stream " + std::to_string(id++);
        EXPECT_EQ(k.Exec(d.mount + "fs file " + item + " write " + fill + "\nal mount \"zip\" \"m\" " + item +
                         " \"read\"\n$simple $a = (stream to byte string (fs file \"m://a.txt\" read))\n"),
                  0u);
        EXPECT_EQ(k.Variable("a").value.value_or("(none)"), "41");
        EXPECT_EQ(k.Exec(stream + " create from file " + item + " \"C\"\n"), 0u);
        EXPECT_EQ(k.Exec("al list\n"), 0u);
        EXPECT_EQ(k.Exec(stream + " close\n"), 0u);
        EXPECT_EQ(k.Exec("secure fs file \"m://a.txt\" read\n$simple $gone = $scmdEx\n"
                         "$simple $n = (stream size (fs file " +
                         item + " read))\n"),
                  0u);
        EXPECT_EQ(k.Variable("gone").value.value_or("(none)") + " " + k.Variable("n").value.value_or("(none)"), "1 0");
    }
    // "R|W" on an encrypted item that is there.
    k.Deinitialize();
    const std::string crypted = "al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n";
    const std::string item = "\"s://" + Path("file.enc") + "\"";
    ASSERT_EQ(k.Exec(crypted + "fs file " + item + " write \"0123456789\"\n"), 0u);
    const std::uint32_t handle = k.Exec(crypted + "pad hid stream 70 create from file " + item + " \"R|W\"\n");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message, "TCryptedArchive.CreateCryptoStream: readWrite is not supported!");
    k.Deinitialize();
    EXPECT_EQ(k.Exec(crypted + "$simple $r = (stream to byte string (fs file " + item + " read))\n"), 0u);
    EXPECT_EQ(k.Variable("r").value.value_or("(none)"), "30313233343536373839");
}

// A file of a zip mounted on a door's item, kept open across calls as a HID
// stream ("C": its close writes it empty), while another route writes a zip
// over the item: the close cannot write into the zip that the mount read
// before (it would write the item as that zip read it over what is there
// now), so it fails, saying that the item changed; the item keeps what the
// route wrote, which the mount reads.
TEST_F(PadHidStreamCommands, AFileOfADoorsZipWrittenAfterAnotherRouteWroteTheItemFails)
{
    // new.zip = {b.txt: "B"}, made by the library itself.
    fs::remove(dir / "new.zip");
    ASSERT_EQ(k.Exec("al mount \"zip\" \"z\" \"" + Path("new.zip") +
                     "\" \"create\"\nfs file \"z://b.txt\" write \"B\"\nal unmount \"z\"\n"),
              0u);
    std::uint16_t id = 80;
    for (const TDoor& d : Doors()) {
        SCOPED_TRACE(d.door);
        k.Deinitialize();
        fs::remove(dir / "o.zip");
        fs::remove(dir / "in.enc");
        const std::string item = "\"" + d.item + "\"";
        const std::string stream = "pad hid stream " + std::to_string(id++);
        EXPECT_EQ(
            k.Exec(d.mount + "al mount \"zip\" \"m\" " + item + " \"create\"\nfs file \"m://a.txt\" write \"A\"\n"),
            0u);
        EXPECT_EQ(k.Exec(stream + " create from file \"m://a.txt\" \"C\"\n"), 0u);
        EXPECT_EQ(k.Exec("fs file " + item + " write (fs file \"" + Path("new.zip") + "\" read)\n"), 0u);
        const std::uint32_t handle = k.Exec(stream + " close\n");
        EXPECT_EQ(handle == 0 ? "(returned 0)" : k.Exception(handle).message,
                  "The zip file " + item +
                      " changed since it was mounted or last saved: it is left as it is, and the changes not yet "
                      "saved are dropped");
        EXPECT_EQ(k.Exec("$simple $b = (stream to byte string (fs file \"m://b.txt\" read))\n"
                         "secure fs file \"m://a.txt\" read\n$simple $gone = $scmdEx\n"),
                  0u);
        EXPECT_EQ(k.Variable("b").value.value_or("(none)") + " " + k.Variable("gone").value.value_or("(none)"), "42 1");
    }
}

// Flags that are not C, R and W joined by "|" are refused before the file
// is opened: an existing file keeps its bytes (also with "C" among them), a
// missing one is not made, and the pad hears of no stream.
TEST_F(PadHidStreamCommands, UnknownFileFlagsAreRefusedBeforeTheFileOpens)
{
    const std::string bytes = "0123456789";
    // clang-format off
    const std::vector<std::string> cases = {"X", "RW", "W|X", "C|X", "R|", "|", "", " ", "R,W"};
    // clang-format on
    for (const std::string& flags : cases) {
        Put("file.bin", bytes);
        sim.qelsim_log_clear(pad);
        const std::string quoted = "\"" + flags + "\"";
        for (const std::string& file : {std::string("file.bin"), std::string("missing.bin")}) {
            const std::string script = "pad hid stream 3 create from file \"" + Path(file) + "\" " + quoted;
            EXPECT_EQ(Raised(script),
                      std::make_pair(std::string("EArgumentException"),
                                     "wrong hidStreamFlags: " + quoted + ": each flag is C, R or W, joined by \"|\""))
                << script;
        }
        EXPECT_EQ(Host("file.bin"), bytes) << flags;
        EXPECT_FALSE(fs::exists(dir / "missing.bin")) << flags;
        EXPECT_TRUE(Events().empty()) << flags;
    }
}

TEST_F(PadHidStreamCommands, ThePadReadsAndWritesHostFilesThroughTheManager)
{
    Put("read.txt", std::string(120, 'r') + "END");
    Put("write.bin", "abcdefgh");
    ASSERT_EQ(Run("pad hid stream 1 create from file \"" + Path("read.txt") + "\" \"W\""), "0");
    ASSERT_EQ(Run("pad hid stream 2 create from file \"" + Path("write.bin") + "\" \"R\""), "0");
    ASSERT_EQ(sim.qelsim_hid_stream_request(pad, 1, 0, 1024), 0);
    const std::string xy = "XY";
    ASSERT_EQ(sim.qelsim_hid_stream_send(pad, 2, 3, reinterpret_cast<const std::uint8_t*>(xy.data()), 2), 0);

    TLogCapture::Clear();
    EXPECT_EQ(Run("pad hid stream manager worker intervall set 10"), "0");
    EXPECT_TRUE(LogContains("setting the HidStreamManager.WorkerIntervall to 10"));
    EXPECT_EQ(Result("pad hid stream manager worker intervall get"), "10");
    EXPECT_EQ(Run("pad hid stream manager start"), "0");
    EXPECT_TRUE(LogContains("starting HidStreamManager..."));
    EXPECT_TRUE(LogContains("starting HidStreamManager done"));
    // The worker's first line reaches the log, during the command or after.
    EXPECT_TRUE(LogShows("THidStreamManager.WorkerMethod started"));
    ASSERT_TRUE(PadEventsServed());
    for (int i = 0; i < 500 && PadReceived(1).size() < 123; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Run("pad hid stream manager stop"), "0");
    EXPECT_TRUE(LogContains("stopping HidStreamManager done"));
    EXPECT_EQ(PadReceived(1), std::string(120, 'r') + "END");
    EXPECT_EQ(Run("pad hid stream 2 close"), "0");
    EXPECT_EQ(Host("write.bin"), "abcXYfgh");
    // The interval stays as it was set.
    EXPECT_EQ(Result("pad hid stream manager worker intervall get"), "10");
}

// A pad unplugged 100 ms into a HID-stream command: the command keeps the
// pad object and its stream manager until it ends, and fails with the pad
// library's "device not found" well within 15 s. The pad takes 400 ms to take
// each stream event (command 91), so the removal falls into the command's
// exchange; "manager start" waits 200 ms for the worker's first line. A file
// presented to the pad keeps its bytes.
TEST_F(PadHidStreamCommands, APadUnpluggedDuringACommandFailsItWithThePadsError)
{
    Put("f.txt", "file bytes");
    const std::string file = "\"" + Path("f.txt") + "\"";
    struct TCase {
        std::string script;
        std::string setUp = ""; // run before the pad is slowed down
        bool slowEvents = true; // the pad takes 400 ms for each stream event
    };
    const TCase cases[] = {
        {"pad hid stream manager start", "", false},
        {"pad hid stream 3 create \"abc\""},
        {"pad hid stream 3 create \"abc\" 1"},
        {"pad hid stream 3 create from file " + file},
        {"pad hid stream 3 create from file " + file + " \"R\""},
        {"pad hid stream 3 close", "pad hid stream 3 create \"abc\""},
        {"pad hid stream manager reset", "pad hid stream 3 create from file " + file + " \"R|W\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.script);
        k.Deinitialize();
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
        if (!c.setUp.empty()) {
            ASSERT_EQ(Run(c.setUp), "0");
        }
        if (c.slowEvents) {
            const qelsim_feature_script slow{kSetEvent, 400, 0, 0, 0, 0, 0, -1, 0};
            ASSERT_EQ(sim.qelsim_script_feature(pad, &slow), 0);
        }
        std::promise<std::uint32_t> ended;
        std::future<std::uint32_t> outcome = ended.get_future();
        std::thread runner([&] { ended.set_value(k.Exec(c.script)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sim.qelsim_remove_pad(pad), 0);
        if (outcome.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            // The command hangs in the library: nothing after it could run.
            std::cerr << "\"" << c.script << "\" did not return within 15 s after its pad was unplugged\n";
            std::_Exit(1);
        }
        runner.join();
        const std::uint32_t handle = outcome.get();
        ASSERT_GT(handle, 1u);
        EXPECT_EQ(k.Exception(handle).name, "QELPCEC_DEVICE_NOT_FOUND[3]");
    }
    EXPECT_EQ(Host("f.txt"), "file bytes");
}

} // namespace
} // namespace e2e
