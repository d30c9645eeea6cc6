// examples/pad-memory.ks run by kestrun-run against the simulated pad: the
// RAM, CPU and GUI components' values, the transfer RAM read back and in its
// host file, and the packets of a simulated touch counted by the checker.

#include "ExampleRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadMemoryExample, ReadsMemoryAndCountsTheTouchsPackets)
{
    const auto [status, output] =
        e2e::RunHost("--print free --print freeKiB --print debug --print ticks --print dialog --print text "
                     "--print packets --print lost --print cmdRes " +
                     e2e::ExampleScript("pad-memory.ks"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "free=4194304\nfreeKiB=4194304\ndebug=4B455354\nticks=96000000\ndialog=4\n"
                      "text=48656C6C6F2070616421\npackets=30\nlost=0\ncmdRes=0\n");
    EXPECT_EQ(e2e::ReadFile("/tmp/kestrun-pad-memory.txt"), "Hello pad!");
}

} // namespace
