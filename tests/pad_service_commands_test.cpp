// The touch-value, special and update-preparer commands through the exports
// against the simulated pad: the p140 poll between its two nested mode
// switches, on the generator's pen packets read through ReadFile and on
// injected reports, ended by a stop from another thread; the touch-value
// struct from injected records; bio data, special settings, the RAM round
// trip and the update preparers.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <chrono>
#include <thread>

namespace e2e {
namespace {

namespace feature = qelsim::feature;

class PadServiceCommands : public PadScriptTest {
protected:
    // An input report as the pad sends it: report id 0, message id 2, then
    // the record from byte 2 (record byte k at report byte k + 1).
    void Inject(std::initializer_list<std::pair<std::size_t, std::uint8_t>> record)
    {
        TBytes report(65, 0);
        report[1] = 2;
        for (auto [at, value] : record)
            report[at + 1] = value;
        ASSERT_EQ(sim.qelsim_inject_data(pad, 0, report.data(), static_cast<std::uint32_t>(report.size())), 0);
    }
    // Runs the p140 poll until another thread stops it after `ms`.
    std::string PollFor(int ms)
    {
        std::thread stopper([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            k.TerminateScriptProcessing();
        });
        k.Exec("pad p140 get touch values\n");
        stopper.join();
        return k.Variable("cmdRes").value.value_or("(none)");
    }
    std::vector<std::uint8_t> Modes()
    {
        std::vector<std::uint8_t> out;
        for (auto& e : Received(QELSIM_LOG_FEATURE))
            if (e.data[1] == feature::kSetMode) out.push_back(e.data[2]);
        return out;
    }
};

TEST_F(PadServiceCommands, TheP140PollLogsGeneratedPacketsBetweenTwoModeSwitches)
{
    // The report of the edge case first, then one with both Z values 0, then
    // the generator's packets (line k, X 1000 + k, Z 100 + k mod 100 ...).
    Inject({{1, 9}, {2, 3}, {4, 120}, {6, 40}, {10, 3}, {12, 125}, {14, 41}, {16, 17}});
    Inject({{1, 10}, {2, 77}, {10, 77}});
    qelsim_pen_config config{100, 0, 0, 0, 0, 64, 6};
    ASSERT_EQ(sim.qelsim_pen_start(pad, &config), 0);
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(PollFor(700), "0");
    sim.qelsim_pen_stop(pad);
    EXPECT_TRUE(LogContains("ln1: 0003 ln2: 0003"));
    EXPECT_TRUE(LogContains(" x1: 0120  x2: 0125"));
    EXPECT_TRUE(LogContains(" y1: 0040  y2: 0041"));
    EXPECT_TRUE(LogContains(" z1: 0000  z2: 0017"));
    EXPECT_FALSE(LogContains("0077"));
    // The generator's first packet, read through ReadFile.
    EXPECT_TRUE(LogContains("ln1: 0000 ln2: 0000"));
    EXPECT_TRUE(LogContains(" x1: 1000  x2: 3000"));
    EXPECT_TRUE(LogContains(" y1: 2000  y2: 4000"));
    EXPECT_TRUE(LogContains(" z1: 0100  z2: 0500"));
    // Signature mode before the poll, customer-logo mode after it.
    EXPECT_EQ(Modes(), (std::vector<std::uint8_t>{0, 1}));
}

TEST_F(PadServiceCommands, AFailingPollAnswersOneAndStaysInSignatureMode)
{
    // Nothing queued: the read finds no report.
    EXPECT_EQ(PollFor(2000), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.Get140TouchValues failed res = ["));
    EXPECT_EQ(Modes(), (std::vector<std::uint8_t>{0}));
}

TEST_F(PadServiceCommands, TheTouchValueStructFollowsFlagsZAndTheRleCount)
{
    // Flags 0x02, both Z 0, two RLE bytes.
    Inject({{1, 7}, {2, 1}, {4, 0x10}, {5, 1}, {18, 0x34}, {19, 0x12}, {20, 2}, {21, 0x0A}, {22, 0xFF}, {61, 0x02}});
    EXPECT_EQ(PadCommandTest::Run("pad get touch values"), "0");
    EXPECT_EQ(Var("result.PacketCounter"), "7");
    EXPECT_EQ(Var("result.BioData[0].LineNumber"), "1");
    EXPECT_EQ(Var("result.BioData[0].X"), "272");
    EXPECT_EQ(Var("result.BioData[0].Z"), "0");
    EXPECT_EQ(Var("result.BioData[1].X").substr(0, 1), "<");
    EXPECT_EQ(Var("result.Flags"), "2");
    EXPECT_EQ(Var("result.RleData[0]"), "$0A");
    EXPECT_EQ(Var("result.RleData[1]"), "$FF");
    EXPECT_EQ(Var("result.RleData[2]").substr(0, 1), "<");
    EXPECT_EQ(Var("result.RleAddress"), "4660");
    // Flags 0 and Z2 5: the second sample alone.
    Inject({{10, 4}, {12, 9}, {16, 5}});
    EXPECT_EQ(PadCommandTest::Run("pad get touch values"), "0");
    EXPECT_EQ(Var("result.BioData[0].LineNumber"), "4");
    EXPECT_EQ(Var("result.BioData[0].Z"), "5");
    EXPECT_EQ(Var("result.BioData[1].Z").substr(0, 1), "<");
    EXPECT_EQ(Var("result.RleData[0]").substr(0, 1), "<");
    // Flag bit 2 and Z1 not 0: both samples; a count of 200 is cut at 40.
    Inject({{8, 1}, {20, 200}, {21, 0xAB}, {60, 0xCD}, {61, 0x04}});
    EXPECT_EQ(PadCommandTest::Run("pad get touch values"), "0");
    EXPECT_EQ(Var("result.BioData[0].Z"), "1");
    EXPECT_EQ(Var("result.BioData[1].Z"), "0");
    EXPECT_EQ(Var("result.RleData[0]"), "$AB");
    EXPECT_EQ(Var("result.RleData[39]"), "$CD");
    EXPECT_EQ(Var("result.RleData[40]").substr(0, 1), "<");
    // Nothing to read.
    EXPECT_EQ(PadCommandTest::Run("pad get touch values"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.GetTouchValues failed res = ["));
}

TEST_F(PadServiceCommands, GeneratedPacketsReachGetTouchValuesThroughReadFile)
{
    qelsim_pen_config config{1000, 3, 5, 0, 0, 64, 4};
    ASSERT_EQ(sim.qelsim_pen_start(pad, &config), 0);
    ASSERT_EQ(sim.qelsim_pen_wait(pad, 10000), 0);
    EXPECT_EQ(PadCommandTest::Run("pad get touch values"), "0");
    EXPECT_EQ(Var("result.PacketCounter"), "5");
    EXPECT_EQ(Var("result.Flags"), "4");
    EXPECT_EQ(Var("result.BioData[0].X"), "1000");
    EXPECT_EQ(Var("result.BioData[1].X"), "3000");
    EXPECT_EQ(Var("result.BioData[1].Z"), "500");
    sim.qelsim_pen_stop(pad);
}

TEST_F(PadServiceCommands, BioDataSpecialSettingsRamAndPreparers)
{
    PadScriptTest::Run({
        {"pad get current bio data",
         "0",
         {F(250, {{2, 10}})},
         {{"result.LineNumber", "7"}, {"result.X", "70000"}, {"result.Y", "300"}, {"result.Z", "1023"}},
         {},
         [](PadSimulator& s, std::uint32_t device) {
             s.qelsim_set_value(device, "bio_line", 7);
             s.qelsim_set_value(device, "bio_x", 70000);
             s.qelsim_set_value(device, "bio_y", 300);
             s.qelsim_set_value(device, "bio_z", 1023);
         }},
        {"pad get current bio data",
         "1",
         {F(250, {{2, 10}})},
         {},
         {"DefaultPadCom.SendSpecialCommand(SCMD_GET_BIO_DATA) failed: res = [5]"},
         Answer(250, 5)},
        {"pad special force mode 3", "0", {F(250, {{2, 8}, {3, 3}})}},
        {"pad special force mode 300",
         "1",
         {F(250, {{2, 8}, {3, 44}, {4, 1}})},
         {},
         {"DefaultPadCom.SpecialForceMode failed: res = [41]"}},
        {"pad special set debug 1", "0", {F(250, {{2, 9}, {3, 1}})}},
        {"pad special set display frequency 75", "0", {F(250, {{2, 1}, {3, 75}})}},
        {"pad special set display frequency 0",
         "1",
         {F(250, {{2, 1}})},
         {},
         {"DefaultPadCom.SpecialSetDisplayFrequency failed: res = [41]"}},
        {"pad special set display pixel clock divider 6", "0", {F(250, {{2, 11}, {3, 6}})}},
        {"pad special set display pixel clock divider 0",
         "1",
         {F(250, {{2, 11}})},
         {},
         {"DefaultPadCom.SpecialSetPixelClockDivider failed: res = [41]"}},
        {"pad update preparer convert fw1.x to fw3.11", "0", {F(250, {{2, 4}, {3, 1}})}},
        {"pad update preparer compatibility value set 258", "0", {F(250, {{2, 4}, {3, 2}, {4, 2}, {5, 1}})}},
        {"pad update preparer serial check", "0", {F(250, {{2, 4}, {3, 3}})}},
        {"pad update preparer serial check",
         "1",
         {F(250, {{2, 4}, {3, 3}})},
         {},
         {"DefaultPadCom.UpdatePreparerCheckSerial failed: res = [5]"},
         Answer(250, 5)},
    });
    EXPECT_EQ(SimValue("forced_mode"), 3u);
    EXPECT_EQ(SimValue("debug_active"), 1u);
    EXPECT_EQ(SimValue("display_frequency"), 75u);
    EXPECT_EQ(SimValue("pixel_clock_divider"), 6u);
    EXPECT_EQ(SimValue("nvram_compatibility"), 258u);
    EXPECT_EQ(SimValue("preparer_1x_to_311_runs"), 1u);
    EXPECT_EQ(SimValue("preparer_nvram_runs"), 1u);
    // The scripted failure answers 5 after the pad ran the check.
    EXPECT_EQ(SimValue("preparer_check_serial_runs"), 2u);
}

TEST_F(PadServiceCommands, TheRamRoundTripsThroughAStream)
{
    // The write sends as many bytes as the stream holds, from its position.
    EXPECT_EQ(PadCommandTest::Run("pad special ram 536870928 write (stream from byte string \"0102030405\")"), "0");
    EXPECT_EQ(PadCommandTest::Run("pad special ram 536870928 read 5\n$simple $hex = (stream to byte string $result)"),
              "0");
    EXPECT_EQ(Var("hex"), "0102030405");
    EXPECT_EQ(PadCommandTest::Run("pad special ram 536870928 read 51"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.SpecialRamRead failed: res = [41]"));
    EXPECT_EQ(PadCommandTest::Run("pad special ram 16 write (stream from byte string \"01\")"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.SpecialRamWrite failed: res = [28]"));
}

} // namespace
} // namespace e2e
