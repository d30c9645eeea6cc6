// examples/pad-info.ks run by kestrun-run against the simulated pad: its
// version, the clock it set and read back, and the mode it changed to.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadInfoExample, ShowsVersionClockAndMode)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/pad-info.ks";
    const auto [status, output] =
        e2e::RunHost("--print version --print today --print mode --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "version=5.01S.0.3\ntoday=2026.12.24.4\nmode=[0x05]DOC_VIEW\ncmdRes=0\n");
}

} // namespace
