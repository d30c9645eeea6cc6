// The touch component commands through the exports against the simulated
// pad: every request's bytes and the values of its answer, the checks of the
// answer in their order with their tags (scripted answers: missing, short,
// wrong ids, error results), and the touch performance monitor started and
// stopped.

#include "PadMessageTest.h"

namespace e2e {
namespace {

// Checks the commands of one pad component from both ends: the exact payload a script sends, and
// the value or error text the script gets back. Ssp wraps an expected payload for its component
// id, and Messages lists what the pad received since the log was last cleared, so a clear has to
// come before the command under test. Good answers and refusals come from the simulated component
// itself, while RunRaised supplies prepared answers to reach the checks it would not trigger. One
// test also follows a simulated touch until it arrives as pen packets.
constexpr std::uint8_t kTouch = 5;

class PadTouchComponentCommands : public PadMessageTest {};

// Runs a table of good requests, then looks at the state they left in the simulator. That state
// depends on the table's order: "enabled set 0" comes last, for instance.
TEST_F(PadTouchComponentCommands, RequestsAndValues)
{
    struct Case {
        std::string script;
        TBytes payload;
        std::string result; // "-": none
    };
    // The payload of "send 300 1 100 200 50". The script gives duration, type, x, y and z, but the
    // message carries the type in byte 10, then x, y, z and last the duration, two bytes each with
    // the low byte first: 300 is 0x012C and goes out as 2C 01.
    TBytes simulator = {0x11, 0x02, 0x02, 0x01, 0x10, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x64, 0x00,
                        0xC8, 0x00, 0x32, 0x00, 0x2C, 0x01, 0,    0,    0,    0,    0,    0,    0};
    const Case cases[] = {
        {"pad touch 5 driver count get", {16}, "3"},
        {"pad touch 5 driver 1 select", {18, 1}, "-"},
        {"pad touch 5 driver available count get", {19}, "4"},
        {"pad touch 5 driver available 2 identifier get", {20, 2}, std::to_string(0x03020030)},
        {"pad touch 5 driver 0 identifier get", {17, 0, 0}, std::to_string(0x01010010)},
        {"pad touch 5 driver 1 filter count get", {17, 1, 1}, "3"},
        {"pad touch 5 driver 1 filter 2 type get", {17, 1, 2, 2, 0}, "6"},
        // Ids go as their low byte.
        {"pad touch 5 driver 258 filter 1 type get", {17, 2, 2, 1, 0}, "6"},
        {"pad touch 5 driver 2 filter 1 simulator command send 300 1 100 200 50", simulator, "-"},
        {"pad touch 5 enabled set 0", {21, 0}, "-"},
    };
    for (const Case& c : cases) {
        sim.qelsim_log_clear(pad);
        // Plants a marker, so that a command without a value is seen to leave $result alone and no
        // value is left over from the case before.
        k.Exec("$simple $result = \"-\"");
        EXPECT_EQ(PadCommandTest::Run(c.script), "0") << c.script;
        // Comparing the whole list also proves that exactly one message was sent.
        EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(kTouch, c.payload)}) << c.script;
        EXPECT_EQ(Var("result"), c.result) << c.script;
    }
    EXPECT_EQ(SimValue("touch_selected_driver"), 1u);
    EXPECT_EQ(SimValue("touch_enabled"), 0u);
    EXPECT_EQ(SimValue("touch_simulator_commands"), 1u);
    EXPECT_EQ(SimValue("touch_simulator_type"), 1u);
    EXPECT_EQ(SimValue("touch_simulator_x"), 100u);
    EXPECT_EQ(SimValue("touch_simulator_y"), 200u);
    EXPECT_EQ(SimValue("touch_simulator_z"), 50u);
    EXPECT_EQ(SimValue("touch_simulator_duration"), 300u);
    // Switches back on, which shows the value following the command in both directions.
    ASSERT_EQ(PadCommandTest::Run("pad touch 5 enabled set 1"), "0");
    EXPECT_EQ(SimValue("touch_enabled"), 1u);

    // Negative positions go as their low 16 bits.
    sim.qelsim_log_clear(pad);
    // The duration is cut the same way as the positions: 65537 is 0x10001 and arrives as 1.
    ASSERT_EQ(PadCommandTest::Run("pad touch 5 driver 2 filter 1 simulator command send 65537 2 -1 -2 0"), "0");
    // Starts from the earlier payload and changes only the type and the four 16-bit values, in
    // bytes 10 to 18; the bytes around them must stay the same.
    TBytes negative = simulator;
    negative[10] = 2;
    negative[11] = 0xFF, negative[12] = 0xFF, negative[13] = 0xFE, negative[14] = 0xFF;
    negative[15] = 0, negative[16] = 0, negative[17] = 1, negative[18] = 0;
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(kTouch, negative)});

    // The monitor commands only start and stop the pad's monitor.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(PadCommandTest::Run("pad touch performance monitor start"), "0");
    EXPECT_EQ(PadCommandTest::Run("pad touch performance monitor stop"), "0");
    // A second stop, with the monitor already stopped, must succeed as well.
    EXPECT_EQ(PadCommandTest::Run("pad touch performance monitor stop"), "0");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PadTouchComponentCommands, TheSimulatorFilterPlaysATouchAsPenPackets)
{
    // One packet for every 10 ms of the touch, checked and printed as they
    // come on endpoint 0.
    ASSERT_EQ(PadCommandTest::Run("pad set data receiving enabled 0 1\npad set data checking enabled 0 1\n"
                                  "pad touch 5 driver 2 filter 1 simulator command send 120 1 10 20 30"),
              "0");
    // The touch is still being played when the send command returns, so the statistics are only
    // complete after this wait.
    ASSERT_EQ(sim.qelsim_pen_wait(pad, 10000), 0);
    ASSERT_EQ(PadCommandTest::Run("pad get data checking stats"), "0");
    // 120 ms at one packet for 10 ms makes 12.
    EXPECT_EQ(Var("result.Packets"), "12");
    EXPECT_EQ(Var("result.PacketsLost"), "0");
    // Leaves only the second touch to be searched. It lasts 10 ms and so gives a single packet,
    // numbered 000.
    TLogCapture::Clear();
    ASSERT_EQ(PadCommandTest::Run("pad set biodata dumper enabled 0 1\n"
                                  "pad touch 5 driver 2 filter 1 simulator command send 10 1 10 20 30"),
              "0");
    ASSERT_EQ(sim.qelsim_pen_wait(pad, 10000), 0);
    // The positions are those of the packet generator, not the 10, 20 and 30 of the command, which
    // sets only how long packets are sent.
    EXPECT_TRUE(LogContains("Packet[000]: Data[1]: ln:   0 | X: 1000 | Y: 2000 | Z:  100 "
                            "Data[2]: ln:   0 | X: 3000 | Y: 4000 | Z:  500"));
}

// An entry holds the script, the component, the message id to answer, the answer's bytes and the
// text expected; empty bytes mean no answer. Most answers break one rule only, so the text names
// the check that caught it. Some break several to fix the order: {17, 2, 0, 1} has a bad result, a
// wrong driver message id and 4 bytes instead of 8, and must report the result.
TEST_F(PadTouchComponentCommands, AnswersAreCheckedInOrder)
{
    // Both scripts are used for several answers below, so they are kept in one place.
    const std::string count = "pad touch 5 driver count get";
    const std::string type = "pad touch 5 driver 0 filter 1 type get";
    RunRaised({
        {count, kTouch, 16, {}, "TouchDriverCountGet: no result received"},
        {count, kTouch, 16, {17, 1, 3, 0, 0, 0}, "TouchDriverCountGet: unknown message id received: 17"},
        {count, kTouch, 16, {16, 3}, "TouchDriverCountGet: error: [0x03]CPR_INVALID_VALUE"},
        {count, kTouch, 16, {16, 1, 3}, "TouchDriverCountGet: not enough bytes received: 3 should be: 6"},
        {"pad touch 5 driver available count get",
         kTouch,
         19,
         {19, 0},
         "TouchDriverCountGet: error: [0x00]CPR_UNKNOWN_ERROR"},
        // Driver select expects the id it sent back.
        {"pad touch 5 driver 0 select", kTouch, 18, {16, 1}, "TouchDriverSelect: unknown message id received: 16"},
        {"pad touch 5 driver available 0 identifier get",
         kTouch,
         20,
         {},
         "TouchDriverAvailableIdentifierGet: no result received"},
        {"pad touch 5 driver 0 identifier get",
         kTouch,
         17,
         {18, 1, 0, 0, 1, 0, 0, 0},
         "TouchDriverIdentifierGet: unknown touch message id received: 18"},
        {"pad touch 5 driver 0 identifier get",
         kTouch,
         17,
         {17, 1, 0, 1, 1, 0, 0, 0},
         "TouchDriverIdentifierGet: unknown driver message id received: 1"},
        // The result is judged before the driver message id.
        {"pad touch 5 driver 0 identifier get",
         kTouch,
         17,
         {17, 2, 0, 1},
         "TouchDriverIdentifierGet: error: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {"pad touch 5 driver 0 identifier get",
         kTouch,
         17,
         {17, 1, 0, 0, 1},
         "TouchDriverIdentifierGet: not enough bytes received: 5 should be: 8"},
        {"pad touch 5 driver 0 filter count get",
         kTouch,
         17,
         {17, 1, 0, 1},
         "TouchDriverFilterCountGet: not enough bytes received: 4 should be: 5"},
        {"pad touch 5 driver 0 filter count get",
         kTouch,
         17,
         {17, 1, 0, 0, 3},
         "TouchDriverFilterCountGet: unknown driver message id received: 0"},
        // The filter type's no-answer text carries the identifier's tag.
        {type, kTouch, 17, {}, "TouchDriverIdentifierGet: no result received"},
        {type, kTouch, 17, {18, 1, 0, 2, 1, 0, 3}, "TouchDriverFilterTypeGet: unknown touch message id received: 18"},
        {type, kTouch, 17, {17, 1, 0, 1, 1, 0, 3}, "TouchDriverFilterTypeGet: unknown driver message id received: 1"},
        {type, kTouch, 17, {17, 1, 0, 2, 1, 3, 3}, "TouchDriverFilterTypeGet: unknown filter message id received: 3"},
        {type, kTouch, 17, {17, 1, 0, 2, 1, 0}, "TouchDriverFilterTypeGet: not enough bytes received: 6 should be: 7"},
        {"pad touch 5 driver 2 filter 1 simulator command send 1 1 1 1 1",
         kTouch,
         17,
         {17, 1, 2, 2, 1, 0},
         "TouchDriverFilterSimulatorCommandSend: unknown filter message id received: 0"},
        {"pad touch 5 enabled set 1", kTouch, 21, {16, 1}, "TouchEnabledSet: unknown touch message id received: 16"},
        {"pad touch 5 enabled set 1", kTouch, 21, {21}, "TouchEnabledSet: not enough bytes received: 1 should be: 2"},
    });
    // What the simulated component refuses.
    const std::pair<std::string, std::string> refused[] = {
        {"pad touch 5 driver 7 select", "TouchDriverSelect: error: [0x03]CPR_INVALID_VALUE"},
        {"pad touch 5 driver 9 identifier get", "TouchDriverIdentifierGet: error: [0x03]CPR_INVALID_VALUE"},
        {"pad touch 5 driver 0 filter 0 simulator command send 1 1 1 1 1",
         "TouchDriverFilterSimulatorCommandSend: error: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {"pad touch 9 driver count get", "TouchDriverCountGet: error: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
    };
    // No answers are prepared here, so these texts depend on what the simulator offers: driver 7
    // lies beyond the 4 available ones, and driver 9 beyond the 3 in use.
    for (const auto& [script, message] : refused)
        EXPECT_EQ(Raised(script), std::make_pair(std::string("Exception"), message)) << script;
    // A component id the message cannot carry fails before anything is sent.
    sim.qelsim_log_clear(pad);
    // Accepts an exception of any type, because only the failure and the silence on the wire
    // matter here.
    EXPECT_NE(Raised("pad touch 128 driver count get").first, "(none)");
    EXPECT_TRUE(Messages().empty());
}

} // namespace
} // namespace e2e
