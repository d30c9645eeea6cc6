#pragma once
// Test fixture: a pad object on the first simulated pad, through the real
// pad library binding, with a capturing logger; the pad's log tells what it
// received.

#include "PadSimulator.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrun::testing {

// A pad object that counts the pauses of its polls instead of waiting (or,
// with realPauses, waits too: when a worker serves the pad meanwhile).
class QuickPadCom : public TPadCom {
public:
    using TPadCom::TPadCom;
    // The workers call PollPause: they end before this part goes.
    ~QuickPadCom() override { StopWorkers(); }
    std::vector<std::uint32_t> pauses;
    bool realPauses = false;

protected:
    void PollPause(std::uint32_t ms) override
    {
        pauses.push_back(ms);
        if (realPauses) TPadCom::PollPause(ms);
    }
};

class PadComSimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.qelsim_clear_scripts(0);
        ASSERT_EQ(sim.qelsim_reset(1), 0);
        handle = sim.qelsim_pad_handle(0);
        binding = MakeSmart<TQelPadCom>(nullptr, SimulatorPath());
        device = MakeSmart<TQelPadComHidDevice>(logger, handle, binding);
        pad = MakeSmart<QuickPadCom>(device, logger);
    }
    void TearDown() override
    {
        pad.Purge();
        device.Purge();
        binding.Purge();
        sim.qelsim_clear_scripts(0);
    }

    // The feature reports the pad received, oldest first.
    std::vector<std::vector<std::uint8_t>> Features() const
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& e : sim.Log(handle))
            if (e.kind == QELSIM_LOG_FEATURE) out.push_back(e.data);
        return out;
    }
    std::vector<std::uint8_t> LastFeature() const
    {
        auto all = Features();
        return all.empty() ? std::vector<std::uint8_t>{} : all.back();
    }
    bool Logged(const std::u16string& line) const
    {
        auto lines = logger->Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // "[TPadCom <product>]: " + text, as LogMessage writes it.
    bool PadLogged(const std::u16string& text) const { return Logged(u"[TPadCom signpad simulator]: " + text); }
    // A report of 65 bytes: the command at 1 and `bytes` from 2 on.
    static std::vector<std::uint8_t> Report(std::uint8_t command, std::vector<std::uint8_t> bytes)
    {
        std::vector<std::uint8_t> r(65, 0);
        r[1] = command;
        std::copy(bytes.begin(), bytes.end(), r.begin() + 2);
        return r;
    }

    PadSimulator sim;
    std::uint32_t handle = 0;
    TSmartPointer<TQelPadCom> binding;
    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    AHidDevicePtr device;
    TSmartPointer<QuickPadCom> pad;
};

} // namespace kestrun::testing
