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
        // "al list" shows the archives: the file system of the run's empty
        // folder (its "." and "..") and the zip's two items.
        EXPECT_EQ(output, "second line \nfile: 2 Items\nz: 2 Items\nfirst line \n.zip \nlines=2\ncopied=23\ninZip=-1\n"
                          "ext=.zip\ncmdRes=0\n");
    }
}

} // namespace
