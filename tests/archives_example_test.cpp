// examples/archives.ks run by kestrun-run as a user runs it: an encrypted
// mount over a zip and a pad mount on the simulated pad.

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

TEST(ArchivesExample, KeepsItemsEncryptedAndReachesThePadsFiles)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/archives.ks";
    const auto [status, output] = RunExample("--print secret --print onpad --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "secret=48656C6C6F2C2073656372657421\nonpad=48656C6C6F20706164\ncmdRes=0\n");
    std::remove("/tmp/kestrun-archives.zip");
}

} // namespace
