// examples/overlays.ks run by kestrun-run as a user runs it: a legacy image
// and a dialog description in a zip, converted by kiv, PNG and compiler
// overlays.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(OverlaysExample, ConvertsTheZipsItems)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/overlays.ks";
    const auto [status, output] = e2e::RunHost("--print argb --print compiled --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    // "al list" shows the file system of the run's empty folder (its "."
    // and "..") and the zip with the overlays over it.
    EXPECT_EQ(output, "file: 2 Items\npictures: 2 Items\nargb: 2 Items\npng: 2 Items\npad: 2 Items\n"
                      "argb=0100010001002000FFFFFFFF\ncompiled=5\ncmdRes=0\n");
}

} // namespace
