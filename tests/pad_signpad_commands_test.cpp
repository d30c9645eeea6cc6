// The "pad signpad" commands against the simulated pad's signpad component
// (id 6): the requests it receives, the mode list, sizes and button events
// it answers, the boot screen's texts it keeps, its reset, and scripted
// answers that are missing, failed or too short.

#include "PadUiTest.h"

namespace e2e {
namespace {

// Drives one pad component through its script commands and compares what goes out with what comes
// back. Scripts go through Run, where "0" means success, or through Raised when an exception is
// expected; Var then reads the script's variables, while SimValue and SimText read the simulator's
// own state. Good paths use the simulator's own answers, and AnswerWith or a failure case puts
// prepared bytes in their place. In an answer, byte 0 repeats the message id and byte 1 is the
// result, where 1 means success. Log and simulator state build up within a test, so the order of
// its steps matters.
constexpr std::uint8_t kSignpad = 6;

// Adds no members to PadUiTest; it only gives the tests below a suite name of their own.
class PadSignpadCommands : public PadUiTest {};

// Builds the payload of a boot text command: message 19, mode 4, the sub-command (17 for the
// serial, 19 for the version), then the text. The text is copied whole, so it must not be longer
// than 32 bytes; callers cut longer ones with substr first.
TBytes BootText(std::uint8_t sub, const std::string& text)
{
    // 3 leading bytes plus 32 for the text. Starting from zeros supplies the padding: "abc" leaves
    // 29 zero bytes behind it.
    TBytes payload(35, 0);
    payload[0] = 19;
    payload[1] = 4;
    payload[2] = sub;
    std::copy(text.begin(), text.end(), payload.begin() + 3);
    return payload;
}

// Pairs a script with the exact payload the component must receive. Numbers travel in four bytes,
// low byte first: 258 is 0x0102 and goes out as 2, 1, 0, 0, and 305419896 is 0x12345678 and goes
// out as 78 56 34 12. The largest 32-bit value, 4294967295, must fill its four bytes with FF.
TEST_F(PadSignpadCommands, RequestBytes)
{
    // 26 letters, 10 digits and 4 more letters: 8 characters over what a boot text carries, so the
    // expected payload ends after "012345".
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    ExpectRequests(kSignpad,
                   {
                       {"pad signpad 6 reset soft 258", {23, 2, 1, 0, 0}},
                       {"pad signpad 6 mode enumerate", {18}},
                       {"pad signpad 6 mode current get", {20}},
                       {"pad signpad 6 mode current set 2 305419896 4294967295",
                        {21, 2, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
                       {"pad signpad 6 mode docSign 2 buttons refresh", {19, 2, 16}},
                       {"pad signpad 6 mode docSign 2 scroll view size get", {19, 2, 17}},
                       {"pad signpad 6 mode docSign 2 button last event get", {19, 2, 18}},
                       {"pad signpad 6 mode docView 1 buttons refresh", {19, 1, 16}},
                       {"pad signpad 6 mode docView 1 scroll view size get", {19, 1, 17}},
                       {"pad signpad 6 mode docView 1 button last event get", {19, 1, 18}},
                       {"pad signpad 6 mode signature 0 buttons refresh", {19, 0, 16}},
                       {"pad signpad 6 mode signature 0 sign info size get", {19, 0, 17}},
                       {"pad signpad 6 mode signature 0 button last event get", {19, 0, 18}},
                       // The confirm mode's event is its sub-command 16.
                       {"pad signpad 6 mode signature confirm 3 button last event get", {19, 3, 16}},
                       {"pad signpad 6 mode boot 4 progress set 66", {19, 4, 16, 66, 0, 0, 0}},
                       // Boot texts: at most 32 bytes, zero-filled.
                       {"pad signpad 6 mode boot 4 serial set \"" + forty + "\"", BootText(17, forty.substr(0, 32))},
                       {"pad signpad 6 mode boot 4 serial set \"abc\"", BootText(17, "abc")},
                       {"pad signpad 6 mode boot 4 serial reset", {19, 4, 18}},
                       {"pad signpad 6 mode boot 4 version set \"1.2.3\"", BootText(19, "1.2.3")},
                       {"pad signpad 6 mode boot 4 version set \"" + forty + "\"", BootText(19, forty.substr(0, 32))},
                       {"pad signpad 6 mode boot 4 version reset", {19, 4, 20}},
                       {"pad signpad 6 mode boot 4 refresh", {19, 4, 21}},
                   });
    // Reading the state back shows that the pad put the bytes together again as meant: 2, 1, 0, 0
    // has to become 258 and not 33619968.
    EXPECT_EQ(SimValue("signpad_soft_reset_strategy"), 258u);
    EXPECT_EQ(SimValue("signpad_enter_param"), 305419896u);
    EXPECT_EQ(SimValue("signpad_leave_param"), 4294967295u);
    EXPECT_EQ(SimValue("signpad_boot_progress"), 66u);
    // The docSign, docView and signature modes were refreshed once each and share this counter;
    // the boot screen's refresh is counted apart from them.
    EXPECT_EQ(SimValue("signpad_buttons_refreshes"), 3u);
    EXPECT_EQ(SimValue("signpad_boot_refreshes"), 1u);
}

// Checks the stored texts rather than the messages: both are set first, then reset one at a time,
// so that a reset reaching the wrong text would show.
TEST_F(PadSignpadCommands, BootScreenKeepsItsTexts)
{
    EXPECT_EQ(Run("pad signpad 6 mode boot 4 serial set \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\"\n"
                  "pad signpad 6 mode boot 4 version set \"v1\""),
              "0");
    // The 40 characters were cut to 32, which keeps the 26 letters and the digits 0 to 5.
    EXPECT_EQ(SimText("signpad_boot_serial"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_EQ(SimText("signpad_boot_version"), "v1");
    EXPECT_EQ(Run("pad signpad 6 mode boot 4 serial reset"), "0");
    EXPECT_EQ(SimText("signpad_boot_serial"), "");
    // The version must outlive the serial's reset, since sub-command 18 is for the serial alone
    // and 20 for the version.
    EXPECT_EQ(SimText("signpad_boot_version"), "v1");
    EXPECT_EQ(Run("pad signpad 6 mode boot 4 version reset"), "0");
    EXPECT_EQ(SimText("signpad_boot_version"), "");
}

TEST_F(PadSignpadCommands, ModesSizesAndEvents)
{
    EXPECT_EQ(Run("pad signpad 6 mode enumerate"), "0");
    // The order is that of the pad's answer, not of the type values, since 13 comes before 11. An
    // entry's position is also the mode number the commands take: entry 2 has type 6, MT_DOC_SIGN,
    // and is addressed as "docSign 2".
    const std::pair<const char*, const char*> modes[] = {{"0", "[0x00]MT_SIGNATURE"},
                                                         {"5", "[0x05]MT_DOC_VIEW"},
                                                         {"6", "[0x06]MT_DOC_SIGN"},
                                                         {"13", "[0x0D]MT_SIGNATURE_CONFIRM"},
                                                         {"11", "[0x0B]MT_BOOT"}};
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        const std::string at = "result[" + std::to_string(i) + "].";
        EXPECT_EQ(Var(at + "Type"), modes[i].first);
        EXPECT_EQ(Var(at + "Name"), modes[i].second);
    }

    // Set and get run in one script, so the 2 in the result has gone to the pad and come back; the
    // simulator's value then confirms it from the other side.
    EXPECT_EQ(Run("pad signpad 6 mode current set 2 1 2\npad signpad 6 mode current get"), "0");
    EXPECT_EQ(Var("result"), "2");
    EXPECT_EQ(SimValue("signpad_current_mode"), 2u);

    // These values must be in place before the table below runs. 4294967295 and 65536 would not
    // survive a signed or a 16-bit reading. Sizes not set here, 800 x 1600 and 640 x 240, and
    // docSign's event 0 are what the simulator starts with.
    ASSERT_EQ(sim.qelsim_set_value(pad, "signpad_mode2_width", 1024), 0);
    ASSERT_EQ(sim.qelsim_set_value(pad, "signpad_mode2_height", 4294967295u), 0);
    ASSERT_EQ(sim.qelsim_set_value(pad, "signpad_mode1_button_event", 7), 0);
    ASSERT_EQ(sim.qelsim_set_value(pad, "signpad_mode0_button_event", 3), 0);
    ASSERT_EQ(sim.qelsim_set_value(pad, "signpad_mode3_button_event", 65536), 0);
    struct Case {
        std::string script;
        // Variable names and the text expected in them, read after the script has run; a size
        // fills two fields, an event the plain result.
        std::vector<std::pair<std::string, std::string>> want;
    };
    // clang-format off
    const Case cases[] = {
        {"pad signpad 6 mode docSign 2 scroll view size get", {{"result.Width", "1024"}, {"result.Height", "4294967295"}}},
        {"pad signpad 6 mode docView 1 scroll view size get", {{"result.Width", "800"}, {"result.Height", "1600"}}},
        {"pad signpad 6 mode signature 0 sign info size get", {{"result.Width", "640"}, {"result.Height", "240"}}},
        {"pad signpad 6 mode docView 1 button last event get", {{"result", "7"}}},
        {"pad signpad 6 mode docSign 2 button last event get", {{"result", "0"}}},
        {"pad signpad 6 mode signature 0 button last event get", {{"result", "3"}}},
        {"pad signpad 6 mode signature confirm 3 button last event get", {{"result", "65536"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.script), "0") << c.script;
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(Var(name), value) << c.script;
    }
}

// Feeds prepared mode lists to the parser. After message id and result comes a count byte, then
// four bytes per mode, low byte first, so two modes make 3 + 2 * 4 = 11 bytes.
TEST_F(PadSignpadCommands, ScriptedModeList)
{
    // Count 2 with the types 5 and 13; then one with no modes.
    AnswerWith(kSignpad, 18, {18, 1, 2, 5, 0, 0, 0, 13, 0, 0, 0});
    EXPECT_EQ(Run("pad signpad 6 mode enumerate"), "0");
    EXPECT_EQ(Var("result[0].Type"), "5");
    EXPECT_EQ(Var("result[0].Name"), "[0x05]MT_DOC_VIEW");
    EXPECT_EQ(Var("result[1].Type"), "13");
    EXPECT_EQ(Var("result[1].Name"), "[0x0D]MT_SIGNATURE_CONFIRM");
    AnswerWith(kSignpad, 18, {18, 1, 1, 0x80, 0, 0, 0});
    // An unlisted type does not fail the command. Type keeps the plain value 128, while the number
    // in Name appears sign-extended from its low byte: 0x80 becomes 0xFFFFFF80.
    EXPECT_EQ(Run("pad signpad 6 mode enumerate"), "0");
    EXPECT_EQ(Var("result[0].Type"), "128");
    EXPECT_EQ(Var("result[0].Name"), "[0xFFFFFF80]MT_UNKNOWN");
    AnswerWith(kSignpad, 18, {18, 1, 0});
    // The list is copied to $a first because "length get" puts its own answer in $result, which is
    // what the next line reads.
    EXPECT_EQ(Run("pad signpad 6 mode enumerate\n$array $a = $result\n$a length get"), "0");
    EXPECT_EQ(Var("result"), "0");
}

TEST_F(PadSignpadCommands, ResetRestartsThePadWithoutAnswer)
{
    // Moves the mode and the serial away from their starting values; otherwise the checks after
    // the reset would pass without one.
    EXPECT_EQ(Run("pad signpad 6 mode current set 4 0 0\npad signpad 6 mode boot 4 serial set \"S1\""), "0");
    // Drops the two set-up messages, so that the exact comparison below sees the reset alone.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad signpad 6 reset"), "0");
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(kSignpad, {22})});
    EXPECT_EQ(SimValue("signpad_resets"), 1u);
    EXPECT_EQ(SimValue("signpad_current_mode"), 0u);
    EXPECT_EQ(SimText("signpad_boot_serial"), "");
    // No answer is awaited: one that comes changes nothing.
    AnswerWith(kSignpad, 22, {22, 3});
    // The prepared answer carries result 3, which would raise CPR_INVALID_VALUE if the command
    // read it.
    EXPECT_EQ(Run("pad signpad 6 reset"), "0");
    // Another component id gets the message.
    sim.qelsim_log_clear(pad);
    // The id in the script only picks the receiver; the payload stays {22}. The command succeeds
    // even though component 9 does not know signpad messages, because no answer is read.
    EXPECT_EQ(Run("pad signpad 9 reset"), "0");
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(9, {22})});
}

// The simulator itself makes these refusals; no answers are prepared. Component 9 answers that it
// does not know the message, whereas component 20 gives no answer at all and so ends in the "no
// result received" text.
TEST_F(PadSignpadCommands, RefusedByThePad)
{
    // Mode 9 does not exist; mode 3 (signature confirm) has no size; the
    // boot screen takes progress up to 100; component 9 knows no such message.
    const std::pair<const char*, const char*> cases[] = {
        {"pad signpad 6 mode current set 9 0 0", "[SignPadModeCurrentSet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {"pad signpad 6 mode signature 9 sign info size get",
         "[SignPadModeSignatureSignInfoSizeGet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {"pad signpad 6 mode docView 3 scroll view size get",
         "[SignPadModeDocViewScrollViewSizGet] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {"pad signpad 6 mode boot 4 progress set 101",
         "[SignPadModeBootProgressSet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {"pad signpad 9 mode current get", "[SignPadModeCurrentGet] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {"pad signpad 20 mode enumerate", "[SignPadModeEnumerate] no result received"},
    };
    for (const auto& [script, text] : cases)
        EXPECT_EQ(Raised(script), std::make_pair(std::string("Exception"), std::string(text))) << script;
}

// Walks through the checks in the order an answer meets them: is there one, does it hold the two
// bytes for id and result, is the result 1, is it long enough for its values. {18, 3} shows the
// order: it is also shorter than the 3 bytes a mode list needs, yet the result is reported. The
// list's length is checked twice, first for the count byte and then for the modes: a count of 3
// asks for 3 + 3 * 4 = 15 bytes.
TEST_F(PadSignpadCommands, MissingFailedAndShortAnswers)
{
    // Serves the commands that share message 19; result 2 is CPR_MESSAGE_ID_UNKNOWN.
    const TBytes failed2{19, 2};
    // clang-format off
    std::vector<TFailureCase> cases = {
        {"pad signpad 6 reset soft 0", 23, std::nullopt, "[SignPadResetSoft] no result received"},
        {"pad signpad 6 reset soft 0", 23, TBytes{23, 0}, "[SignPadResetSoft] some error occured: [0x00]CPR_UNKNOWN_ERROR"},
        {"pad signpad 6 mode enumerate", 18, std::nullopt, "[SignPadModeEnumerate] no result received"},
        {"pad signpad 6 mode enumerate", 18, TBytes{18, 3}, "[SignPadModeEnumerate] some error occured: [0x03]CPR_INVALID_VALUE"},
        {"pad signpad 6 mode enumerate", 18, TBytes{18, 1}, "[SignPadModeEnumerate] not enough bytes received: 2 should be: 3"},
        // Three modes announced, two and a half sent.
        {"pad signpad 6 mode enumerate", 18, TBytes{18, 1, 3, 5, 0, 0, 0, 6, 0, 0, 0, 11, 0},
         "[SignPadModeEnumerate] not enough bytes received: 13 should be: 15"},
        {"pad signpad 6 mode current get", 20, std::nullopt, "[SignPadModeCurrentGet] no result received"},
        {"pad signpad 6 mode current get", 20, TBytes{20, 1}, "[SignPadModeCurrentGet] not enough bytes received: 2 should be: 3"},
        {"pad signpad 6 mode current get", 20, TBytes{20}, "[SignPadModeCurrentGet] not enough bytes received: 1 should be: 2"},
        {"pad signpad 6 mode current set 1 0 0", 21, std::nullopt, "[SignPadModeCurrentSet] no result received"},
        {"pad signpad 6 mode current set 1 0 0", 21, TBytes{21, 2},
         "[SignPadModeCurrentSet] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
    };
    // clang-format on
    struct Sub {
        std::string script;
        std::string name;
        // Otherwise the full length of a good answer, id and result included.
        std::size_t needed; // 0: result only
    };
    // These commands differ only in mode and sub-command, so their failure cases are generated
    // from script, tag and length. The tag is compared as part of the whole text and must match it
    // letter for letter.
    const Sub subs[] = {
        {"docSign 2 buttons refresh", "SignPadModeDocSignButtonsRefresh", 0},
        {"docSign 2 scroll view size get", "SignPadModeDocSignScrollViewSizGet", 12},
        {"docSign 2 button last event get", "SignPadModeDocSignButtonLastEventGet", 8},
        {"docView 1 buttons refresh", "SignPadModeDocViewButtonsRefresh", 0},
        {"docView 1 scroll view size get", "SignPadModeDocViewScrollViewSizGet", 12},
        {"docView 1 button last event get", "SignPadModeDocViewButtonLastEventGet", 8},
        {"signature 0 buttons refresh", "SignPadModeSignatureButtonsRefresh", 0},
        {"signature 0 sign info size get", "SignPadModeSignatureSignInfoSizeGet", 12},
        {"signature 0 button last event get", "SignPadModeSignatureButtonLastEventGet", 8},
        {"signature confirm 3 button last event get", "SignPadModeSignatureConfirmButtonLastEventGet", 8},
        {"boot 4 progress set 1", "SignPadModeBootProgressSet", 0},
        {"boot 4 serial set \"x\"", "SignPadModeBootSerialSet", 0},
        {"boot 4 serial reset", "SignPadModeBootSerialReset", 0},
        {"boot 4 version set \"x\"", "SignPadModeBootVersionSet", 0},
        {"boot 4 version reset", "SignPadModeBootVersionReset", 0},
        {"boot 4 refresh", "SignPadModeBootRefresh", 0},
    };
    for (const Sub& s : subs) {
        const std::string script = "pad signpad 6 mode " + s.script;
        cases.push_back({script, 19, std::nullopt, "[" + s.name + "] no result received"});
        cases.push_back({script, 19, failed2, "[" + s.name + "] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"});
        if (s.needed) {
            // One byte less than needed is the tightest length that must fail: 11 for a size, 7
            // for an event. The result is set to 1, as the zero it starts with would be reported
            // as CPR_UNKNOWN_ERROR before the length is looked at.
            TBytes shortAnswer(s.needed - 1, 0);
            shortAnswer[0] = 19;
            shortAnswer[1] = 1;
            cases.push_back({script, 19, shortAnswer,
                             "[" + s.name + "] not enough bytes received: " + std::to_string(s.needed - 1) +
                                 " should be: " + std::to_string(s.needed)});
        }
    }
    // Runs the written and the generated cases together, so it has to come after the loop.
    ExpectFailures(kSignpad, cases);
}

TEST_F(PadSignpadCommands, AnswersGoToTheLog)
{
    EXPECT_EQ(Run("pad signpad 6 mode current get"), "0");
    EXPECT_TRUE(LogContains("Ssp.MessageType: [0x00]SMT_SSP"));
    EXPECT_TRUE(LogContains("Ssp.SspHeader.ComponentId: 6"));
    // Counts the answer's payload: message id, result and the mode.
    EXPECT_TRUE(LogContains("Ssp.SspHeader.Length: 3"));
    // A failed answer is logged before the failure ends the script.
    TLogCapture::Clear();
    // Three bytes again, so that the same length line is expected; the log was cleared before,
    // which leaves this answer as its only source.
    AnswerWith(kSignpad, 21, {21, 3, 0xAB});
    EXPECT_EQ(Raised("pad signpad 6 mode current set 1 0 0").second,
              "[SignPadModeCurrentSet] some error occured: [0x03]CPR_INVALID_VALUE");
    EXPECT_TRUE(LogContains("Ssp.SspHeader.Length: 3"));
}

} // namespace
} // namespace e2e
