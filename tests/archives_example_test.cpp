// examples/archives.ks run by kestrun-run as a user runs it: an encrypted
// mount over a zip and a pad mount on the simulated pad.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ArchivesExample, KeepsItemsEncryptedAndReachesThePadsFiles)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/archives.ks";
    const auto [status, output] = e2e::RunHost("--print secret --print onpad --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    // "al list" shows the archives: the file system of the run's empty
    // folder (its "." and "..") and the pad's one file.
    EXPECT_EQ(output,
              "file: 2 Items\npad: 1 Items\nsecret=48656C6C6F2C2073656372657421\nonpad=48656C6C6F20706164\ncmdRes=0\n");
}

} // namespace
