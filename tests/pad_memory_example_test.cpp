// examples/pad-memory.ks run by kestrun-run against the simulated pad: the
// RAM, CPU and GUI components' values, the transfer RAM read back and in its
// host file, and the packets of a simulated touch counted by the checker.

#include "ExampleRun.h"
#include "HostRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(PadMemoryExample, ReadsMemoryAndCountsTheTouchsPackets)
{
    // The host file lands in the run's temporary folder, kept here to be read.
    const e2e::THostRun run =
        e2e::RunHostChild({"--keep-temp", "--print", "free",    "--print", "freeKiB",
                           "--print",     "debug",   "--print", "ticks",   "--print",
                           "dialog",      "--print", "text",    "--print", "packets",
                           "--print",     "lost",    "--print", "cmdRes",  e2e::ExampleScript("pad-memory.ks")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "free=4194304\nfreeKiB=4194304\ndebug=4B455354\nticks=96000000\ndialog=4\n"
                       "text=48656C6C6F2070616421\npackets=30\nlost=0\ncmdRes=0\n");
    const std::string kept = "kestrun-run: the temporary folder is kept: ";
    ASSERT_TRUE(run.err.starts_with(kept)) << run.err;
    const std::string folder = run.err.substr(kept.size(), run.err.size() - kept.size() - 1);
    EXPECT_EQ(e2e::ReadFile(folder + "/pad-memory.txt"), "Hello pad!");
    std::filesystem::remove_all(folder);
}

} // namespace
