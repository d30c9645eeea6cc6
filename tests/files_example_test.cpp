// examples/files.ks run by kestrun-run as a user runs it: a text file, a zip
// mount written and read back.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

std::pair<int, std::string> RunExample(const std::string& arguments)
{
    const std::string command = std::string(KESTRUN_BIN_DIR) + "/kestrun-run " + arguments + " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(FilesExample, WritesAFileAndAZipAndReadsThemBack)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/files.ks";
    // Twice: the second run finds the files of the first and starts afresh.
    for (int run = 0; run < 2; ++run) {
        const auto [status, output] =
            RunExample("--print lines --print copied --print inZip --print ext --print cmdRes " + script);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "lines=2\ncopied=23\ninZip=-1\next=.zip\ncmdRes=0\n");
    }
    std::remove("/tmp/kestrun-files.txt");
    std::remove("/tmp/kestrun-files.zip");
}

} // namespace
