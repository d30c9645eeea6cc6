#pragma once
// Test fixture: a TPadCom on a simulated pad reached through the pad library
// binding, as the library reaches it. The pad object records its pauses
// instead of waiting, so polls and retries cost no time.

#include "PadSimulator.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace kestrun::testing {

class PausingPadCom : public TPadCom {
public:
    using TPadCom::TPadCom;
    // The workers call PollPause: they end before this part goes.
    ~PausingPadCom() override { StopWorkers(); }

    std::vector<std::uint32_t> Pauses() const
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    void ClearPauses()
    {
        std::lock_guard lock(m_mutex);
        m_pauses.clear();
    }

protected:
    // Writer threads pause here as well.
    void PollPause(std::uint32_t ms) override
    {
        std::lock_guard lock(m_mutex);
        m_pauses.push_back(ms);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint32_t> m_pauses;
};

class SimPadComTest : public ::testing::Test {
protected:
    using Report = std::array<std::uint8_t, 65>;

    void SetUp() override
    {
        sim.qelsim_clear_scripts(0);
        ASSERT_EQ(sim.qelsim_reset(1), 0);
        handle = sim.qelsim_pad_handle(0);
        Connect();
    }
    void TearDown() override
    {
        pad.Purge();
        device.Purge();
        binding.Purge();
        sim.qelsim_clear_scripts(0);
    }

    // (Re)binds the pad object, e.g. after its identity changed.
    void Connect()
    {
        pad.Purge();
        device.Purge();
        binding.Purge();
        binding = MakeSmart<TQelPadCom>(nullptr, SimulatorPath());
        logger = MakeSmart<TCaptureLogger>();
        device = MakeSmart<TQelPadComHidDevice>(logger, handle, binding);
        pad = MakeSmart<PausingPadCom>(device, logger);
    }

    void SetEndpoints(std::uint32_t count)
    {
        qelsim_identity id{};
        sim.qelsim_default_identity(&id);
        id.endpoint_count = count;
        ASSERT_EQ(sim.qelsim_set_identity(handle, &id), 0);
        Connect();
    }

    // The next exchange of `command` answers `result` instead.
    void ScriptResult(int command, std::uint8_t result)
    {
        qelsim_feature_script s{command, 0, 0, 0, 0, 0, 0, result, 1};
        ASSERT_EQ(sim.qelsim_script_feature(handle, &s), 0);
    }
    void ScriptFeature(const qelsim_feature_script& s) { ASSERT_EQ(sim.qelsim_script_feature(handle, &s), 0); }

    std::vector<PadSimulator::LogEntry> Entries(std::uint32_t kind)
    {
        std::vector<PadSimulator::LogEntry> out;
        for (auto& e : sim.Log(handle))
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // The last feature report the pad received.
    std::vector<std::uint8_t> LastFeature()
    {
        auto features = Entries(QELSIM_LOG_FEATURE);
        return features.empty() ? std::vector<std::uint8_t>{} : features.back().data;
    }
    std::u16string LastLine()
    {
        auto lines = logger->Lines();
        return lines.empty() ? std::u16string() : lines.back();
    }
    bool Logged(std::u16string_view text)
    {
        for (const auto& line : logger->Lines())
            if (line.find(text) != std::u16string::npos) return true;
        return false;
    }
    std::uint32_t Value(const char* name)
    {
        std::uint32_t value = 0;
        EXPECT_EQ(sim.qelsim_get_value(handle, name, &value), 0) << name;
        return value;
    }
    std::vector<std::uint8_t> Memory(std::uint32_t area, std::uint32_t address, std::uint32_t length)
    {
        std::vector<std::uint8_t> data(length);
        EXPECT_EQ(sim.qelsim_memory_read(handle, area, address, data.data(), length), 0);
        return data;
    }

    static constexpr const char16_t* kPrefix = u"[TPadCom signpad simulator]: ";

    PadSimulator sim;
    std::uint32_t handle = 0;
    TSmartPointer<TQelPadCom> binding;
    TSmartPointer<TCaptureLogger> logger;
    AHidDevicePtr device;
    TSmartPointer<PausingPadCom> pad;
};

} // namespace kestrun::testing
