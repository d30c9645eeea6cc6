// The pad's capture, information, clock, mode, setting and lock commands
// through the exports, against the pad simulator: the feature reports the
// pad received are read back from its log, the results through GetVariable.

#include "PadCommandTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Serves both as the report the pad must have received and as the one whose answer the failing
// case scripts.
constexpr std::uint8_t kGetState = 39;

// Run, as used unqualified here, takes a list of cases: the script, its return value, the reports
// the pad must receive, the variables afterwards, lines to be logged and a step that prepares the
// pad. The form that runs one script and returns its value is called as PadCommandTest::Run.
class PadInfoCommands : public PadScriptTest {};

TEST_F(PadInfoCommands, VersionsSerialAndIds)
{
    // The serial is SIM and the pad's handle, filled with zeros to five digits: handle 7 gives
    // SIM00007. The ids are expected without a feature report.
    Run({
        {"pad get version", "0", {F(17)}, {{"result", "5.01S.0.3"}}},
        {"pad get version",
         "0",
         {F(17)},
         {{"result", "3.11S.1.1"}},
         {},
         [](PadSimulator& s, std::uint32_t device) {
             // Only the first element names std::pair, which fixes the element type of the list;
             // the other braces convert to it. The values 3, 11, 1 and 1 make 3.11S.1.1, and the
             // second number has two digits, as 5.01S in the case before shows.
             for (auto [name, value] : {std::pair{"version1", 3}, {"version2", 11}, {"version3", 1}, {"version4", 1}})
                 s.qelsim_set_value(device, name, static_cast<std::uint32_t>(value));
         }},
        {"pad get serial",
         "0",
         {F(16)},
         {{"result", "SIM" + std::string(5 - std::to_string(pad).size(), '0') + std::to_string(pad)}}},
        {"pad get vid", "0", {}, {{"result", "$2B9A"}}},
        {"pad get pid", "0", {}, {{"result", "$2002"}}},
    });

    // Four upper-case digits, with leading zeros.
    qelsim_identity identity{};
    // Starting from the default identity keeps every field but the two ids as the simulator has
    // it.
    sim.qelsim_default_identity(&identity);
    identity.vendor_id = 0x00C5;
    identity.product_id = 0x1A2B;
    ASSERT_EQ(sim.qelsim_set_identity(pad, &identity), 0);
    // The library lets go of the pad it used above, so the next command meets it with the new
    // identity.
    k.Deinitialize();
    Run({
        {"pad get vid", "0", {}, {{"result", "$00C5"}}},
        {"pad get pid", "0", {}, {{"result", "$1A2B"}}},
    });
}

TEST_F(PadInfoCommands, TheBootloaderVersionAndItsFailure)
{
    // The failing case expects the version read by the case before it, so the order of the two
    // matters.
    Run({
        {"pad bl get version", "0", {F(100)}, {{"result", "1.03B.0.2"}}, {}, Value("bootloader", 1)},
        {"pad bl get version",
         "1",
         {F(100)},
         {{"result", "1.03B.0.2"}},
         {"p_context.DefaultPadCom.BlGetVersion failed: res = [07]FU_RAM_NOT_CLEARED"},
         Answer(100, 7)},
    });
}

TEST_F(PadInfoCommands, TheStateWithEveryMemberAndItsTexts)
{
    auto before = [](PadSimulator& s, std::uint32_t device) {
        s.qelsim_set_value(device, "mode", 5);
        s.qelsim_set_value(device, "rotation", 1);
        s.qelsim_set_value(device, "battery_state", 1);
        s.qelsim_set_value(device, "brightness", 60);
        s.qelsim_set_value(device, "configuration_state", 2);
        // 5 sets bits 0 and 2, which is why the translated text below lists two names.
        s.qelsim_set_value(device, "error_flags", 5);
    };
    // Each translated text begins with the number in hex, two digits for the mode and eight for
    // the flag sets. OpenState is left at 0, which still has names of its own.
    Run({{"pad get state",
          "0",
          {F(kGetState)},
          {
              {"result.PadLocked", "0"},
              {"result.AdminKeySet", "0"},
              {"result.PreDocHashSet", "0"},
              {"result.FinalDocHashSet", "0"},
              {"result.AesContextSet", "0"},
              {"result.Rotated", "1"},
              {"result.RsaSignStatus", "0"},
              {"result.ButtonEvent", "0"},
              {"result.BatteryState", "1"},
              {"result.RotationButtonVisible", "1"},
              {"result.Brightness", "60"},
              {"result.UserScriptExecutionState", "0"},
              {"result.ConfigurationState", "2"},
              {"result.Mode.value", "5"},
              {"result.Mode.translated", "[0x05]DOC_VIEW"},
              {"result.OpenState.value", "0"},
              {"result.OpenState.translated", "[0x00000000] OS_UNKNOWN OS_STRATEGY_UNKNOWN"},
              {"result.ErrorFlags.value", "5"},
              {"result.ErrorFlags.translated", "[0x00000005] EF_FLASH EF_UNPROTECTED"},
          },
          {},
          before}});

    // The members stand in their order, each once.
    const std::string text = Var("result");
    // Position of the member found last. A member found before it breaks the order, and a second
    // hit after its own position means that it stands there twice.
    std::size_t at = 0;
    for (const char* member :
         {"PadLocked", "AdminKeySet", "PreDocHashSet", "FinalDocHashSet", "AesContextSet", "Rotated", "RsaSignStatus",
          "ButtonEvent", "BatteryState", "RotationButtonVisible", "Brightness", "UserScriptExecutionState",
          "ConfigurationState", "Mode", "OpenState", "ErrorFlags"}) {
        // The marks around the name are part of the search, so a name that is only a piece of a
        // longer one does not match.
        const std::string name = std::string("<//") + member + "\\\\>";
        const std::size_t found = text.find(name);
        ASSERT_NE(found, std::string::npos) << member << " in " << text;
        EXPECT_GE(found, at) << member;
        EXPECT_EQ(text.find(name, found + 1), std::string::npos) << member;
        at = found;
    }

    Run({{"pad get state",
          "1",
          {F(kGetState)},
          {},
          {"p_context.DefaultPadCom.GetState failed: res = [43]"},
          Answer(kGetState, 43)}});
}

TEST_F(PadInfoCommands, TheClockReadsWhatWasWritten)
{
    // With the clock stopped the times read back equal those written; a running one could already
    // show 9:5:1.
    ASSERT_EQ(sim.qelsim_set_value(pad, "clock_running", 0), 0);
    // The cases share the pad's clock, so their order counts: the last one reads the date of the
    // second write, as the write with day 7 was refused. Bytes 7 to 13 hold seconds, minutes,
    // hours, day of week, day, month and the year's last two digits; 59 is sent as 0x59. Bytes not
    // listed are zero.
    Run({
        // 7 March 2024 (day of week 4), 9:05:00, in BCD.
        {"pad set time \"2024.3.7.4\" \"9:5:0\"",
         "0",
         {F(11, {{7, 0x00}, {8, 0x05}, {9, 0x09}, {10, 4}, {11, 0x07}, {12, 0x03}, {13, 0x24}})},
         {},
         {"setting time to 2024.3.7[4] 9:5:0...done."}},
        {"pad get date", "0", {F(12)}, {{"result", "2024.3.7.4"}, {"result.dayOfWeek", "4"}}},
        {"pad get time", "0", {F(12)}, {{"result", "9:5:0"}, {"result.minutes", "5"}}},
        // An empty admin key unlocks nothing.
        {"pad set time \"2099.12.31.6\" \"23:59:58\" \"\"",
         "0",
         {F(11, {{7, 0x58}, {8, 0x59}, {9, 0x23}, {10, 6}, {11, 0x31}, {12, 0x12}, {13, 0x99}})}},
        {"pad get time", "0", {F(12)}, {{"result", "23:59:58"}}},
        {"pad get time",
         "1",
         {F(12)},
         {{"result", "23:59:58"}},
         {"p_context.DefaultPadCom.ReadRtc failed: res = [41]RETVAL_INVALID_VALUE"},
         Answer(12, 41)},
        // The pad refuses a day of week above 6.
        {"pad set time \"2024.3.7.7\" \"9:5:0\"",
         "1",
         {F(11, {{8, 0x05}, {9, 0x09}, {10, 7}, {11, 0x07}, {12, 0x03}, {13, 0x24}})},
         {},
         {"p_context.DefaultPadCom.WriteRtc failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad get date", "0", {F(12)}, {{"result", "2099.12.31.6"}}},
    });

    // With an admin key: the unlock goes first; a wrong key leaves the clock.
    ASSERT_EQ(PadCommandTest::Run("pad set admin key \"secret\""), "0");
    const TBytes key = {'s', 'e', 'c', 'r', 'e', 't'};
    // The case with the wrong key lists no command 11: the script ends at the refused unlock,
    // before a time is sent.
    Run({
        {"pad set time \"2030.1.2.3\" \"4:5:6\" \"secret\"",
         "0",
         {F(40, 7, key), F(11, {{7, 0x06}, {8, 0x05}, {9, 0x04}, {10, 3}, {11, 0x02}, {12, 0x01}, {13, 0x30}})}},
        {"pad set time \"2031.1.2.4\" \"4:5:6\" \"wrong\"",
         "1",
         {F(40, 7, {'w', 'r', 'o', 'n', 'g'})},
         {},
         {"p_context.DefaultPadCom.Unlock failed: res = [17]RETVAL_WRONG_ADMINKEY"}},
        {"pad get date", "0", {F(12)}, {{"result", "2030.1.2.3"}}},
    });
}

// The code spans of the note below the row of `syntax` in docs/commands.md
// that start with `prefix`, in their order.
std::vector<std::string> NoteExamples(const std::string& syntax, const std::string& prefix)
{
    // If the page cannot be opened the loop reads nothing and the result is empty, which the
    // caller's check of the count reports.
    std::ifstream page(KESTRUN_SOURCE_DIR "/docs/commands.md");
    std::string line, note;
    bool below = false;
    while (std::getline(page, line)) {
        // The closing backtick and colon belong to the match, so a row with a longer syntax that
        // begins the same is passed over.
        if (line.starts_with("- `")) {
            if (below) break;
            below = line.starts_with("- `" + syntax + "`:");
        } else if (below) {
            // The space keeps words apart where a code span runs over a line break.
            note += line + " ";
        }
    }
    std::vector<std::string> examples;
    // Backticks are taken in pairs and the search goes on behind the closing one, so the text
    // between two spans is not read as a span. One without a partner ends the search.
    for (std::size_t open = note.find('`'); open != std::string::npos;) {
        const std::size_t close = note.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::string span = note.substr(open + 1, close - open - 1);
        if (span.starts_with(prefix)) examples.push_back(span);
        open = note.find('`', close + 1);
    }
    return examples;
}

// The note below "pad set time $date $time" shows the form of the help,
// which lacks the day of the week and ends the script, and then the form
// that sets the clock; both run here as the page writes them.
TEST_F(PadInfoCommands, TheClockExamplesOfTheCommandReferenceRun)
{
    ASSERT_EQ(sim.qelsim_set_value(pad, "clock_running", 0), 0);
    const std::vector<std::string> examples = NoteExamples("pad set time $date $time", "pad set time ");
    // Guards the two accesses by index below.
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(Raised(examples[0]),
              (std::pair<std::string, std::string>{
                  "EParseVariableException",
                  "[TDateCommandVariable] can not parse: 2024.05.17 Exception: a date is written "
                  "year.month.day.dayOfWeek, such as 2024.5.17.5, or as its number, such as 97172175"}));
    Run({
        // Friday (5), 17 May 2024, 13:05:09, in BCD.
        {examples[1],
         "0",
         {F(11, {{7, 0x09}, {8, 0x05}, {9, 0x13}, {10, 5}, {11, 0x17}, {12, 0x05}, {13, 0x24}})},
         {},
         {"setting time to 2024.5.17[5] 13:5:9...done."}},
        {"pad get date", "0", {F(12)}, {{"result", "2024.5.17.5"}}},
        {"pad get time", "0", {F(12)}, {{"result", "13:5:9"}}},
    });
}

TEST_F(PadInfoCommands, InReportAndMemoryHash)
{
    // An input report goes to the log as hex; "result" keeps its value.
    const TBytes report = {0x02, 0x11, 0x22, 0x33};
    ASSERT_EQ(PadCommandTest::Run("$simple $kept = \"kept\""), "0");
    // Only one report is queued: the first case takes it, and the second finds none and fails.
    ASSERT_EQ(sim.qelsim_inject_data(pad, 0, report.data(), static_cast<std::uint32_t>(report.size())), 0);
    Run({
        {"pad get in report", "0", {}, {{"result", "kept"}}, {"02 11 22 33"}},
        {"pad get in report", "1", {}, {{"result", "kept"}}, {"DefaultPadCom.GetInReport failed"}},
    });

    // The SHA-256 of 16 bytes of flash sector 1, checked by the openssl tool.
    TBytes data;
    // The bytes 0, 7, 14 up to 105 all differ, so a hash over a shifted range would not match.
    for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 7));
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 32768, data.data(), 16), 0);
    const std::string path =
        std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
        "/kestrun_memory_hash.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // openssl reads them.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 16);
    std::string digest;
    if (FILE* tool = popen(("openssl dgst -sha256 -binary " + path).c_str(), "r")) {
        char buffer[64];
        std::size_t n = 0;
        // The digest is raw and may hold zero bytes, hence the append with a length.
        while ((n = std::fread(buffer, 1, sizeof buffer, tool)) > 0)
            digest.append(buffer, n);
        pclose(tool);
    }
    std::remove(path.c_str());
    // Stops here if openssl could not be run, as the digest is then empty.
    ASSERT_EQ(digest.size(), 32u);

    // The address goes little-endian from byte 2 and the length from byte 6: 32768 is 0x8000, so
    // byte 3 is 0x80; 524288 is 0x80000, so byte 4 is 0x08.
    Run({
        // A stream's text shows each byte as its character of the 8-bit code page.
        {"pad get memory hash 32768 16",
         "0",
         {F(124, {{2, 0x00}, {3, 0x80}, {6, 16}})},
         {{"result", host_text::ToUtf8(host_text::FromCp1252(digest))}}},
        {"pad get memory hash 524288 16",
         "1",
         {F(124, {{4, 0x08}, {6, 16}})},
         {},
         {"p_context.DefaultPadCom.GetMemoryHash failed: res = [28]RETVAL_INVALID_ADDRESS"}},
    });
}

} // namespace
} // namespace e2e
