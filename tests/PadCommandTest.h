#pragma once
// End-to-end tests of the pad command set: the library loaded as a host
// loads it, the simulator's control functions from the pad library that
// libkestrun.so loads (so both reach one simulator), and a fixture that
// starts both anew for each test.

#include "KestrunLibrary.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

using TBytes = std::vector<std::uint8_t>;

// The simulator's control functions from the library file libkestrun.so
// loads, so both reach one simulator.
using PadSimulator = qelsim::test::ControlLibrary;

// A 65-byte report: report id 0, then `data`, then zeros.
inline TBytes Report(const std::string& data)
{
    TBytes report(65, 0);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

inline std::string Text(const TBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class PadCommandTest : public ::testing::Test {
protected:
    PadCommandTest() : k(TKestrunLibrary::Get())
    {
        k.Deinitialize();
        TLogCapture::Clear();
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
    }
    ~PadCommandTest() override
    {
        k.Deinitialize();
        k.RegisterLoggingCallBackProcedure(nullptr);
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
    }

    // Runs a script that must end without exception; its "cmdRes".
    std::string Run(const std::string& script)
    {
        EXPECT_EQ(k.Exec(script), 0u) << script;
        return k.Variable("cmdRes").value.value_or("(none)");
    }
    std::string Result(const std::string& script)
    {
        EXPECT_EQ(Run(script), "0") << script;
        return k.Variable("result").value.value_or("(none)");
    }
    // What the pad received of one kind, oldest first.
    std::vector<PadSimulator::LogEntry> Received(std::uint32_t kind)
    {
        std::vector<PadSimulator::LogEntry> out;
        for (auto& e : sim.Log(pad))
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    static ::testing::AssertionResult LogContains(const std::string& text)
    {
        std::string lines;
        for (const auto& line : TLogCapture::Lines()) {
            if (line.find(text) != std::string::npos)
                return ::testing::AssertionSuccess();
            lines += line + "\n";
        }
        return ::testing::AssertionFailure() << "no line holds \"" << text << "\" in:\n" << lines;
    }

    TKestrunLibrary& k;
    PadSimulator sim;
    std::uint32_t pad = 0;
};

} // namespace e2e
