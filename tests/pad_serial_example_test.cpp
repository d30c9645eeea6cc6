// examples/pad-serial.ks run by kestrun-run against the simulated pad: the
// UHT test's counters in the log and the port list as its result.

#include "ExampleRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(PadSerialExample, CountsUhtMessagesAndListsThePorts)
{
    // The log goes to standard error: read both.
    const std::string command = std::string(KESTRUN_BIN_DIR) + "/kestrun-run --verbose --print cmdRes " +
                                e2e::ExampleScript("pad-serial.ks") + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(output.find("TestUhtMessageCount Summary:"), std::string::npos) << output;
    EXPECT_NE(output.find("  MessagesReceived:   101"), std::string::npos) << output;
    EXPECT_NE(output.find("  MessagesOffCounter: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("  MessagesProcessedCount: 102"), std::string::npos) << output;
    EXPECT_NE(output.find("searching for com ports..."), std::string::npos) << output;
    EXPECT_NE(output.find(" com ports found"), std::string::npos) << output;
    EXPECT_NE(output.find("cmdRes=0"), std::string::npos) << output;
}

} // namespace
