// examples/flow.ks run by kestrun-run as a user runs it: functions, loops
// and a second script context.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(FlowExample, RunsFunctionsLoopsAndASecondContext)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/flow.ks";
    const auto [status, output] =
        e2e::RunHost("--print fact --print total --print shout --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "fact=120\ntotal=25\nshout=HELLO FROM THE WORKER\ncmdRes=0\n");
}

// examples/pad-info.ks against the simulated pad: its version, the clock it
// set and read back, and the mode it changed to.
TEST(PadInfoExample, ShowsVersionClockAndMode)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/pad-info.ks";
    const auto [status, output] =
        RunHost("--print version --print today --print mode --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "version=5.01S.0.3\ntoday=2026.12.24.4\nmode=[0x05]DOC_VIEW\ncmdRes=0\n");
}

} // namespace
