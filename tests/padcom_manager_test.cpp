// The pad-manager commands through the exports, against the pad simulator:
// listing, counting, refreshing, and pads unplugged and plugged in while
// scripts run.

#include "KestrunLibrary.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace e2e {
namespace {

// The simulator's control functions from the very library file that
// libkestrun.so loads beside itself, so both reach one simulator.
using Simulator = qelsim::test::ControlLibrary;

std::string Serial(std::uint32_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "SIM%05u", handle);
    return text;
}

class PadManagerCommands : public ::testing::Test {
protected:
    PadManagerCommands() : k(TKestrunLibrary::Get())
    {
        TLogCapture::Clear();
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        sim.qelsim_reset(2);
    }
    ~PadManagerCommands() override
    {
        k.Deinitialize();
        k.RegisterLoggingCallBackProcedure(nullptr);
        sim.qelsim_reset(1);
    }
    std::string Result(const std::string& script)
    {
        EXPECT_EQ(k.Exec(script), 0u) << script;
        return k.Variable("result").value.value_or("(none)");
    }

    TKestrunLibrary& k;
    Simulator sim;
};

TEST_F(PadManagerCommands, ListAndCountTheSimulatedPads)
{
    EXPECT_EQ(Result("padComManager pad count get"), "2");
    EXPECT_EQ(Result("padComManager some pads available"), "-1");
    ASSERT_EQ(k.Exec("padComManager list"), 0u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(TLogCapture::Logged("[" + std::to_string(i) + "]SN: " + Serial(sim.qelsim_pad_handle(i))));
    }
    EXPECT_TRUE(TLogCapture::Logged("  [0] QEL Simulated Devices[02B9A] signpad simulator[02002] repLen: 65"));
    EXPECT_TRUE(TLogCapture::Logged("  [1] QEL Simulated Devices[02B9A] signpad simulator[02002] repLen: 65"));
    EXPECT_EQ(Result("padComManager is single instance"), "-1");

    sim.qelsim_reset(0);
    EXPECT_EQ(Result("padComManager pad count get"), "0");
    EXPECT_EQ(Result("padComManager some pads available"), "0");
    TLogCapture::Clear();
    ASSERT_EQ(k.Exec("padComManager list"), 0u);
    for (const auto& line : TLogCapture::Lines())
        EXPECT_EQ(line.find("SN: "), std::string::npos) << line;

    // Statistics of the default pad fail without a pad.
    std::uint32_t handle = k.Exec("padComManager log statistics");
    ASSERT_GT(handle, 1u);
    TExceptionInfo e = k.Exception(handle);
    EXPECT_EQ(e.name, "ESignPadNotFoundException");
    EXPECT_EQ(e.message, "No signpad with index: 0 found. Length sign pads: 0");
}

TEST_F(PadManagerCommands, StatisticsUpdateAndReset)
{
    ASSERT_EQ(k.Exec("padComManager log statistics"), 0u);
    EXPECT_TRUE(TLogCapture::Logged("[qelPadCom] device " + std::to_string(sim.qelsim_pad_handle(0)) +
                                    ": bytes sent: 0, bytes received: 0"));
    std::uint32_t third = sim.qelsim_add_pad(nullptr);
    EXPECT_EQ(Result("padComManager pad count get"), "3");
    ASSERT_EQ(k.Exec("padComManager update"), 0u);
    EXPECT_EQ(Result("padComManager pad count get"), "3");
    sim.qelsim_remove_pad(sim.qelsim_pad_handle(0));
    TLogCapture::Clear();
    ASSERT_EQ(k.Exec("padComManager reset \"maybe\""), 0u); // no Boolean: logging stays on
    EXPECT_TRUE(TLogCapture::Logged("start: p_device = " + std::to_string(third)));
    EXPECT_EQ(Result("padComManager pad count get"), "2");
    TLogCapture::Clear();
    ASSERT_EQ(k.Exec("padComManager list"), 0u);
    EXPECT_TRUE(TLogCapture::Logged("[1]SN: " + Serial(third)));
    ASSERT_EQ(k.Exec("padComManager set logging enabled False"), 0u);
    EXPECT_GT(k.Exec("padComManager set logging enabled \"maybe\""), 1u); // no Boolean: raises
    ASSERT_EQ(k.Exec("padComManager set logging enabled -1"), 0u);
}

TEST_F(PadManagerCommands, PadsComeAndGoWhileScriptsRun)
{
    std::atomic<bool> stop{false};
    std::atomic<int> scripts{0};
    std::vector<std::string> unexpected;
    std::thread runner([&] {
        while (!stop) {
            std::uint32_t handle =
                k.Exec("padComManager list; padComManager pad count get; padComManager log statistics");
            ++scripts;
            if (handle == 0) continue;
            // A pad that went away in the middle of a command fails it cleanly:
            // no pad at the index, the library's "device not found", or the
            // statistics call's failure, which the library reports without
            // details.
            TExceptionInfo e = k.Exception(handle);
            bool statistics = e.type == "ForeignException" && e.name == "Exception" && e.message.empty();
            if (e.name != "ESignPadNotFoundException" && e.name != "QELPCEC_DEVICE_NOT_FOUND[3]" && !statistics)
                unexpected.push_back(e.type + " " + e.name + ": " + e.message);
        }
    });
    for (int i = 0; i < 40; ++i) {
        sim.qelsim_remove_pad(sim.qelsim_pad_handle(0));
        ASSERT_NE(sim.qelsim_add_pad(nullptr), 0u);
        if (i % 2 == 0) std::this_thread::yield();
    }
    while (scripts < 5)
        std::this_thread::yield();
    stop = true;
    runner.join();
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_EQ(Result("padComManager pad count get"), std::to_string(sim.qelsim_pad_count()));
}

} // namespace
} // namespace e2e
