// examples/pad-info.ks run by kestrun-run against the simulated pad: its
// version, the clock it set and read back, and the mode it changed to.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadInfoExample, ShowsVersionClockAndMode)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/pad-info.ks";
    const auto [status, output] = e2e::RunHost("--print version --print today --print mode --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "5.01S.0.3 is the firmware version\n80 is the brightness in percent\n2026.12.24.4 is the date\n"
                      "18:30:0 is the time\n[0x05]DOC_VIEW is the mode now\nversion=5.01S.0.3\ntoday=2026.12.24.4\n"
                      "mode=[0x05]DOC_VIEW\ncmdRes=0\n");
}

} // namespace
