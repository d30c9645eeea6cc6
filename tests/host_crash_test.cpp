// Hosts that would once have brought their process down: ending without
// Deinitialize, long "$" chains, deeply nested value texts, two threads in one
// context, Deinitialize while a script runs. Each case runs in a child
// process (e2e_child_host, built with the same sanitizers) so that a crash
// fails the case instead of the test program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct TChildRun {
    int exitCode = -1; // -1 when the child ended by a signal
    std::string output;
};

// `seconds` above 0 bounds the run: a child still running then is killed
// (exit code 137). `environment` ("NAME=VALUE ...") is set for the child.
TChildRun RunChild(const std::string& arguments, int seconds = 0, const std::string& environment = "")
{
    TChildRun run;
    const std::string bound = seconds > 0 ? "timeout -s KILL " + std::to_string(seconds) + " " : "";
    const std::string command =
        environment + " " + bound + std::string(KESTRUN_BIN_DIR) + "/e2e_child_host " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(HostCrash, HostThatSkipsDeinitializeExitsCleanly)
{
    // Without a pad no thread of the pad library has run the library's code
    // when the host unloads it.
    for (const char* pads : {"1", "0"}) {
        for (const char* how : {"return", "exit", "unload", "thread"}) {
            SCOPED_TRACE(std::string(how) + ", pads: " + pads);
            const TChildRun run =
                RunChild(std::string("exit-without-deinitialize ") + how, 0, std::string("QELPADCOM_SIM_PADS=") + pads);
            EXPECT_EQ(run.exitCode, 0) << run.output;
        }
    }
}

TEST(HostCrash, DollarChainsCostNoStack)
{
    for (const char* count : {"5000", "40000"}) {
        SCOPED_TRACE(count);
        const TChildRun run = RunChild(std::string("dollar-chain ") + count);
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

TEST(HostCrash, DeepValueTextsEndInAnException)
{
    for (const char* arguments : {"deep-struct 600", "deep-struct 4000", "deep-array 600", "deep-array 4000"}) {
        SCOPED_TRACE(arguments);
        const TChildRun run = RunChild(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
}

TEST(HostCrash, TwoHostThreadsInOneContextTakeTurns)
{
    const TChildRun run = RunChild("shared-context");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(HostCrash, DeinitializeWaitsForRunningScriptsAndIsRefusedInsideOne)
{
    const TChildRun run = RunChild("deinitialize-while-running");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The logging callback calls Deinitialize and ExecScript on the same context
// from the pad library's thread while the host's thread waits for that
// thread (the start, "padComManager reset"): both return at once, nothing
// hangs (the child is killed after 60 s, far beyond its few seconds).
TEST(HostCrash, CallbacksOnThePadLibrarysThreadNeverWait)
{
    const TChildRun run = RunChild("pad-thread-callbacks", 60);
    EXPECT_NE(run.exitCode, 137) << "the child hung and was killed:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Libraries that only some commands need load when first used (a process of
// its own, so that no other test has loaded them before).
TEST(HostCrash, CommandLibrariesLoadWhenFirstNeeded)
{
    const TChildRun run = RunChild("lazy-libraries");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// A script that the logging callback runs during an image-handler command
// deletes the handler the command works on, resets the image-handler set or
// deletes an image: the delete and the reset are refused while the command's
// call of the image library runs (which logs through that handler), nothing
// is freed or unloaded under it, and the set works afterwards. One child per
// case, so that a crash names its case.
TEST(HostCrash, KivHandlerDeletesAndResetsFromTheLoggingCallbackLeaveTheRunningCallWhole)
{
    for (const char* name :
         {"draw, handler delete", "draw, reset", "draw, image delete", "fill, handler delete", "create, handler delete",
          "create, reset", "image delete, handler delete", "image delete, reset", "handler delete, reset",
          "handler delete, handler delete", "hello, reset"}) {
        SCOPED_TRACE(name);
        const TChildRun run = RunChild(std::string("kiv-delete-from-callback '") + name + "'", 120);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("case: ") + name), std::string::npos) << run.output;
    }
}

} // namespace
