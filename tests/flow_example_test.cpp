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
    const auto [status, output] = e2e::RunHost("--print fact --print total --print shout --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "120 is 5!\n25 is 1 + 3 + 5 + 7 + 9\nHELLO FROM THE WORKER \nfact=120\ntotal=25\n"
                      "shout=HELLO FROM THE WORKER\ncmdRes=0\n");
}

} // namespace
