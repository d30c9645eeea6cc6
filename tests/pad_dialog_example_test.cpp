// examples/pad-dialog.ks run by kestrun-run against the simulated pad: the
// bytes it moved into the RAM buffer and the dialog variable it read back.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PadDialogExample, TransfersBytesAndReadsTheVariableBack)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/pad-dialog.ks";
    const auto [status, output] =
        e2e::RunHost("--print sent --print number --print text --print result --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "sent=16\nnumber=42\ntext=hello\nresult=-1\ncmdRes=0\n");
}

} // namespace
