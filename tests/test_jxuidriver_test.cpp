// "test jxUiDriver" and "test jxUiDriver2" through the exports against the
// dialog-driver stand-in, whose "event" variable is given scripted values,
// and the pad simulator, whose model shows the mode and drawing switch.

#include "ScriptTable.h"

#include "../platform/jxuicommon/jxuisim.h"
#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The log numbers the states by their place in this list, counting from 1, and not by the type
// attribute: IdleState is 1, Running is 3, Finished is 7. Moving a state therefore changes the
// texts the tests expect. The "event" variable of Running starts as "none".
const char* const kConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<driver name="selftest">
  <dialog name="RootDialog">
    <state name="IdleState" type="0"/>
    <state name="Prepared" type="1"/>
    <state name="Running" type="3"><variable name="event" value="none"/></state>
    <state name="AfterRunning" type="2"><variable name="dialog1Foreground" value=""/></state>
    <state name="Dialog1" type="2"/>
    <state name="Dialog2" type="2"/>
    <state name="Finished" type="4"/>
  </dialog>
</driver>
)";

// The stand-in's controls from the library file that libkestrun.so loads.
class DriverStandIn {
public:
    // Opening a library file that is already loaded gives the same instance, so the controls set
    // here act on the driver that the commands use. A failed load throws, and then the destructor
    // does not run.
    DriverStandIn() : m_handle(dlopen(KESTRUN_LIB_DIR "/libjxUiDriver.so", RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) throw std::runtime_error(dlerror());
        control = reinterpret_cast<decltype(&jxuisim_control)>(dlsym(m_handle, "jxuisim_control"));
        // Starts from a clean state, whatever an earlier test has scripted.
        control("reset", "");
    }
    // The reset has to come before dlclose, because control points into the library and may be
    // invalid once it is unloaded.
    ~DriverStandIn()
    {
        control("reset", "");
        dlclose(m_handle);
    }
    // Takes its type from the header's declaration, so a changed signature shows up when the tests
    // are compiled.
    decltype(&jxuisim_control) control = nullptr;

private:
    void* m_handle;
};

// Each test runs in a folder of its own holding driver/config.xml and
// driver/fg.png, with the default pad in mode 3.
class JxUiDriverTests : public ScriptTest {
protected:
    JxUiDriverTests()
    {
        const char* tmp = std::getenv("TMPDIR");
        // The test's name is part of the path, so differently named tests do not share a folder.
        m_folder = fs::path(tmp && *tmp ? tmp : "/tmp") /
                   (std::string("jx_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "driver");
        std::ofstream(m_folder / "driver" / "config.xml") << kConfiguration;
        // Only the eight signature bytes of a PNG are written, with no image behind them. The
        // stream is a temporary, so the file is closed at the end of the statement.
        std::ofstream(m_folder / "driver" / "fg.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
        // The commands open their files relative to the working folder, as in "./driver/fg.png".
        // The old folder is remembered before the change so that the destructor can return to it.
        m_saved = fs::current_path();
        fs::current_path(m_folder);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
        // Mode 3 differs from the 0 that "test jxUiDriver" leaves behind, so the tests can tell a
        // pad that was switched from one that was not touched.
        sim.qelsim_set_value(pad, "mode", 3);
    }
    // Leaves the folder before deleting it, so that the process does not stand in a removed
    // folder.
    ~JxUiDriverTests() override
    {
        fs::current_path(m_saved);
        fs::remove_all(m_folder);
        sim.qelsim_reset(1);
    }
    std::uint32_t Model(const char* name)
    {
        // The start value differs from the modes and switch values the tests expect, so a read
        // that stores nothing does not look like a 0.
        std::uint32_t value = 0xFFFFFFFF;
        sim.qelsim_get_value(pad, name, &value);
        return value;
    }
    // The log's texts in order, each wanted one found after the one before.
    static std::string MissingInOrder(const std::vector<std::string>& wanted)
    {
        const auto lines = TLogCapture::Lines();
        std::size_t at = 0;
        for (const auto& want : wanted) {
            // Searches anywhere in the line, because these lines still carry their prefixes.
            while (at < lines.size() && lines[at].find(want) == std::string::npos)
                ++at;
            if (at == lines.size()) return want;
            ++at;
        }
        return "";
    }

    DriverStandIn driver;
    qelsim::test::ControlLibrary sim;
    std::uint32_t pad = 0;
    fs::path m_folder;
    fs::path m_saved;
};

TEST_F(JxUiDriverTests, AnOkRunsTheDialogsToTheEnd)
{
    // The first value read is already "ok", so the dialogs pass through states 2 to 7 once and
    // return to 1.
    ASSERT_EQ(driver.control("values:event", "ok"), 0);
    Run(TScriptCase("test jxUiDriver", {{"cmdRes", "0"}}));
    EXPECT_EQ(MissingInOrder({"hello: aha ;)", "state 2 \"Prepared\"", "state 3 \"Running\"", "value = ok",
                              "state 4 \"AfterRunning\"", "state 5 \"Dialog1\"", "state 6 \"Dialog2\"",
                              "state 7 \"Finished\"", "state 1 \"IdleState\"", "current state = 1"}),
              "");
    EXPECT_EQ(Model("mode"), 0u);
    EXPECT_EQ(Model("drawing_enabled"), 0u);
}

TEST_F(JxUiDriverTests, ARepeatRunsTheLoopAgain)
{
    // The values are separated by "|" and handed out one after the other. "none" only keeps the
    // poll going, "REPEAT" leads back to state 2, and "ok" ends the second round.
    ASSERT_EQ(driver.control("values:event", "none|REPEAT|ok"), 0);
    Run(TScriptCase("test jxUiDriver", {{"cmdRes", "0"}}));
    EXPECT_EQ(MissingInOrder({"state 2 \"Prepared\"", "state 3 \"Running\"", "value = none", "value = REPEAT",
                              "state 2 \"Prepared\"", "state 3 \"Running\"", "value = ok", "current state = 1"}),
              "");
    EXPECT_EQ(Model("mode"), 0u);
    EXPECT_EQ(Model("drawing_enabled"), 0u);
}

TEST_F(JxUiDriverTests, ACancelEndsInTheIdleState)
{
    ASSERT_EQ(driver.control("values:event", "cancel"), 0);
    // After a cancel the run goes back to idle directly: neither AfterRunning nor the closing
    // "current state =" line may be logged.
    Run(TScriptCase("test jxUiDriver", {{"cmdRes", "0"}}, "", "", {}, {"AfterRunning", "current state ="}));
    EXPECT_EQ(MissingInOrder({"state 3 \"Running\"", "value = cancel", "state 1 \"IdleState\""}), "");
    EXPECT_EQ(Model("mode"), 0u);
    EXPECT_EQ(Model("drawing_enabled"), 0u);
}

// The poll ends when the host asks the script to stop from another thread.
TEST_F(JxUiDriverTests, TheHostCanStopThePoll)
{
    // No values are scripted, so the event stays "none" and the poll would not end by itself. The
    // thread waits until that value is logged, so that the stop arrives during the poll, and gives
    // up waiting after about ten seconds.
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && MissingInOrder({"value = none"}) != ""; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        k.TerminateScriptProcessing();
    });
    Run(TScriptCase("test jxUiDriver", {{"cmdRes", "1"}}, "", "", {"test jxUiDriver: terminated"}, {"AfterRunning"}));
    // The thread uses the fixture through its captures, so it must end before the test does.
    stopper.join();
}

TEST_F(JxUiDriverTests, TheSecondTestSetsTwoStates)
{
    Run(TScriptCase("test jxUiDriver2", {{"cmdRes", "0"}}));
    EXPECT_EQ(MissingInOrder({"setting to running", "state 3 \"Running\"", "setting to idle", "state 1 \"IdleState\""}),
              "");
    // The pad is not addressed.
    EXPECT_EQ(Model("mode"), 3u);
}

TEST_F(JxUiDriverTests, MissingFilesFail)
{
    // The picture is removed first, while the configuration is still there, so the first run can
    // only fail on the picture. The second command is tried once the configuration is gone too.
    fs::remove(m_folder / "driver" / "fg.png");
    ASSERT_EQ(driver.control("values:event", "ok"), 0);
    Run(TScriptCase("test jxUiDriver", {}, "EFOpenError",
                    "Cannot open file \"./driver/fg.png\". No such file or directory"));
    fs::remove(m_folder / "driver" / "config.xml");
    Run(TScriptCase("test jxUiDriver2", {}, "EFOpenError",
                    "Cannot open file \"driver/config.xml\". No such file or directory"));
}

} // namespace
} // namespace e2e
