// The component, communication and data-reception commands through the
// exports against the simulated pad: the payload limit and component list,
// components of the container switched on and off, the communication
// component's settings, and the packets the pad sends on its own, injected on
// an endpoint or made by its pen generator: counted in the queue and flushed,
// dumped as hex and as bio-data lines, and checked for lost packets.

#include "PadMessageTest.h"

namespace e2e {
namespace {

constexpr std::uint8_t kContainer = 14;

class PadComponentCommands : public PadMessageTest {
protected:
    // A packet of `size` bytes as the pad sends it: 2, the stamp, then zeros
    // or the given bytes.
    void Inject(std::uint8_t stamp, std::size_t size = 64,
                std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {})
    {
        TBytes packet(size, 0);
        packet[0] = 2;
        packet[1] = stamp;
        for (auto [at, value] : bytes)
            packet[at] = value;
        ASSERT_EQ(sim.qelsim_inject_data(pad, 0, packet.data(), static_cast<std::uint32_t>(packet.size())), 0);
    }
    void Stamps(std::initializer_list<std::uint8_t> stamps)
    {
        for (std::uint8_t stamp : stamps)
            Inject(stamp);
    }
    // Packets, lost packets and the lost ratio of the checker's statistics.
    std::string Stats()
    {
        if (PadCommandTest::Run("pad get data checking stats") != "0") return "not enabled";
        return Var("result.Packets") + "/" + Var("result.PacketsLost") + "/" + Var("result.PacketsLostRatio");
    }
    std::size_t LinesWith(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& line : TLogCapture::Lines())
            n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(PadComponentCommands, ComponentsAndCommunication)
{
    EXPECT_EQ(Result("pad ssp get maximum payload length"), "1021");

    ASSERT_EQ(PadCommandTest::Run("pad get component types"), "0");
    // clang-format off
    const std::pair<const char*, const char*> types[] = {
        {"9", "CT_KERNEL"}, {"1", "CT_COMMUNICATION"}, {"3", "CT_CONFIGURATION_HANDLER"},
        {"7", "CT_FILE_SYSTEM"}, {"5", "CT_DISPLAY"}, {"14", "CT_TOUCH"}, {"11", "CT_SIGNPAD"}, {"8", "CT_GUI"},
        {"16", "CT_COMMAND_CONTAINER"}, {"17", "CT_RTC"}, {"20", "CT_SECURITY"},
        {"23", "CT_TILED_GFX_ELEMENT_HANDLER"}, {"18", "CT_RAM"}, {"4", "CT_CPU"}, {"2", "CT_COMPONENT_CONTAINER"},
    };
    // clang-format on
    for (std::size_t i = 0; i < std::size(types); ++i) {
        const std::string item = "result[" + std::to_string(i) + "]";
        EXPECT_EQ(Var(item + ".Id"), types[i].first) << i;
        EXPECT_EQ(Var(item + ".Name"), types[i].second) << i;
    }
    EXPECT_TRUE(LogContains("0: [0x09]CT_KERNEL"));
    EXPECT_TRUE(LogContains("14: [0x02]CT_COMPONENT_CONTAINER"));

    struct Case {
        std::string script;
        std::string cmdRes;
        std::vector<TBytes> messages;
        std::uint32_t inactive;
        std::vector<std::string> logged = {};
    };
    // clang-format off
    const Case cases[] = {
        {"pad component container 14 component types get", "1", {}, 0,
         {"[ComponentContainerComponentTypesGet]: command not implemented! Use \"pad get component types\"."}},
        {"pad component container 14 component 5 active set 0", "0",
         {Ssp(kContainer, Cat({{17}, Le32(2), Le32(5)}))}, 1u << 5},
        {"pad component container 14 component 12 active set 0", "0",
         {Ssp(kContainer, Cat({{17}, Le32(2), Le32(12)}))}, 1u << 5 | 1u << 12},
        {"pad component container 14 component 5 active set 1", "0",
         {Ssp(kContainer, Cat({{17}, Le32(1), Le32(5)}))}, 1u << 12},
    };
    // clang-format on
    for (const Case& c : cases) {
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run(c.script), c.cmdRes) << c.script;
        EXPECT_EQ(Messages(), c.messages) << c.script;
        EXPECT_EQ(SimValue("inactive_components"), c.inactive) << c.script;
        for (const auto& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << c.script;
    }

    // Container 3 (the file system) knows no such message.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Raised("pad component container 3 component 5 active set 0"),
              std::make_pair(std::string("Exception"),
                             std::string("[ComponentContainerComponentActiveSet] some error occured: "
                                         "[0x02]CPR_MESSAGE_ID_UNKNOWN")));
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(3, {17, 2, 0, 0, 0, 5, 0, 0, 0})});
    RunRaised({
        {"pad component container 14 component 99 active set 1",
         kContainer,
         17,
         {17, 3},
         "[ComponentContainerComponentActiveSet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {"pad component container 14 component 1 active set 1",
         kContainer,
         17,
         {},
         "[ComponentContainerComponentActiveSet] no result received"},
    });

    // The communication component's output configuration and connection.
    ASSERT_EQ(PadCommandTest::Run("pad communication 1 output configuration set 1 64 1000"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad communication 1 output configuration get"), "0");
    EXPECT_EQ(Var("result.Enabled"), "True");
    EXPECT_EQ(Var("result.BurstSize"), "64");
    EXPECT_EQ(Var("result.ThroughPut"), "1000");
    TLogCapture::Clear();
    EXPECT_EQ(Result("pad communication 1 get connection type"), "0");
    EXPECT_TRUE(LogContains("connectionType = [0x00]CCT_HID"));
    sim.qelsim_log_clear(pad);
    ASSERT_EQ(PadCommandTest::Run("pad communication 1 set connection type 258"), "0");
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(1, {17, 2})});
    EXPECT_EQ(Result("pad communication 1 get connection type"), "2");
    EXPECT_TRUE(LogContains("connectionType = [0x02]CCT_VCOM_CDC_ACM"));
    // No answer from the pad: the pad object's failure line.
    Answer(1, 16, {});
    EXPECT_EQ(PadCommandTest::Run("pad communication 1 get connection type"), "1");
    EXPECT_TRUE(LogContains("p_context.DefaultPadCom.CommunicationGetCurrentConnectionType failed: res = [255]"));
}

TEST_F(PadComponentCommands, QueuedPacketsAreCountedAndFlushed)
{
    // Receiving is off: packets wait in the endpoint's queue.
    Stamps({1, 2, 3});
    EXPECT_EQ(Result("pad data packets get available 0"), "3");
    EXPECT_EQ(Result("pad data packets get available 1"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad data packets flush 0"), "0");
    EXPECT_EQ(Result("pad data packets get available 0"), "0");
    TLogCapture::Clear();
    ASSERT_EQ(PadCommandTest::Run("pad set data receiving enabled 1 1"), "0");
    EXPECT_TRUE(LogContains("seting the data receiving enabled on endPointId: 1 to True"));
}

TEST_F(PadComponentCommands, TheCheckerCountsLostPackets)
{
    TLogCapture::Clear();
    EXPECT_EQ(Stats(), "not enabled");
    EXPECT_TRUE(LogContains("data checking is not enabled"));

    ASSERT_EQ(PadCommandTest::Run("pad set data receiving enabled 0 1\npad set data checking enabled 0 1"), "0");
    EXPECT_EQ(LinesWith("seting the data receiving enabled on endPointId: 0 to True"), 2u);
    EXPECT_EQ(Stats(), "0/0/0");
    // The first packet only sets the stamp.
    Stamps({5});
    EXPECT_EQ(Stats(), "1/0/0");
    // 6 and 7 are missing: they count as arrived and lost.
    Stamps({8});
    EXPECT_EQ(Stats(), "4/2/50");
    // 255 then 0 are in sequence.
    Stamps({9, 255});
    EXPECT_EQ(Stats(), "251/247/98");

    // Enabled again: the statistics start anew.
    ASSERT_EQ(PadCommandTest::Run("pad set data checking enabled 0 1"), "0");
    Stamps({254, 255, 0, 1});
    EXPECT_EQ(Stats(), "4/0/0");
    // 254 then 1 miss two; the same stamp twice misses 255.
    ASSERT_EQ(PadCommandTest::Run("pad set data checking enabled 0 1"), "0");
    Stamps({254, 1});
    EXPECT_EQ(Stats(), "4/2/50");
    Stamps({1});
    EXPECT_EQ(Stats(), "260/257/98");
    const std::string members[] = {"Minutes", "Seconds", "Milliseconds", "PacketsPerSecond"};
    for (const auto& member : members)
        EXPECT_NE(Var("result." + member).find_first_of("0123456789"), std::string::npos);

    // The bio-data dumper replaces the checker's handler; the checker keeps
    // its counts.
    ASSERT_EQ(PadCommandTest::Run("pad set biodata dumper enabled 0 1"), "0");
    Stamps({2, 3});
    EXPECT_EQ(Stats(), "260/257/98");

    // Switched off: no statistics.
    ASSERT_EQ(PadCommandTest::Run("pad set data checking enabled 0 0"), "0");
    EXPECT_EQ(Stats(), "not enabled");
}

TEST_F(PadComponentCommands, CheckersOnTwoEndpoints)
{
    // A checker on each endpoint; switching one off leaves the other's
    // handler counting, with a checker of its own.
    ASSERT_EQ(PadCommandTest::Run("pad set data receiving enabled 0 1\npad set data receiving enabled 1 1\n"
                                  "pad set data checking enabled 0 1\npad set data checking enabled 1 1"),
              "0");
    ASSERT_EQ(PadCommandTest::Run("pad set data checking enabled 0 0"), "0");
    Stamps({1, 2});
    for (std::uint8_t stamp : {7, 9}) {
        TBytes packet(64, 0);
        packet[1] = stamp;
        ASSERT_EQ(sim.qelsim_inject_data(pad, 1, packet.data(), 64), 0);
    }
    EXPECT_EQ(Stats(), "not enabled");
    // The pen generator on endpoint 0 with a gap of 3 after every 10 packets,
    // counted by a new checker there.
    ASSERT_EQ(PadCommandTest::Run("pad set data checking enabled 0 1"), "0");
    qelsim_pen_config config{1000, 30, 250, 10, 3, 64, 6};
    ASSERT_EQ(sim.qelsim_pen_start(pad, &config), 0);
    ASSERT_EQ(sim.qelsim_pen_wait(pad, 10000), 0);
    EXPECT_EQ(Stats(), "36/6/16");
}

TEST_F(PadComponentCommands, DumpLines)
{
    ASSERT_EQ(PadCommandTest::Run("pad set data receiving enabled 0 1\npad set biodata dumper enabled 0 1"), "0");
    TLogCapture::Clear();
    // Both samples: line, X, Y, Z little-endian at 2 and 10.
    Inject(7, 62,
           {{2, 3},
            {4, 0xE8},
            {5, 0x03},
            {6, 0xD0},
            {7, 0x07},
            {8, 100},
            {10, 12},
            {12, 0xB8},
            {13, 0x0B},
            {14, 0xA0},
            {15, 0x0F},
            {16, 0xF4},
            {17, 0x01},
            {61, 6}});
    Inject(8, 62, {{61, 0}});
    Inject(9, 64, {{2, 1}, {61, 4}, {10, 2}});
    Inject(10, 61);
    EXPECT_TRUE(LogContains(
        "Packet[007]: Data[1]: ln:   3 | X: 1000 | Y: 2000 | Z:  100 Data[2]: ln:  12 | X: 3000 | Y: 4000 | Z:  500"));
    EXPECT_TRUE(LogContains("Packet[008]: Data[1]: -                                     Data[2]: -"));
    EXPECT_TRUE(LogContains(
        "Packet[009]: Data[1]: -                                     Data[2]: ln:   2 | X:    0 | Y:    0 | Z:    0"));
    EXPECT_TRUE(LogContains("not enough bytes received: 61 expected: 62"));

    // The generator's packets on the library's thread.
    TLogCapture::Clear();
    qelsim_pen_config config{1000, 3, 40, 0, 0, 62, 2};
    ASSERT_EQ(sim.qelsim_pen_start(pad, &config), 0);
    ASSERT_EQ(sim.qelsim_pen_wait(pad, 10000), 0);
    EXPECT_TRUE(LogContains("Packet[040]: Data[1]: ln:   0 | X: 1000 | Y: 2000 | Z:  100 Data[2]: -"));
    EXPECT_TRUE(LogContains("Packet[042]: Data[1]: ln:   2 | X: 1002 | Y: 2002 | Z:  102 Data[2]: -"));

    // The hex dumper replaces it.
    TLogCapture::Clear();
    ASSERT_EQ(PadCommandTest::Run("pad set data received handler 0 1"), "0");
    EXPECT_TRUE(LogContains("seting the data dumping on endPointId: 0 to True"));
    Inject(0x41, 3, {{2, 0x42}});
    EXPECT_TRUE(LogContains("got data from: endPoint: 0 reportId: 0"));
    EXPECT_TRUE(LogContains("02 41 42"));
    EXPECT_EQ(LinesWith("Packet["), 0u);

    // Removed: nothing more is logged.
    ASSERT_EQ(PadCommandTest::Run("pad set data received handler 0 0"), "0");
    TLogCapture::Clear();
    Inject(1);
    EXPECT_EQ(LinesWith("got data from"), 0u);
    ASSERT_EQ(PadCommandTest::Run("pad set biodata dumper enabled 0 1\npad set biodata dumper enabled 0 0"), "0");
    Inject(2, 62);
    EXPECT_EQ(LinesWith("Packet["), 0u);
}

} // namespace
} // namespace e2e
