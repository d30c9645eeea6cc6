// examples/files.ks run by kestrun-run as a user runs it: a text file, a zip
// mount written and read back.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(FilesExample, WritesAFileAndAZipAndReadsThemBack)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/files.ks";
    // Twice: the second run finds the files of the first and starts afresh.
    for (int run = 0; run < 2; ++run) {
        const auto [status, output] =
            e2e::RunHost("--print lines --print copied --print inZip --print ext --print cmdRes " + script);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "second line \nfirst line \n.zip \nlines=2\ncopied=23\ninZip=-1\next=.zip\ncmdRes=0\n");
    }
}

} // namespace
