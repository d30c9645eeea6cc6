// examples/containers.ks run by kestrun-run as a user runs it: containers
// built, chained, dumped, and a changed header refused.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(ContainersExample, BuildsChainsAndDumps)
{
    const std::string command = std::string(KESTRUN_BIN_DIR) +
                                "/kestrun-run --print count --print first --print data --print cmdRes " +
                                KESTRUN_SOURCE_DIR + "/examples/containers.ks 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The chain's first NextHeader is the admin key container's 80 bytes; the
    // write container's payload is "hello.txt" then "Hello".
    EXPECT_EQ(output,
              "68656C6C6F2E74787448656C6C6F \ncount=3\nfirst=80\ndata=68656C6C6F2E74787448656C6C6F\ncmdRes=0\n");
}

} // namespace
