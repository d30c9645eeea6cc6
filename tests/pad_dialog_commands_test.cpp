// The pad dialog-script commands through the exports against the simulated
// pad: the scripts it was asked to run (file and RAM buffer, meta ids), the
// inline scripts of the setters, variables written and read back as numbers
// and texts, the last result and the last event, and the pad's refusals.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

namespace e2e {
namespace {

// One script request as the simulated pad recorded it. The tests compare whole records through the
// defaulted operator==, so an expected value must be right in each field, including offset and
// size that a command leaves at zero.
struct TRecorded {
    std::uint32_t source = 0;
    std::uint32_t metaId = 0;
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    TBytes bytes;
    bool operator==(const TRecorded&) const = default;
};

// gtest finds this operator through the argument's namespace and uses it to print both sides of a
// failed comparison. The int cast prints bytes as numbers instead of raw characters.
std::ostream& operator<<(std::ostream& out, const TRecorded& r)
{
    out << "{source " << r.source << " meta " << r.metaId << " name \"" << r.name << "\" offset " << r.offset
        << " size " << r.size << " bytes";
    for (auto b : r.bytes)
        out << ' ' << int(b);
    return out << '}';
}

class PadDialogCommands : public PadScriptTest {
protected:
    // The scripts the pad was asked to run, oldest first.
    std::vector<TRecorded> Scripts()
    {
        std::vector<TRecorded> out;
        // The list is read afresh from the pad on each call and spans the whole test so far, so
        // callers compare counts taken before and after a command.
        const std::uint32_t count = sim.qelsim_dialog_script_count(pad);
        for (std::uint32_t i = 0; i < count; ++i) {
            qelsim_dialog_script script{};
            char name[64] = {};
            TBytes bytes(64);
            // The read checks use EXPECT because ASSERT returns without a value and cannot be used
            // in a function that returns one.
            EXPECT_EQ(sim.qelsim_dialog_script_read(pad, i, &script, name, sizeof name, bytes.data(), 64), 0);
            // The read buffer holds 64 bytes, so a longer script is kept only as its first 64.
            // Without the min, resize would pad such a script with zeros that the pad never
            // reported.
            bytes.resize(std::min<std::size_t>(script.length, 64));
            out.push_back({script.source, script.base_meta_id, name, script.offset, script.size, bytes});
        }
        return out;
    }
    // The newest recorded script after `script` ran with cmdRes `cmdRes`.
    TRecorded Last(const std::string& script, const std::string& cmdRes = "0")
    {
        // Counting first lets the size check below prove that this run recorded exactly one
        // request. Without it, a command that sent nothing would hand back the record of an
        // earlier one.
        const std::size_t before = Scripts().size();
        EXPECT_EQ(PadCommandTest::Run(script), cmdRes) << script;
        const auto scripts = Scripts();
        EXPECT_EQ(scripts.size(), before + 1) << script;
        // EXPECT lets the function go on after a failure, so the list may still be empty here, and
        // back() on an empty vector is undefined.
        return scripts.empty() ? TRecorded{} : scripts.back();
    }
    // Creates a one-byte file. The scripts are only requested by name here, so the content does
    // not matter, but the file must exist because the pad refuses a missing one.
    void PutPad(const char* name)
    {
        const std::uint8_t byte = 1;
        ASSERT_EQ(sim.qelsim_file_write(pad, name, &byte, 1), 0);
    }
};

// The meta id recorded when a command has none to give. Read as a signed number it is -1, which is
// how the log lines below show it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// For a file, the meta id is the explicit number if there is one, else the number the name itself
// forms ("12" gives 12), else none. From memory the parameters are size, offset and meta id, in
// that order.
TEST_F(PadDialogCommands, ScriptsFromFilesAndTheBufferWithTheirMetaIds)
{
    PutPad("12");
    PutPad("intro.bin");
    struct {
        std::string script;
        TRecorded want;
        std::string logged;
    } const cases[] = {
        {"pad dialog execute script \"12\"", {0, 12, "12", 0, 0, {}}, "executing script: 12 at: 12"},
        {"pad dialog execute script \"intro.bin\"",
         {0, kNone, "intro.bin", 0, 0, {}},
         "executing script: intro.bin at: -1"},
        {"pad dialog execute script \"intro.bin\" 7",
         {0, 7, "intro.bin", 0, 0, {}},
         "executing script: intro.bin at: 7"},
        {"pad dialog execute script \"12\" \"x\"", {0, 12, "12", 0, 0, {}}, "executing script: 12 at: 12"},
        {"pad dialog execute script from memory 512",
         {1, kNone, "", 0, 512, {}},
         "executing script 512B from ram 0 at: -1"},
        {"pad dialog execute script from memory 512 64",
         {1, kNone, "", 64, 512, {}},
         "executing script 512B from ram 64 at: -1"},
        {"pad dialog execute script from memory 512 64 3",
         {1, 3, "", 64, 512, {}},
         "executing script 512B from ram 64 at: 3"},
        // The reading stops at the first parameter that is no number.
        {"pad dialog execute script from memory 512 \"x\" 3",
         {1, kNone, "", 0, 512, {}},
         "executing script 512B from ram 0 at: -1"},
    };
    for (const auto& c : cases) {
        // The captured log would otherwise still hold lines of the previous case, and two cases
        // expect the same text.
        TLogCapture::Clear();
        EXPECT_EQ(Last(c.script), c.want) << c.script;
        EXPECT_TRUE(LogContains(c.logged)) << c.script;
        // The scriptResult line belongs to the refusal path, which the next test covers, so an
        // accepted script must not log it.
        EXPECT_FALSE(LogContains("scriptResult: ")) << c.script;
    }
}

TEST_F(PadDialogCommands, ARefusedScriptLogsTheLastResultAndStillAnswersZero)
{
    // The file is missing: the pad refuses the request.
    EXPECT_EQ(PadCommandTest::Run("pad dialog execute script \"missing.bin\""), "0");
    // The script's answer above is "0" even though the pad refused, so the log is the only place
    // where this failure shows.
    EXPECT_TRUE(LogContains("[DialogLoadScreen]SetFeature failed retval = [30]"));
    EXPECT_TRUE(LogContains("scriptResult: "));
    EXPECT_TRUE(LogContains("  LastExecutedCommand: "));
    EXPECT_TRUE(LogContains("  LastErrorText: "));
    // A name of 20 characters is refused before any request.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(PadCommandTest::Run("pad dialog execute script \"abcdefghijklmnopqrst\""), "0");
    EXPECT_TRUE(LogContains("[DialogLoadScreen]file Name is too long: abcdefghijklmnopqrst"));
    // The pad's log was cleared before this run, so the one request counted belongs to the too
    // long name alone.
    EXPECT_EQ(Received(QELSIM_LOG_FEATURE).size(), 1u); // only the last result (42)
    EXPECT_TRUE(Scripts().empty());
}

TEST_F(PadDialogCommands, VariablesRoundTripAsNumbersAndTexts)
{
    // The arguments 5, 6 and 42 each show up as four bytes, low byte first, behind a byte 2. The
    // text form below carries its two ids as single bytes behind a 0 instead.
    EXPECT_EQ(Last("pad dialog data write 5 6 42").bytes, (TBytes{1, 6, 2, 5, 0, 0, 0, 2, 6, 0, 0, 0, 2, 42, 0, 0, 0}));
    EXPECT_EQ(Result("pad dialog data read 5 6"), "42");
    EXPECT_EQ(Last("pad dialog data write 5 7 \"hello\"").bytes,
              (TBytes{1, 6, 0, 5, 0, 7, 4, 0, 5, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(Result("pad dialog data read 5 7"), "hello");
    // 70000 does not fit in 16 bits, so this round trip fails if the value is cut to two bytes on
    // the way out or back.
    EXPECT_EQ(Result("pad dialog data write 5 8 70000\npad dialog data read 5 8"), "70000");

    // The last result of a script that ran: META's success.
    EXPECT_EQ(PadCommandTest::Run("pad dialog get last script result"), "0");
    EXPECT_EQ(Var("result.ErrorCode").substr(0, 1) == "<", false) << Var("result.ErrorCode");
    // A read ran after the last write, yet the result still names the write's command: reading a
    // variable does not replace the last script result.
    EXPECT_NE(Var("result.ExecutedCommand").find("SET_VARIABLE"), std::string::npos) << Var("result.ExecutedCommand");
    EXPECT_EQ(Var("result.ErrorText"), "");
}

TEST_F(PadDialogCommands, FailuresAnswerOneAndWriteNoResult)
{
    // Each failing script first sets the result to a known text. If the command wrote anything on
    // failure, "old" would be gone.
    const std::string keep = "$simple $result = \"old\"\n";
    // Unknown ids: the pad answers 41, no result.
    EXPECT_EQ(PadCommandTest::Run(keep + "pad dialog data read 9 9"), "1");
    EXPECT_EQ(Var("result"), "old");
    EXPECT_TRUE(LogContains("DefaultPadCom.DialogReadData failed: res = [41]RETVAL_INVALID_VALUE"));
    // The last event: -1 when there is none, then the one the pad holds.
    EXPECT_EQ(Result("pad dialog get last event"), "-1");
    ASSERT_EQ(sim.qelsim_set_value(pad, "dialog_last_event", 3), 0);
    EXPECT_EQ(Result("pad dialog get last event"), "3");
    // From here the pad answers request 220 with 5 until the scripts are cleared. The event value
    // 3 set above is still held, so the failure comes from the answer and not from a missing
    // event.
    Answer(220, 5)(sim, pad);
    EXPECT_EQ(PadCommandTest::Run(keep + "pad dialog get last event"), "1");
    EXPECT_EQ(Var("result"), "old");
    EXPECT_TRUE(LogContains("DefaultPadCom.DialogGetLastEvent failed: res = [5]RETVAL_FUNCTION_NOT_IMPLEMENTED"));
    sim.qelsim_clear_scripts(pad);
    // The last result fails: the failure line, the struct and 1.
    Answer(42, 5)(sim, pad);
    EXPECT_EQ(PadCommandTest::Run("pad dialog get last script result"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.DialogGetLastScriptExecutionResult failed: res = [5]"));
    EXPECT_EQ(Var("result.ErrorText").substr(0, 1) == "<", false);
    sim.qelsim_clear_scripts(pad);
    // Every setter answers 1 when the pad refuses, and logs the call and
    // the pad's answer.
    const std::pair<std::string, std::string> setters[] = {
        {"pad dialog data write 1 2 3", "DialogWriteData"},
        {"pad dialog data write 1 2 \"x\"", "DialogWriteData"},
        {"pad dialog set bitmap 1 2 0 16", "DialogSetBitmapFromBuffer"},
        {"pad dialog set font bitmap font 1 2 0 16", "DialogSetFontBitmapFontFromBuffer"},
        {"pad dialog set font bitmap font 1 2 4", "DialogSetFontBitmapFontFromStream"},
        {"pad dialog set root element 4", "DialogSetGuiElement"},
        {"pad dialog set button grayed 1", "DialogSetButtonGrayed"},
        {"pad dialog set button ungrayed 1", "DialogSetButtonUngrayed"},
        {"pad dialog clear", "DialogClear"},
    };
    // Each setter runs twice, first refused and then with the scripted answer removed. The second
    // run shows that the arguments are acceptable, so the 1 came from the pad's answer alone.
    for (const auto& [script, method] : setters) {
        Answer(220, 5)(sim, pad);
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run(script), "1") << script;
        EXPECT_TRUE(LogContains("DefaultPadCom." + method + " failed: res = [5]RETVAL_FUNCTION_NOT_IMPLEMENTED"))
            << script;
        sim.qelsim_clear_scripts(pad);
        // Needed before the second run: the first run's failure line is still captured and would
        // break the EXPECT_FALSE below.
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run(script), "0") << script;
        EXPECT_FALSE(LogContains(" failed: res = ")) << script;
    }
}

TEST_F(PadDialogCommands, TheSettersSendTheirInlineScripts)
{
    // 300 is 0x012C, so the value travels as 2C 01 00 00, low byte first.
    EXPECT_EQ(Last("pad dialog set root element 300").bytes, (TBytes{2, 3, 2, 0x2C, 1, 0, 0}));
    EXPECT_EQ(SimValue("dialog_gui_element"), 300u);
    const TRecorded grayed = Last("pad dialog set button grayed 4");
    EXPECT_EQ(grayed.metaId, kNone);
    // Inline scripts are recorded with source 2, where the file scripts above have 0 and the RAM
    // buffer scripts 1.
    EXPECT_EQ(grayed.source, 2u);
    EXPECT_EQ(grayed.bytes, (TBytes{0, 0, 3, 0x13, 0, 4, 0, 9,    0, 3, 0x13, 0, 4,    0, 0x0C, 0,
                                    2, 2, 0, 0,    0, 0, 2, 0x80, 2, 0, 0,    2, 0xE0, 1, 0,    0}));
    // Index 14 holds 0x0C in the grayed script above and 0x0A here. The remaining bytes of the
    // ungrayed script are not compared.
    EXPECT_EQ(Last("pad dialog set button ungrayed 4").bytes[14], 0x0A);
    EXPECT_EQ(Last("pad dialog set bitmap 5 9 16 32").bytes,
              (TBytes{1, 6, 0, 5, 0, 9, 5, 0, 1, 2, 16, 0, 0, 0, 2, 32, 0, 0, 0}));
    const TBytes font = Last("pad dialog set font bitmap font 5 9 16 32").bytes;
    // ASSERT stops the test before the two index reads below, which would run past the end of a
    // shorter script.
    ASSERT_GE(font.size(), 2u);
    EXPECT_EQ(font[0], 2);
    EXPECT_EQ(font[1], 0x18);
    EXPECT_EQ(Last("pad dialog clear").bytes, (TBytes{2, 0, 0, 0}));
}

} // namespace
} // namespace e2e
