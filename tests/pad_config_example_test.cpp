// examples/pad-config.ks run by kestrun-run against the simulated pad: a
// variable set and read back, the touch configuration changed through HID
// streams, a variable through the configuration handler and the tree's root.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadConfigExample, SetsAndReadsTheConfiguration)
{
    const auto [status, output] = e2e::RunHost("--print brightness --print rzMax --print timeout --print root "
                                               "--print cmdRes " +
                                               e2e::ExampleScript("pad-config.ks"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "80 is the brightness\n10000 is the largest pressure resistance\nbrightness=60\nrzMax=20000\n"
                      "timeout=120\nroot=config\ncmdRes=0\n");
}

} // namespace
