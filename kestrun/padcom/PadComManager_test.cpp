/*
 * Runs the pad manager against a simulated qelPadCom library that starts with two pads, and checks
 * its list, its log and its shared instance. The tests make pads come and go or fail through the
 * simulator, then compare what the manager lists with the simulator's own handles. The simulator
 * is reset before a manager is made, because a manager lists the pads it finds at construction.
 * Log lines go to a capture logger that fixture and manager share, so texts are compared word for
 * word.
 */
#include "padcom/PadComManager.h"

#include "base/QelException.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"
#include "testing/PadSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kestrun;
using kestrun::testing::PadSimulator;
using kestrun::testing::SimulatorPath;

namespace {

// Scripts are cleared both before and after a test, so that a failure set up by one test cannot
// reach the next.
class PadComManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.qelsim_clear_scripts(0);
        ASSERT_EQ(sim.qelsim_reset(2), 0);
        logger = MakeSmart<TCaptureLogger>();
    }
    void TearDown() override { sim.qelsim_clear_scripts(0); }

    std::unique_ptr<TPadComManager> Make(const std::u16string& name = SimulatorPath())
    {
        return std::make_unique<TPadComManager>(logger, true, name);
    }

    // Walks the indexes from 0 and asks for the count again at each step, so the result shows the
    // list's order as well as its content.
    std::vector<std::uint32_t> Handles(TPadComManager& m)
    {
        std::vector<std::uint32_t> h;
        for (std::int32_t i = 0; i < m.GetSignPadCount(); ++i)
            h.push_back(m.ReadIndexedSignPad(i)->DeviceHandle());
        return h;
    }

    bool Logged(const std::u16string& line)
    {
        for (const auto& l : logger->Lines())
            if (l == line) return true;
        return false;
    }

    PadSimulator sim;
    TSmartPointer<TCaptureLogger> logger;
};

// Turns the expected exception into its text. The marker text for a call that raises nothing
// matches no expected message, so a missing exception fails the comparison.
std::u16string NotFound(TPadComManager& m, std::int32_t index)
{
    try {
        m.ReadIndexedSignPad(index);
    } catch (const ESignPadNotFoundException& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

} // namespace

TEST_F(PadComManagerTest, PresentPadsArriveAtStartInLibraryOrder)
{
    auto m = Make();
    EXPECT_EQ(Handles(*m), (std::vector<std::uint32_t>{sim.qelsim_pad_handle(0), sim.qelsim_pad_handle(1)}));
    // With two pads the valid indexes are 0 and 1; 2 is the first one past the end.
    EXPECT_EQ(NotFound(*m, 2), u"No signpad with index: 2 found. Length sign pads: 2");
    EXPECT_EQ(NotFound(*m, -1), u"No signpad with index: -1 found. Length sign pads: 2");
    auto lines = logger->Lines();
    EXPECT_EQ(lines.front(), u"start");
    EXPECT_TRUE(Logged(u"start: p_device = " + UIntToStr(sim.qelsim_pad_handle(0))));
    EXPECT_TRUE(Logged(u"end: p_device = " + UIntToStr(sim.qelsim_pad_handle(1))));

    // A pad reported again is listed once.
    m->QelPadCom()->TriggerOnDeviceArrivedEvents();
    EXPECT_EQ(m->GetSignPadCount(), 2);
}

TEST_F(PadComManagerTest, RemovalAndUpdateKeepArrivalOrder)
{
    auto m = Make();
    std::uint32_t first = sim.qelsim_pad_handle(0), second = sim.qelsim_pad_handle(1);
    sim.qelsim_remove_pad(first);
    EXPECT_EQ(Handles(*m), std::vector<std::uint32_t>{second});
    m->RemPadDevice(12345); // not listed: nothing changes
    EXPECT_EQ(m->GetSignPadCount(), 1);

    std::uint32_t third = sim.qelsim_add_pad(nullptr);
    std::uint32_t fourth = sim.qelsim_add_pad(nullptr);
    // Kept alive across the update: if the old pad were freed, a new one could get the same
    // address and the comparison below would prove nothing.
    TSignPadPtr before = m->ReadIndexedSignPad(0);
    m->Update();
    EXPECT_EQ(Handles(*m), (std::vector<std::uint32_t>{second, third, fourth}));
    EXPECT_NE(m->ReadIndexedSignPad(0).Get(), before.Get()); // new pad objects
    EXPECT_TRUE(Logged(u"start: update"));
    EXPECT_TRUE(Logged(u"end: update"));
}

TEST_F(PadComManagerTest, WithoutTheLibraryThereAreNoPads)
{
    auto m = Make(u"/nonexistent/libqelPadCom.so");
    EXPECT_TRUE(Logged(u"Could not instantiate qelPadCom.dll: dll not found: /nonexistent/libqelPadCom.so"));
    EXPECT_EQ(m->GetSignPadCount(), 0);
    EXPECT_TRUE(m->QelPadCom().IsNull());
    m->Update(); // nothing to ask
    EXPECT_EQ(NotFound(*m, 0), u"No signpad with index: 0 found. Length sign pads: 0");

    // This library loads but lacks one function; the manager then reports the missing name instead
    // of a missing library.
    auto variant = Make(SimulatorPath("libqelPadComWithoutSetFeature.so"));
    EXPECT_TRUE(Logged(u"Could not instantiate qelPadCom.dll: function \"SetFeature\" not found: in \"" +
                       SimulatorPath("libqelPadComWithoutSetFeature.so") + u"\""));
}

TEST_F(PadComManagerTest, AFailingArrivalIsLoggedAndLeavesNoEntry)
{
    auto m = Make();
    qelsim_identity id;
    sim.qelsim_default_identity(&id);
    // The next pad handle fails its endpoint query once: making its pad fails.
    std::uint32_t next = sim.qelsim_pad_handle(1) + 1;
    sim.qelsim_fail_function(next, "GetEndPointCount", 8, 1);
    EXPECT_EQ(sim.qelsim_add_pad(&id), next);
    // The simulator now has three pads but the manager lists two. Update asks again, the scripted
    // failure is spent, and the count becomes 3.
    EXPECT_EQ(m->GetSignPadCount(), 2);
    EXPECT_TRUE(Logged(u"could not make the pad of p_device = " + UIntToStr(next) +
                       u": QelPadComException QELPCEC_SIMULATED_FAILURE[8]: simulated failure of GetEndPointCount"));
    m->Update();
    EXPECT_EQ(m->GetSignPadCount(), 3);
}

TEST_F(PadComManagerTest, AHeldPadOutlivesItsRemovalAndFailsCleanly)
{
    auto m = Make();
    TSignPadPtr held = m->ReadIndexedSignPad(0);
    std::uint32_t handle = held->DeviceHandle();
    sim.qelsim_remove_pad(handle);
    EXPECT_EQ(m->GetSignPadCount(), 1);
    TFeatureReport report{};
    report[1] = 200;
    try {
        held->PadCom()->SetFeature(200, report);
        FAIL() << "no exception";
    } catch (const EQelException& e) {
        EXPECT_EQ(e.ExceptionName(), u"QELPCEC_DEVICE_NOT_FOUND[3]");
    }
    // Even the manager may go first; the pad keeps the binding it needs.
    m.reset();
    EXPECT_THROW(held->PadCom()->SetFeature(200, report), EQelException);
    held.Purge();
}

TEST_F(PadComManagerTest, LoggingSwitchesAndTheLibrarysLog)
{
    auto m = Make();
    TSignPadPtr pad = m->ReadIndexedSignPad(0);
    pad->Device()->PrintStatistics(nullptr);
    auto lines = logger->Lines();
    // The library's texts continue the current line.
    EXPECT_NE(lines.back().find(u"[qelPadCom] device " + UIntToStr(pad->DeviceHandle()) +
                                u": bytes sent: 0, bytes received: 0"),
              std::u16string::npos);

    // A pad keeps its own logger setting until PropergateLoggerToPadComs hands the change on;
    // switching back on needs the same second step.
    m->EnableLogging(false);
    std::size_t count = logger->Lines().size();
    m->RemPadDevice(12345);
    EXPECT_EQ(logger->Lines().size(), count); // the manager is silent at once
    pad->PadCom()->LogMessage(u"still here");
    EXPECT_EQ(logger->Lines().size(), count + 1); // the pads until propagated
    m->PropergateLoggerToPadComs();
    pad->PadCom()->LogMessage(u"silent");
    EXPECT_EQ(logger->Lines().size(), count + 1);
    m->EnableLogging(true);
    m->PropergateLoggerToPadComs();
    pad->PadCom()->LogMessage(u"back");
    EXPECT_EQ(logger->Lines().back(), u"[TPadCom signpad simulator]: back");
}

TEST_F(PadComManagerTest, SingletonShutDownAndReset)
{
    // Logger and library name are static settings, so they are in place before the first Instance
    // call.
    TPadComManager::SetLogger(logger);
    TPadComManager::SetDllName(SimulatorPath());
    auto first = TPadComManager::Instance(true);
    EXPECT_EQ(first.Get(), TPadComManager::Instance(true).Get());
    EXPECT_EQ(first->GetSignPadCount(), 2);
    // The test's own reference goes before the reset, so that it does not keep the old manager
    // alive.
    first.Purge();
    sim.qelsim_add_pad(nullptr);
    TPadComManager::Reset(true);
    EXPECT_EQ(TPadComManager::Instance(true)->GetSignPadCount(), 3);
    TPadComManager::ShutDown();
    TPadComManager::SetDllName(u"");
    TPadComManager::SetLogger(nullptr);
}

TEST_F(PadComManagerTest, PadsComeAndGoWhileCommandsUseThem)
{
    auto m = Make();
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    // The handler has to sit inside the thread: an exception that leaves a thread function ends
    // the program.
    std::thread user([&] {
        while (!stop) {
            try {
                TSignPadPtr pad = m->ReadIndexedSignPad(0);
                TFeatureReport report{};
                report[1] = 200;
                if (pad->PadCom()->SetFeature(200, report) == 0) ++exchanges;
            } catch (const Exception&) {
                // The pad went between lookup and use, or no pad is listed.
            }
        }
    });
    // Adding before removing keeps two or three pads in the simulator throughout, while the pad at
    // index 0 keeps changing. Update runs at i = 0, 10 and 20, which rebuilds the list while the
    // user thread reads it.
    for (int i = 0; i < 30; ++i) {
        std::uint32_t added = sim.qelsim_add_pad(nullptr);
        sim.qelsim_remove_pad(sim.qelsim_pad_handle(0));
        if (i % 10 == 0) m->Update();
        ASSERT_NE(added, 0u);
    }
    // The flag must be set before join, or the user thread would run on and join would not return.
    stop = true;
    user.join();
    EXPECT_EQ(m->GetSignPadCount(), static_cast<std::int32_t>(sim.qelsim_pad_count()));
}
