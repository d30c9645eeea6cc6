#pragma once
// End-to-end tests of the pad command set: the library loaded as a host
// loads it, the simulator's control functions from the pad library that
// libkestrun.so loads (so both reach one simulator), and a fixture that
// starts both anew for each test.

#include "KestrunLibrary.h"
#include "TestFiles.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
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

// An SSP message as the pad receives it: component, payload length - 1
// (16 bits), payload.
inline TBytes Ssp(std::uint8_t component, const TBytes& payload)
{
    TBytes m{component, static_cast<std::uint8_t>((payload.size() - 1) & 0xFF),
             static_cast<std::uint8_t>((payload.size() - 1) >> 8)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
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
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Feature requests of one command, in order.
    std::vector<TBytes> Requests(std::uint8_t command)
    {
        std::vector<TBytes> out;
        for (const auto& e : Received(QELSIM_LOG_FEATURE))
            if (e.data.size() > 1 && e.data[1] == command) out.push_back(e.data);
        return out;
    }
    // The texts of the log lines captured so far, without their prefixes.
    static std::vector<std::string> Texts() { return TLogCapture::Texts(); }
    // Of those, the lines from the first that starts with `first`, `count` of them.
    static std::vector<std::string> LinesFrom(const std::string& first, std::size_t count)
    {
        const auto texts = Texts();
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].starts_with(first))
                return {texts.begin() + static_cast<std::ptrdiff_t>(i),
                        texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), i + count))};
        return {};
    }
    // The text of the pad's configuration variable.
    std::string PadVariable(const char* name)
    {
        char text[512] = {};
        EXPECT_EQ(sim.qelsim_config_get(pad, name, text, sizeof text), 0) << name;
        return text;
    }
    // Name and message of the exception the script ends with; "(none)".
    std::pair<std::string, std::string> Raised(const std::string& script)
    {
        const std::uint32_t handle = k.Exec(script);
        if (handle == 0) return {"(none)", ""};
        const auto info = k.Exception(handle);
        return {info.name, info.message};
    }
    static ::testing::AssertionResult LogContains(const std::string& text)
    {
        std::string lines;
        for (const auto& line : TLogCapture::Lines()) {
            if (line.find(text) != std::string::npos) return ::testing::AssertionSuccess();
            lines += line + "\n";
        }
        return ::testing::AssertionFailure() << "no line holds \"" << text << "\" in:\n" << lines;
    }

    TKestrunLibrary& k;
    PadSimulator sim;
    std::uint32_t pad = 0;
};

// A feature request as the pad receives it: report id 0, the command at
// byte 1, the given bytes at their positions, zeros elsewhere.
inline TBytes F(std::uint8_t command, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {})
{
    TBytes report(65, 0);
    report[1] = command;
    for (auto [at, value] : bytes)
        report[at] = value;
    return report;
}

// The same with a run of bytes from `at` on.
inline TBytes F(std::uint8_t command, std::size_t at, const TBytes& run)
{
    TBytes report = F(command);
    std::copy(run.begin(), run.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
    return report;
}

// One script of a pad table: what it must leave in "cmdRes", every feature
// report the pad receives while it runs (in order), variables and log lines.
struct TPadCase {
    using TSetUp = std::function<void(PadSimulator&, std::uint32_t)>;
    std::string script;
    std::string cmdRes;
    std::vector<TBytes> sent;
    std::vector<std::pair<std::string, std::string>> want = {};
    std::vector<std::string> logged = {};
    // Set-up of the pad before the script runs.
    TSetUp before = {};
};

// Runs tables of pad cases in one library and one simulator.
class PadScriptTest : public PadCommandTest {
protected:
    std::string Var(const std::string& name)
    {
        const auto variable = k.Variable(name);
        return variable.value ? *variable.value : "<" + variable.failure->message + ">";
    }

    void Run(const std::vector<TPadCase>& cases)
    {
        for (const TPadCase& c : cases) {
            if (c.before) c.before(sim, pad);
            sim.qelsim_log_clear(pad);
            TLogCapture::Clear();
            EXPECT_EQ(PadCommandTest::Run(c.script), c.cmdRes) << c.script;
            std::vector<TBytes> sent;
            for (const auto& entry : Received(QELSIM_LOG_FEATURE))
                sent.push_back(entry.data);
            EXPECT_EQ(sent.size(), c.sent.size()) << c.script;
            for (std::size_t i = 0; i < std::min(sent.size(), c.sent.size()); ++i)
                EXPECT_EQ(sent[i], c.sent[i]) << c.script << "\n request " << i;
            for (const auto& [name, value] : c.want)
                EXPECT_EQ(Var(name), value) << c.script << "\n variable " << name;
            for (const auto& line : c.logged)
                EXPECT_TRUE(LogContains(line)) << c.script;
            sim.qelsim_clear_scripts(pad);
        }
    }

    // The pad answers the next exchange of `command` with `result`.
    static TPadCase::TSetUp Answer(std::int32_t command, std::int32_t result)
    {
        return [command, result](PadSimulator& s, std::uint32_t device) {
            qelsim_feature_script script{command, 0, 0, 0, 0, 0, 0, result, 1};
            ASSERT_EQ(s.qelsim_script_feature(device, &script), 0);
        };
    }
    static TPadCase::TSetUp Value(const char* name, std::uint32_t value)
    {
        return [name, value](PadSimulator& s, std::uint32_t device) {
            ASSERT_EQ(s.qelsim_set_value(device, name, value), 0);
        };
    }
    std::uint32_t SimValue(const char* name)
    {
        std::uint32_t value = 0;
        EXPECT_EQ(sim.qelsim_get_value(pad, name, &value), 0) << name;
        return value;
    }
};

} // namespace e2e
