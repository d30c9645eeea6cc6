// The raw protocol and report commands of the pad command set through the
// exports, against the pad simulator: what the pad received is read back
// from the simulator's log, what it answered from the script's result.

#include "PadCommandTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Texts of 7-bit characters reach the pad as those bytes.
const std::string kLong =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+0123456789abcdefghijklmnopqrstuvwxyz";

class PadCommands : public PadCommandTest {};

TEST_F(PadCommands, FeatureReportsReachThePadAndItsAnswerComesBack)
{
    // Command 39 ("'") asks for the state block.
    EXPECT_EQ(Run("pad report feature 0 0 set \"'\""), "0");
    auto features = Received(QELSIM_LOG_FEATURE);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].endpoint, 0u);
    EXPECT_EQ(features[0].data, Report("'"));
    EXPECT_TRUE(LogContains("[0000] 00 27 00 00 00 00 00 00  00 00 00 00 00 00 00 00 .'...... ........"));

    TLogCapture::Clear();
    const std::string answer = Result("pad report feature 0 0 get");
    ASSERT_EQ(answer.size(), 65u);
    EXPECT_EQ(answer.substr(0, 3), std::string("\0\x27\0", 3)); // echo 39, result 0
    EXPECT_TRUE(LogContains("[0000] 00 27 00"));
    EXPECT_TRUE(LogContains("[0040] 00"));

    // A command the firmware does not know: result 42 at byte 2. A long
    // stream gives its first 64 bytes.
    EXPECT_EQ(Run("pad report feature 0 1 set \"" + kLong + "\""), "0");
    features = Received(QELSIM_LOG_FEATURE);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[1].endpoint, 1u);
    EXPECT_EQ(features[1].data, Report(kLong.substr(0, 64)));
    EXPECT_EQ(Result("pad report feature 0 1 get").substr(0, 3), std::string("\0"
                                                                             "0\x2A",
                                                                             3));
}

TEST_F(PadCommands, OutputReportsCarryTheStreamsBytes)
{
    const struct {
        std::string script;
        std::uint32_t endpoint;
        TBytes want;
    } cases[] = {
        {"pad report output 0 1 send \"XYZ\"", 1, Report("XYZ")},
        {"pad report output 0 0 send \"" + kLong + "\"", 0, Report(kLong.substr(0, 64))},
        {"pad report output 0 0 send \"\"", 0, Report("")},
    };
    for (const auto& c : cases) {
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run(c.script), "0") << c.script;
        auto reports = Received(QELSIM_LOG_OUTPUT_REPORT);
        ASSERT_EQ(reports.size(), 1u) << c.script;
        EXPECT_EQ(reports[0].endpoint, c.endpoint) << c.script;
        EXPECT_EQ(reports[0].data, c.want) << c.script;
        EXPECT_TRUE(LogContains("[0040] " + std::string(c.want[64] ? "2B" : "00")))
            << c.script; // the dump of all 65 bytes
    }
    // A stream variable hands its bytes just as a text does.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("$stream $s = \"abc\"\npad report output 0 0 send $s"), "0");
    auto reports = Received(QELSIM_LOG_OUTPUT_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, Report("abc"));
}

TEST_F(PadCommands, InputReportsComeBackWhole)
{
    TBytes sent(65);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(0x20 + i);
    ASSERT_EQ(sim.qelsim_inject_data(pad, 1, sent.data(), 65), 0);
    EXPECT_EQ(Result("pad report input 0 1 recv"), Text(sent));
    EXPECT_TRUE(LogContains("[0000] 20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  !\"#$%&' ()*+,-./"));

    // Nothing queued: the read moves no byte.
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad report input 0 1 recv"), "1");
    EXPECT_TRUE(TLogCapture::Logged("65 bytes expected: got only 0 Bytes"));
}

TEST_F(PadCommands, ProtocolMessagesBothWays)
{
    // Message 0x41 ("A") to the communication component (1): the component
    // does not know it and says so.
    EXPECT_EQ(Run("pad ssp send 1 \"A\""), "0");
    auto messages = Received(QELSIM_LOG_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data, (TBytes{0x01, 0x00, 0x00, 0x41}));
    EXPECT_EQ(Result("pad ssp receive 1000"), std::string("\x01\x01\0\x41\x02", 5));

    // Two payload bytes to component 5, which does not know message 0x42.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad ssp send 5 \"BC\""), "0");
    messages = Received(QELSIM_LOG_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data, (TBytes{0x05, 0x01, 0x00, 0x42, 0x43}));
    EXPECT_EQ(Result("pad ssp receive 1000"), std::string("\x05\x01\0\x42\x02", 5));

    // A message the pad sends of its own accord.
    const TBytes own{0x07, 0x02, 0x00, 0x10, 0x01, 0x7F};
    ASSERT_EQ(sim.qelsim_queue_message(pad, 0, own.data(), static_cast<std::uint32_t>(own.size())), 0);
    EXPECT_EQ(Result("pad ssp receive 1000"), Text(own));

    // Nothing comes: a logged failure, and "result" keeps the last message.
    EXPECT_EQ(Run("pad ssp receive 20"), "1");
    EXPECT_TRUE(LogContains("[SspReceive] no message received within 20 ms"));
    EXPECT_EQ(k.Variable("result").value, Text(own));
}

TEST_F(PadCommands, FailuresOfTheRawCommands)
{
    // The pad never takes the report.
    qelsim_feature_script refuse{-1, 0, 1, 0, 0, 0, 0, -1, 1};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &refuse), 0);
    EXPECT_EQ(Run("pad report feature 0 0 set \"'\""), "1");
    EXPECT_TRUE(TLogCapture::Logged("SetFeature returned False!"));
    EXPECT_TRUE(Received(QELSIM_LOG_FEATURE).empty());

    // A failed read is not retried at first; with two retries it comes through.
    qelsim_feature_script twoFailedReads{-1, 0, 0, 2, 0, 0, 0, -1, 2};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &twoFailedReads), 0);
    EXPECT_EQ(Run("pad report feature 0 0 set \"'\""), "0");
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad report feature 0 0 get"), "1");
    EXPECT_TRUE(TLogCapture::Logged("GetFeature returned False!"));
    EXPECT_EQ(Run("pad report feature 0 get retry count set 2"), "0");
    EXPECT_EQ(Run("pad report feature 0 0 set \"'\""), "0");
    EXPECT_EQ(Result("pad report feature 0 0 get").substr(0, 3), std::string("\0\x27\0", 3));

    // No pad at the index.
    for (const char* script : {"pad report feature 3 0 get", "pad get vendor id 3", "pad endpoint count 1 get",
                               "pad report input 2 recv retry count get"}) {
        const std::uint32_t handle = k.Exec(script);
        ASSERT_GT(handle, 1u) << script;
        const TExceptionInfo e = k.Exception(handle);
        EXPECT_EQ(e.name, "ESignPadNotFoundException") << script;
        EXPECT_NE(e.message.find("No signpad with index: "), std::string::npos) << script;
    }

    // A message needs at least one payload byte.
    const std::uint32_t handle = k.Exec("pad ssp send 1 \"\"");
    ASSERT_GT(handle, 1u);
    EXPECT_EQ(k.Exception(handle).message, "Minimum message size = 1 requested: 0");
    EXPECT_TRUE(Received(QELSIM_LOG_MESSAGE).empty());
}

// Retries of a read that the pad never answers, with the count and the
// delay a script may set (billions): a stop request ends them, the command
// fails and the script stops.
TEST_F(PadCommands, AStopEndsTheRetriesOfARead)
{
    qelsim_feature_script neverRead{-1, 0, 0, 4000000000u, 0, 0, 0, -1, 0};
    for (const char* delay : {"4294967295", "0"}) {
        SCOPED_TRACE(delay);
        ASSERT_EQ(sim.qelsim_script_feature(pad, &neverRead), 0);
        ASSERT_EQ(Run("pad report feature 0 get retry count set 4294967295"), "0");
        ASSERT_EQ(Run(std::string("pad report feature 0 get retry delay set ") + delay), "0");
        ASSERT_EQ(Run("pad report feature 0 0 set \"'\""), "0");
        auto read =
            std::async(std::launch::async, [&] { return Run("pad report feature 0 0 get; $simple $after = 1"); });
        // Ask until the read ends: a request that comes before the read began
        // is not the read's.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < bound)
            k.TerminateScriptProcessing();
        ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(read.get(), "1");
        EXPECT_FALSE(k.Variable("after").value.has_value());
        sim.qelsim_clear_scripts(pad);
    }
}

TEST_F(PadCommands, RetrySettingsAndIdentity)
{
    const struct {
        std::string set;
        std::string get;
    } settings[] = {
        {"pad report feature 0 get retry count set 7", "pad report feature 0 get retry count get"},
        {"pad report feature 0 get retry delay set 12", "pad report feature 0 get retry delay get"},
        {"pad report input 0 recv retry count set 3", "pad report input 0 recv retry count get"},
        {"pad report input 0 recv retry delay set 40", "pad report input 0 recv retry delay get"},
    };
    for (const auto& s : settings)
        EXPECT_EQ(Result(s.get), "0") << s.get;
    const char* values[] = {"7", "12", "3", "40"};
    for (std::size_t i = 0; i < std::size(settings); ++i) {
        EXPECT_EQ(Run(settings[i].set), "0") << settings[i].set;
        EXPECT_EQ(Result(settings[i].get), values[i]) << settings[i].get;
    }
    // Each setting is its own: the first still holds after the others.
    EXPECT_EQ(Result("pad report feature 0 get retry count get"), "7");

    EXPECT_EQ(Result("pad endpoint count 0 get"), "2");
    EXPECT_EQ(Result("pad get product id 0 1"), "8194");
    EXPECT_EQ(Result("pad get product name 0 0"), "signpad simulator");
    EXPECT_EQ(Result("pad get vendor id 0"), "11162");
    EXPECT_EQ(Result("pad get vendor name 0"), "QEL Simulated Devices");
}

} // namespace
} // namespace e2e
