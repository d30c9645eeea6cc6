// examples/pad-screen.ks run by kestrun-run against the simulated pad: the
// modes it listed, the mode it went back to, the colour's bytes and the
// size of the screenshot part it saved.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadScreenExample, SwitchesModesSetsAColourAndSavesAScreenshot)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/pad-screen.ks";
    const auto [status, output] =
        e2e::RunHost("--print modeCount --print mode --print bytes --print shot --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "modeCount=5\nmode=0\nbytes=FFC80000\nshot=256\ncmdRes=0\n");
}

} // namespace
