// The UHT transport test commands through the exports against the simulated
// pad: the frames it received (CRC, length, the cut at 57 data bytes) read
// back from its log, the two summaries from its counters, the send summary
// of 1000 messages, refused sends and the bounded wait for the device.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

namespace e2e {
namespace {

namespace feature = qelsim::feature;
constexpr std::uint8_t kUht = 7;

// CRC-8, polynomial 7, of a frame whose byte 0 reads as $A5.
std::uint8_t FrameCrc(TBytes frame)
{
    frame[0] = 0xA5;
    std::uint8_t crc = 0;
    for (std::uint8_t b : frame) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 7 : crc << 1);
    }
    return crc;
}

// The report of special command 7 carrying a frame of `type` and `data`.
TBytes UhtReport(std::uint8_t type, const TBytes& data)
{
    TBytes frame{0, static_cast<std::uint8_t>(data.size() + 3), type};
    frame.insert(frame.end(), data.begin(), data.end());
    frame[0] = FrameCrc(frame);
    TBytes report(65, 0);
    report[1] = feature::kSpecial;
    report[2] = kUht;
    std::copy(frame.begin(), frame.end(), report.begin() + 3);
    return report;
}

class PadUhtCommands : public PadScriptTest {
protected:
    // The library starts (and logs its banner) before the first test script.
    PadUhtCommands() { PadCommandTest::Run("padComManager pad count get"); }

    std::string RunScript(const std::string& script)
    {
        TLogCapture::Clear();
        sim.qelsim_log_clear(pad);
        return PadCommandTest::Run(script);
    }
};

TEST_F(PadUhtCommands, FramesReachThePadAsSpecialCommandSeven)
{
    EXPECT_EQ(RunScript("pad uht test reinit"), "0");
    auto out = Received(QELSIM_LOG_OUTPUT_REPORT);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, UhtReport(1, {}));
    EXPECT_EQ(out[0].data[3], FrameCrc({0xA5, 0x03, 0x01}));

    // Numbered messages from $01020304 on: the index little-endian after the header, length 7.
    EXPECT_EQ(RunScript("pad uht test message count send messages $01020304 2"), "0");
    out = Received(QELSIM_LOG_OUTPUT_REPORT);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, UhtReport(2, {0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(out[1].data, UhtReport(2, {0x05, 0x03, 0x02, 0x01}));
    EXPECT_EQ(out[0].data[4], 7);
    EXPECT_TRUE(Received(QELSIM_LOG_FEATURE).empty());

    // The statistics request goes by feature report.
    EXPECT_EQ(RunScript("pad uht test print stats"), "0");
    const auto features = Received(QELSIM_LOG_FEATURE);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].data, UhtReport(3, {}));
}

TEST_F(PadUhtCommands, SummariesShowThePadsCounters)
{
    ASSERT_EQ(RunScript("pad uht test reinit"), "0");
    // Three in sequence, then a jump: one message off, last counter 9.
    ASSERT_EQ(RunScript("pad uht test message count send messages 1 3\n"
                        "pad uht test message count send messages 9 1"),
              "0");
    // A frame with a wrong CRC and one of an unknown type, sent by hand.
    TBytes bad = UhtReport(2, {1, 0, 0, 0});
    bad[3] ^= 0xFF;
    TBytes unknown = UhtReport(9, {});
    std::string script;
    for (const TBytes* r : {&bad, &unknown}) {
        std::string hex;
        char digits[3];
        for (std::size_t i = 1; i < 65; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", (*r)[i]);
            hex += digits;
        }
        script += "pad report output 0 0 send (stream from byte string \"" + hex + "\")\n";
    }
    ASSERT_EQ(RunScript(script), "0");

    ASSERT_EQ(RunScript("pad uht test print stats"), "0");
    EXPECT_EQ(
        LinesFrom("TestUht Summary:", 5),
        (std::vector<std::string>{"TestUht Summary:", "  TestType:               3", "  MessagesProcessedCount: 6",
                                  "  TypeUnknownCount:       1", "  CrcErrorCount:          1"}));
    EXPECT_EQ(SimValue("uht_processed"), 6u);

    // The frame carrying the index counts as a message itself.
    ASSERT_EQ(RunScript("pad uht test message count print stats 10"), "0");
    EXPECT_EQ(LinesFrom("TestUhtMessageCount Summary:", 4),
              (std::vector<std::string>{"TestUhtMessageCount Summary:", "  MessagesReceived:   5",
                                        "  MessagesOffCounter: 1", "  LastCounter:        10"}));

    // reinit starts the counters anew.
    ASSERT_EQ(RunScript("pad uht test reinit\npad uht test print stats"), "0");
    EXPECT_EQ(LinesFrom("  MessagesProcessedCount:", 3),
              (std::vector<std::string>{"  MessagesProcessedCount: 1", "  TypeUnknownCount:       0",
                                        "  CrcErrorCount:          0"}));
}

TEST_F(PadUhtCommands, SendingAThousandMessagesLogsTheirSummary)
{
    ASSERT_EQ(RunScript("pad uht test reinit"), "0");
    ASSERT_EQ(RunScript("pad uht test message count send messages 0 1000"), "0");
    EXPECT_EQ(Received(QELSIM_LOG_OUTPUT_REPORT).size(), 1000u);
    EXPECT_EQ(SimValue("uht_received"), 1000u);
    EXPECT_EQ(SimValue("uht_off_counter"), 0u);
    EXPECT_EQ(SimValue("uht_last_counter"), 999u);
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[0], "[UhtTestMessageCountSendMessages] sending 1000 messages");
    EXPECT_EQ(texts[1], "[UhtTestMessageCountSendMessages] 1000 messages done");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3],
              "[UhtTestMessageCountSendMessages] summary: 58000 data + 9000 overhead => 67000 Bytes transmitted");
    EXPECT_TRUE(texts[4].starts_with("[UhtTestMessageCountSendMessages] start time:        ")) << texts[4];
    EXPECT_TRUE(texts[5].starts_with("[UhtTestMessageCountSendMessages] adding time:       ")) << texts[5];
    EXPECT_NE(texts[5].find("RBps"), std::string::npos);
    EXPECT_TRUE(texts[6].starts_with("[UhtTestMessageCountSendMessages] transmitting time: ")) << texts[6];

    // No messages: nothing sent, a summary of zero bytes.
    ASSERT_EQ(RunScript("pad uht test message count send messages 5 0"), "0");
    EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
    EXPECT_TRUE(
        TLogCapture::Logged("[UhtTestMessageCountSendMessages] summary: 0 data + 0 overhead => 0 Bytes transmitted"));
}

TEST_F(PadUhtCommands, RefusedRequestsAnswerOneWithoutSummary)
{
    // The pad refuses the feature request: the failure line, 1 and no summary.
    Answer(feature::kSpecial, 41)(sim, pad);
    EXPECT_EQ(RunScript("pad uht test print stats"), "1");
    EXPECT_TRUE(TLogCapture::Logged("DefaultPadCom.SendSpecialCommand failed: res = [41]RETVAL_INVALID_VALUE"));
    EXPECT_FALSE(LogContains("TestUht Summary:"));

    Answer(feature::kSpecial, 41)(sim, pad);
    EXPECT_EQ(RunScript("pad uht test message count print stats 3"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.SendSpecialCommand failed: res = "));
    EXPECT_FALSE(LogContains("TestUhtMessageCount Summary:"));

    // A write the library refuses ends the script with its exception.
    sim.qelsim_fail_function(pad, "WriteFile", 5, 1);
    TLogCapture::Clear();
    EXPECT_NE(k.Exec("pad uht test message count send messages 0 10"), 0u);
    EXPECT_FALSE(LogContains("summary:"));
}

TEST_F(PadUhtCommands, TheWaitForTheDeviceIsBounded)
{
    ASSERT_EQ(sim.qelsim_set_value(pad, "bytes_to_send", 670), 0);
    EXPECT_EQ(RunScript("pad uht test message count send messages 0 10"), "1");
    EXPECT_EQ(Received(QELSIM_LOG_OUTPUT_REPORT).size(), 10u);
    EXPECT_TRUE(TLogCapture::Logged(
        "[UhtTestMessageCountSendMessages] gave up waiting for the device to send its last 670 bytes"));
    EXPECT_FALSE(LogContains("summary:"));
}

} // namespace
} // namespace e2e
