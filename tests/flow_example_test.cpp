// examples/flow.ks run by kestrun-run as a user runs it: functions, loops
// and a second script context.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs kestrun-run with the arguments; its standard output and exit status.
std::pair<int, std::string> RunHost(const std::string& arguments)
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

TEST(FlowExample, RunsFunctionsLoopsAndASecondContext)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/flow.ks";
    const auto [status, output] =
        RunHost("--print fact --print total --print shout --print cmdRes " + script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "fact=120\ntotal=25\nshout=HELLO FROM THE WORKER\ncmdRes=0\n");
}

} // namespace
