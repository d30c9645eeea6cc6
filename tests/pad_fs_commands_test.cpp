// The pad file-system commands through the exports against the simulated
// pad: round trips through the transfer RAM, listings, delete and format,
// every cleanup path with scripted pad results, a stopped read, and the
// commands that compose one script line per file.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Builds repeatable test bytes: the same size and seed give the same content, so a test can call
// it again for the expected value instead of keeping a copy. With one seed, a shorter result is a
// prefix of a longer one.
TBytes Random(std::size_t size, unsigned seed)
{
    TBytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Fixture that pairs a scratch folder on the host with shorthand for the simulated pad. GoogleTest
// builds a fresh instance for each test, so files, scripts and counts set up in one body are not
// meant to be relied on in another.
class PadFsCommands : public PadCommandTest {
protected:
    PadFsCommands()
    {
        // The running test's name becomes the folder name, so two different tests never share host
        // files.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / "kestrun_pad_fs_e2e" / info->name();
        // Clears what an aborted earlier run may have left; otherwise an old file could satisfy a
        // check on the host side.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~PadFsCommands() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void PutHost(const std::string& name, const TBytes& bytes)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a script can read the file.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    TBytes Host(const std::string& name)
    {
        // A file that cannot be opened reads as empty bytes here, whereas PadFile marks a failed
        // read with "--".
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void PutPad(const char* name, const TBytes& bytes)
    {
        // Writes straight into the simulator rather than through a script command. A failed ASSERT
        // in a helper returns from the helper alone; the calling test continues.
        ASSERT_EQ(sim.qelsim_file_write(pad, name, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    }
    TBytes PadFile(const char* name)
    {
        // 1 << 20 is 1048576 bytes, the pad's whole capacity as the test for a full pad lays it
        // out, so a stored file fits.
        TBytes data(1 << 20);
        std::uint32_t length = 0;
        // A failed read answers the two bytes "--", which the tests compare against to prove that
        // a file is missing. Test content must therefore not be exactly "--".
        if (sim.qelsim_file_read(pad, name, data.data(), static_cast<std::uint32_t>(data.size()), &length) != 0)
            return {'-', '-'};
        data.resize(length);
        return data;
    }
    // The feature commands the pad received, in order.
    std::vector<std::uint8_t> Features()
    {
        std::vector<std::uint8_t> out;
        // The command is the byte at index 1 of a report. A shorter report counts as command 0,
        // which avoids reading past its end.
        for (const auto& e : Received(QELSIM_LOG_FEATURE))
            out.push_back(e.data.size() > 1 ? e.data[1] : 0);
        return out;
    }
    std::size_t Count(std::uint8_t command)
    {
        // Counts over what the pad's log holds now, so call qelsim_log_clear before the command
        // under test when earlier traffic would add to the number.
        const auto features = Features();
        return static_cast<std::size_t>(std::count(features.begin(), features.end(), command));
    }
    // A scripted result for the next `times` transactions of a command.
    void Script(std::uint8_t command, int result, std::uint32_t times = 1, std::uint32_t delay = 0)
    {
        // Scripts for one command are used up in the order they were added. The tests pass result
        // -1 where the pad should answer by itself, and times 0 with a delay to slow a command
        // until qelsim_clear_scripts.
        qelsim_feature_script script{command, delay, 0, 0, 0, 0, 0, result, times};
        ASSERT_EQ(sim.qelsim_script_feature(pad, &script), 0);
    }

    fs::path dir;
};

TEST_F(PadFsCommands, RoundTripsThroughTheTransferRam)
{
    // The sizes sit around the 4096 byte chunk: nothing, one byte, exactly one chunk, one byte
    // more, and several chunks with a partial last one.
    for (std::size_t size : {0u, 1u, 4096u, 4097u, 10000u}) {
        SCOPED_TRACE(size);
        // The size doubles as the seed, so content left from the previous round is not a prefix of
        // the new content and cannot pass for it.
        const TBytes bytes = Random(size, static_cast<unsigned>(size));
        PutHost("src.bin", bytes);
        sim.qelsim_log_clear(pad);
        EXPECT_EQ(Run("pad fs write file (fs file \"" + Path("src.bin") + "\" read) \"file.bin\""), "0");
        EXPECT_EQ(PadFile("file.bin"), bytes);
        // Rounds up to whole chunks: 0 bytes need no append, 1 and 4096 need one, 4097 needs two
        // and 10000 needs three.
        EXPECT_EQ(Count(qelsim::feature::kCopyTrToFile), (size + 4095) / 4096);
        // Demands output reports once there is data to send; for size 0 the check holds either
        // way.
        EXPECT_FALSE(Received(QELSIM_LOG_OUTPUT_REPORT).empty() && size > 0);
        EXPECT_EQ(Run("fs file \"" + Path("back.bin") + "\" write (pad fs read file \"file.bin\")"), "0");
        EXPECT_EQ(Host("back.bin"), bytes);
    }
    EXPECT_TRUE(LogContains("Reading file: file.bin...done"));
    EXPECT_TRUE(LogContains("% 4097 bytes sent: ") || LogContains("% 10000 bytes sent: "));

    // By set feature: the chunks go as feature reports, no output report.
    const TBytes bytes = Random(5000, 3);
    PutHost("sf.bin", bytes);
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad fs write file using set feature (fs file \"" + Path("sf.bin") + "\" read) \"sf.bin\" \"\""),
              "0");
    EXPECT_EQ(PadFile("sf.bin"), bytes);
    EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
    // With a hidCount and an admin key: one unlock before the open, before each
    // append and before the close.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad fs write file (fs file \"" + Path("sf.bin") + "\" read) \"hid.bin\" \"\" hidCount 1"), "0");
    EXPECT_EQ(PadFile("hid.bin"), bytes);
    // One unlock for the open, two for the appends of 5000 bytes and one for the close make 4.
    EXPECT_EQ(Count(qelsim::feature::kUnlock), 4u);
}

TEST_F(PadFsCommands, ListingInfoDeleteAndFormat)
{
    PutPad("a.bin", {1, 2});
    PutPad("b.txt", {1, 2, 3});
    TLogCapture::Clear();
    // Each file is one struct with Id, Name and Size. Ids count from 1 in the listing's order, so
    // a.bin with 2 bytes comes first and b.txt with 3 bytes second.
    EXPECT_EQ(Result("pad fs dir"),
              "<<-((-struct-))((-(--<//simple\\\\><//Id\\\\><//1\\\\>||)(--<//simple\\\\><//Name\\\\><//a.bin\\\\>||)"
              "(--<//simple\\\\><//Size\\\\><//2\\\\>||)-))->><<-((-struct-))((-(--<//simple\\\\><//Id\\\\><//2\\\\>||)"
              "(--<//simple\\\\><//Name\\\\><//b.txt\\\\>||)(--<//simple\\\\><//Size\\\\><//3\\\\>||)-))->>");
    // The log lists the files after its heading, one line each in the
    // pad's order: id, size, name.
    const auto texts = TLogCapture::Texts();
    auto at = texts.begin();
    for (const std::string line : {"Directory listing:", "  1          2b a.bin", "  2          3b b.txt"}) {
        // Searching on from the last match checks the order as well as the presence of the lines,
        // while still allowing other log lines between them.
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << line;
    }
    // Info on one name must pick that file out of the listing, hence the second check that the
    // other file is absent.
    EXPECT_NE(Result("pad fs file info \"b.txt\"").find("b.txt"), std::string::npos);
    EXPECT_EQ(Result("pad fs file info \"b.txt\"").find("a.bin"), std::string::npos);

    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad fs delete file \"a.bin\""), "0");
    EXPECT_EQ(Run("pad fs delete file \"b.txt\" \"\""), "0");
    EXPECT_EQ(Count(qelsim::feature::kUnlock), 0u);
    EXPECT_TRUE(LogContains("deleting file: a.bin...done"));
    // Unlock without an admin key set answers 0; the missing file fails.
    EXPECT_EQ(Run("pad fs delete file \"gone\" \"key\""), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.DeleteFile failed res = ["));
    // The log was last cleared before the two deletes that sent no unlock, so this one belongs to
    // the delete of the missing file. It passed, and the delete itself is what failed.
    EXPECT_EQ(Count(qelsim::feature::kUnlock), 1u);

    // Without a second argument the timeout is 60 seconds; the call after it passes 5 and must log
    // that instead.
    EXPECT_EQ(Run("pad fs format \"\""), "0");
    EXPECT_TRUE(LogContains("Formating filesystem timeout: 60s...done"));
    EXPECT_EQ(Run("pad fs format \"\" 5"), "0");
    EXPECT_TRUE(LogContains("Formating filesystem timeout: 5s...done"));
}

TEST_F(PadFsCommands, CleanupPathsWithScriptedResults)
{
    // 9000 bytes make three chunks, so a full write with a key unlocks five times: first for the
    // open, second to fourth for the appends, fifth for the close. The script counts below depend
    // on this size.
    PutHost("src.bin", Random(9000, 1));
    const std::string write = "pad fs write file (fs file \"" + Path("src.bin") + "\" read) \"w.bin\" \"key\"";
    // The unlock fails at the start: no open, but the file is closed.
    Script(qelsim::feature::kUnlock, 17, 1);
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run(write), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.Unlock failed res = [17]RETVAL_WRONG_ADMINKEY"));
    EXPECT_EQ(Count(qelsim::feature::kFileOpen), 0u);
    EXPECT_EQ(Count(qelsim::feature::kFileClose), 1u);
    // Before the second append: the first chunk stays, the file is closed.
    sim.qelsim_clear_scripts(pad);
    // Lets the first two unlocks, for the open and the first append, go through. The failure
    // queued after it then hits the third, just before the second append.
    qelsim_feature_script pass{qelsim::feature::kUnlock, 0, 0, 0, 0, 0, 0, -1, 2};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &pass), 0);
    Script(qelsim::feature::kUnlock, 17, 1);
    EXPECT_EQ(Run(write), "1");
    // Exactly one chunk arrived before the failing unlock, and it is not rolled back.
    EXPECT_EQ(PadFile("w.bin").size(), 4096u);
    // At the end: the close still runs, so the next open works.
    sim.qelsim_clear_scripts(pad);
    // Four passes cover the open and all three appends, so the queued failure hits the fifth
    // unlock, the one for the close.
    qelsim_feature_script pass4{qelsim::feature::kUnlock, 0, 0, 0, 0, 0, 0, -1, 4};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &pass4), 0);
    Script(qelsim::feature::kUnlock, 17, 1);
    // Without this the close of the previous write would be counted too.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run(write), "1");
    EXPECT_EQ(Count(qelsim::feature::kFileClose), 1u);
    sim.qelsim_clear_scripts(pad);
    EXPECT_EQ(Run(write), "0");
    // Close answering 31 after a write is success, 32 a failure.
    Script(qelsim::feature::kFileClose, 31);
    EXPECT_EQ(Run(write), "0");
    Script(qelsim::feature::kFileClose, 32);
    EXPECT_EQ(Run(write), "1");
    EXPECT_TRUE(LogContains("FileClose failed res = [32]RETVAL_FCLOSE_FAILED"));
    // A failing append.
    Script(qelsim::feature::kCopyTrToFile, 30);
    EXPECT_EQ(Run(write), "1");
    EXPECT_TRUE(LogContains("CopyTrToFile failed res = [30]RETVAL_FOPEN_FAILED"));
    // A read of a missing file.
    EXPECT_EQ(Run("pad fs read file \"missing\""), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.FileOpen failed res = ["));
}

TEST_F(PadFsCommands, AStoppedReadAnswersOneAndLeavesNoResult)
{
    // 80000 bytes are 19 full chunks and a partial one. At 150 ms each the read takes about 3
    // seconds, so a stop after 400 ms falls well inside it.
    PutPad("slow.bin", Random(80000, 2)); // 20 steps of 150 ms
    Script(qelsim::feature::kCopyFileToTr, -1, 0, 150);
    // Exec keeps this thread busy until the script ends, so the stop has to come from a second
    // thread, started beforehand.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        k.TerminateScriptProcessing();
    });
    // Presets $result so that a stopped read which still stored something would replace "old" and
    // be noticed.
    const std::string script = "$simple $result = \"old\"\n"
                               "pad fs read file \"slow.bin\"\n"
                               "$simple $code = $cmdRes\n";
    k.Exec(script);
    // A std::thread that is still joinable when destroyed ends the process, so the join comes
    // before the checks.
    stopper.join();
    EXPECT_EQ(k.Variable("result").value.value_or(""), "old");
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "1");
    // The delay was scripted without a limit and would slow the next read as well.
    sim.qelsim_clear_scripts(pad);
    // The file was closed: the next read works.
    EXPECT_EQ(Run("pad fs read file \"slow.bin\""), "0");
}

TEST_F(PadFsCommands, ReadAllAndTransmitFolderComposeALinePerFile)
{
    PutPad("a.txt", {'A'});
    PutPad("b.txt", {'B', 'B'});
    PutPad("c.bin", {'C'});
    fs::create_directories(dir / "out");
    // The mask selects a.txt and b.txt; c.bin must stay behind, as checked below.
    EXPECT_EQ(Run("pad fs read all \"" + Path("out") + "\" \"\" \"*.txt\""), "0");
    EXPECT_EQ(Host("out/a.txt"), TBytes{'A'});
    EXPECT_EQ(Host("out/b.txt"), (TBytes{'B', 'B'}));
    EXPECT_FALSE(fs::exists(dir / "out" / "c.bin"));
    // Here the folder ends in a slash and no mask is given: the path must still join correctly and
    // c.bin is now included.
    EXPECT_EQ(Run("pad fs read all \"" + Path("out") + "/\" \"\""), "0");
    EXPECT_EQ(Host("out/c.bin"), TBytes{'C'});

    fs::create_directories(dir / "in");
    // Two chunks for x.bin and a single byte for y.bin, so the composed lines carry files of
    // different lengths.
    PutHost("in/x.bin", Random(5000, 5));
    PutHost("in/y.bin", {'y'});
    EXPECT_EQ(Run("pad fs transmit folder \"" + Path("in") + "\" \"\""), "0");
    EXPECT_EQ(PadFile("x.bin"), Random(5000, 5));
    EXPECT_EQ(PadFile("y.bin"), TBytes{'y'});
    EXPECT_TRUE(LogContains("src: " + Path("in") + "/x.bin | dst: x.bin"));
    sim.qelsim_log_clear(pad);
    // Sends the same folder again by the other route. The log was cleared just before, so output
    // reports from the first transmission do not count.
    EXPECT_EQ(Run("pad fs transmit folder using set feature \"" + Path("in") + "\" \"\""), "0");
    EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
    // A folder that does not exist counts as having nothing to send, which is success.
    EXPECT_EQ(Run("pad fs transmit folder \"" + Path("none") + "\" \"\""), "0");
}

TEST_F(PadFsCommands, NamesThatWouldChangeTheComposedLinesAreRefused)
{
    PutPad("a.txt", {'A'});
    // Placed unchanged between quotes in a composed line, this name would close the string and add
    // a format command. At 19 characters it fits the pad's 20 byte name field, so the pad can
    // really hold it.
    PutPad("x\"; pad fs format \"", {'X'});
    fs::create_directories(dir / "out");
    EXPECT_EQ(Run("pad fs read all \"" + Path("out") + "\" \"\""), "1");
    EXPECT_TRUE(LogContains("refused pad file name: x\"; pad fs format \""));
    // a.txt is harmless and listed too, yet it is not read: one refused name stops the whole
    // command before its first composed line runs.
    EXPECT_FALSE(fs::exists(dir / "out" / "a.txt")); // nothing ran
    // The key goes into the composed lines as well, so parentheses in it are refused even though
    // the file name is fine.
    EXPECT_EQ(Run("pad fs read all \"" + Path("out") + "\" \"k(ey)\" \"a.txt\""), "1");

    fs::create_directories(dir / "in");
    PutHost("in/ok.bin", {'o'});
    PutHost("in/bad(1).bin", {'b'});
    EXPECT_EQ(Run("pad fs transmit folder \"" + Path("in") + "\" \"\""), "1");
    EXPECT_TRUE(LogContains("refused file name: " + Path("in") + "/bad(1).bin"));
    // "--" is PadFile's mark for a missing file: the acceptable ok.bin was not sent either,
    // because a neighbour was refused.
    EXPECT_EQ(PadFile("ok.bin"), (TBytes{'-', '-'}));
}

TEST_F(PadFsCommands, NamesThatThePadsFieldCannotHoldAreRefusedBeforeAnythingIsSent)
{
    // The pad keeps 20 bytes of a name, one per character: the first two
    // would both reach "firmware-settings-01", and the pad would keep only
    // the low byte 2D of U+4E2D, so that "中.txt" would reach "-.txt".
    const std::string longer = "\" is longer than 20 bytes";
    const std::string wide = ", a character above U+00FF";
    // Each name is paired with the end of its log message, starting at the quote that closes the
    // name. The last name holds a four byte UTF-8 character, which must be reported whole.
    const std::pair<std::string, std::string> names[] = {
        {"firmware-settings-01-primary.cfg", longer},
        {"firmware-settings-01-backup.cfg", longer},
        {"\xE4\xB8\xAD.txt", "\" holds \"\xE4\xB8\xAD\"" + wide},
        {"a\xF0\x9F\x98\x80", "\" holds \"\xF0\x9F\x98\x80\"" + wide},
    };
    PutHost("src.bin", Random(100, 4));
    // These two files lie where the shortened names would land, so a write or delete that slipped
    // through would change them.
    PutPad("firmware-settings-01", {'o', 'l', 'd'});
    PutPad("-.txt", {'o', 'l', 'd'});
    fs::create_directories(dir / "out");
    const std::string source = "(fs file \"" + Path("src.bin") + "\" read) ";
    for (const auto& [name, why] : names) {
        // Covers each file command with its variants by key and by transport, since a check
        // missing from one of them would show only there.
        for (const std::string& script :
             {"pad fs write file " + source + "\"" + name + "\"",
              "pad fs write file " + source + "\"" + name + "\" \"key\"",
              "pad fs write file using set feature " + source + "\"" + name + "\" \"key\"",
              "pad fs read file \"" + name + "\"", "pad fs delete file \"" + name + "\"",
              "pad fs delete file \"" + name + "\" \"key\"", "pad fs file info \"" + name + "\"",
              "pad fs read all \"" + Path("out") + "\" \"\" \"" + name + "\""}) {
            SCOPED_TRACE(script);
            sim.qelsim_log_clear(pad);
            TLogCapture::Clear();
            EXPECT_EQ(Run(script), "1");
            EXPECT_TRUE(LogContains("refused: the pad file name \"" + name + why));
            // Not even an unlock, an open or a directory request may go out, so the name has to be
            // checked before the first transaction.
            EXPECT_TRUE(Received(QELSIM_LOG_FEATURE).empty());
            EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
        }
    }
    EXPECT_EQ(PadFile("firmware-settings-01"), (TBytes{'o', 'l', 'd'}));
    EXPECT_EQ(PadFile("-.txt"), (TBytes{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // Latin-1 names are the pad's own: one byte per character.
    EXPECT_EQ(Run("pad fs write file " + source + "\"\xC3\xA4\xC3\xBF.txt\""), "0");
    // The script text is UTF-8, where C3 A4 and C3 BF are U+00E4 and U+00FF. On the pad they are
    // the single bytes E4 and FF, the latter being the highest character that fits.
    EXPECT_EQ(PadFile("\xE4\xFF.txt"), Random(100, 4));

    // A name of exactly 20 bytes is the pad's own.
    EXPECT_EQ(Run("pad fs write file " + source + "\"firmware-settings-01\""), "0");
    EXPECT_EQ(PadFile("firmware-settings-01"), Random(100, 4));
    EXPECT_EQ(Run("pad fs delete file \"firmware-settings-01\""), "0");
}

// A NUL would end the name in the pad's field: "pn<NUL>tail.txt" would
// reach "pn". Refused by every file command before anything is sent.
TEST_F(PadFsCommands, ANameHoldingANulIsRefusedBeforeAnythingIsSent)
{
    PutHost("src.bin", Random(100, 4));
    PutPad("pn", {'o', 'l', 'd'});
    fs::create_directories(dir / "out");
    // The name is made from bytes and handed over in $n. This line is put in front of each
    // command, so both run as one script.
    const std::string name = "$simple $n = (stream from byte string \"706E007461696C2E747874\")\n";
    const std::string source = "(fs file \"" + Path("src.bin") + "\" read) ";
    // The plain literals are wrapped in std::string because a braced list in a range-for needs a
    // single element type.
    for (const std::string& command :
         {"pad fs write file " + source + "$n", "pad fs write file " + source + "$n \"key\"",
          "pad fs write file using set feature " + source + "$n \"key\"", std::string("pad fs read file $n"),
          std::string("pad fs delete file $n"), std::string("pad fs delete file $n \"key\""),
          std::string("pad fs file info $n"), "pad fs read all \"" + Path("out") + "\" \"\" $n"}) {
        SCOPED_TRACE(command);
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run(name + command), "1");
        EXPECT_TRUE(LogContains(
            "refused: the pad file name \"pn\\u0000tail.txt\" holds \\u0000, which would end it in its field"));
        EXPECT_TRUE(Received(QELSIM_LOG_FEATURE).empty());
        EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
    }
    EXPECT_EQ(PadFile("pn"), (TBytes{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(PadFsCommands, AWriteThatCannotFitLeavesTheOldFile)
{
    // 1 MiB in all: 5000 bytes stay free, and the old file holds 3000 that
    // its rewrite gives up.
    PutPad("filler.bin", TBytes((1 << 20) - 8000, 'f'));
    PutPad("old.bin", TBytes(3000, 'o'));
    // One write attempt: size and target name, the expected command result, and a text the log
    // must contain. A result of "0" also selects the checks made on the pad's content.
    struct TCase {
        std::size_t size;
        const char* name;
        std::string cmdRes;
        std::string logged;
    };
    // The order matters, as each successful write changes the room for the next. OLD.BIN is
    // granted the 3000 bytes of old.bin, so names match regardless of case. After new.bin takes
    // the 5000 free bytes, old.bin has just its own 3000 left: 3001 is refused and 3000 fits.
    const TCase cases[] = {
        {8001, "old.bin", "1", "refused: old.bin needs 8001 bytes, the pad has room for 8000"},
        {5001, "new.bin", "1", "refused: new.bin needs 5001 bytes, the pad has room for 5000"},
        {8001, "OLD.BIN", "1", "refused: OLD.BIN needs 8001 bytes, the pad has room for 8000"},
        {5000, "new.bin", "0", "Writing file: new.bin..."},
        {3001, "old.bin", "1", "refused: old.bin needs 3001 bytes, the pad has room for 3000"},
        {3000, "old.bin", "0", "Writing file: old.bin..."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        // Taken before the write so that a refusal can be compared with it; for a name not on the
        // pad this is "--", which must then still be so.
        const TBytes before = PadFile(c.name);
        PutHost("src.bin", Random(c.size, 6));
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run("pad fs write file using set feature (fs file \"" + Path("src.bin") + "\" read) \"" + c.name +
                      "\" \"\""),
                  c.cmdRes);
        EXPECT_TRUE(LogContains(c.logged));
        if (c.cmdRes == "0") {
            EXPECT_EQ(PadFile(c.name), Random(c.size, 6));
        } else {
            // The refusal comes before the open, so the old content is never given up for a write
            // that could not finish.
            EXPECT_EQ(Count(qelsim::feature::kFileOpen), 0u);
            EXPECT_EQ(PadFile(c.name), before);
        }
    }
}

TEST_F(PadFsCommands, AStoppedWriteAnswersOneAndLeavesNoFile)
{
    PutPad("slow.bin", {'o', 'l', 'd'});
    PutHost("src.bin", Random(80000, 7)); // 20 appends of 150 ms
    Script(qelsim::feature::kCopyTrToFile, -1, 0, 150);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        k.TerminateScriptProcessing();
    });
    // The second script line shows whether the script went on after the stop; $after must stay
    // unset.
    k.Exec("pad fs write file (fs file \"" + Path("src.bin") + "\" read) \"slow.bin\"\n$simple $after = 1\n");
    stopper.join();
    sim.qelsim_clear_scripts(pad);
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "1");
    EXPECT_FALSE(k.Variable("after").value.has_value());
    EXPECT_TRUE(LogContains("writing stopped: slow.bin is deleted"));
    // A full write needs 20 appends, so fewer prove that the stop took effect midway and not after
    // the last chunk.
    EXPECT_LT(Count(qelsim::feature::kCopyTrToFile), 20u);
    // The stopped write removes its partial file, and the old content that it was replacing is
    // gone too.
    EXPECT_EQ(PadFile("slow.bin"), (TBytes{'-', '-'}));
    // The file was closed: the next write works.
    EXPECT_EQ(Run("pad fs write file (fs file \"" + Path("src.bin") + "\" read) \"slow.bin\""), "0");
    EXPECT_EQ(PadFile("slow.bin"), Random(80000, 7));
}

TEST_F(PadFsCommands, ReadAllIntoAnEmptyFolderWritesToTheWorkingFolder)
{
    PutPad("kestrun-cwd-x.txt", {'x'});
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // checks and before the fixture deletes the folder.
    const fs::path before = fs::current_path();
    fs::create_directories(dir / "cwd");
    fs::current_path(dir / "cwd");
    const std::string code = Run("pad fs read all \"\" \"\" \"kestrun-cwd-x.txt\"");
    fs::current_path(before);
    EXPECT_EQ(code, "0");
    EXPECT_EQ(Host("cwd/kestrun-cwd-x.txt"), TBytes{'x'});
    // Joining an empty folder and the name with a slash would point at the root of the file
    // system.
    EXPECT_FALSE(fs::exists("/kestrun-cwd-x.txt"));
}

} // namespace
} // namespace e2e
