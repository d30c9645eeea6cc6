// Script contexts on several host threads at once: what one context's script
// does reaches another context's variables only between that context's
// commands, and a context's running script is stepped by its own thread
// alone.

#include "KestrunLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace e2e {
namespace {

class ContextThreads : public ::testing::Test {
protected:
    ContextThreads() : k(TKestrunLibrary::Get())
    {
        k.Deinitialize();
        EXPECT_EQ(k.Exec("script context \"kid\" create \"\""), 0u);
    }
    ~ContextThreads() override { k.Deinitialize(); }

    // "" or the name and message of the exception the handle holds.
    std::string Failure(std::uint32_t handle)
    {
        if (handle == 0) return "";
        const TExceptionInfo e = k.Exception(handle);
        return e.name + ": " + e.message;
    }

    TKestrunLibrary& k;
};

// A child context's script ends again and again on another thread while the
// parent counts to 1000: the child's "result" (a text) is handed to the
// parent between two of its commands, never between the working out of
// "$k + 1" and its assignment, so every count ends at 1000.
TEST_F(ContextThreads, AChildsEndReachesItsParentBetweenTheParentsCommands)
{
    std::atomic<bool> stop{false};
    std::atomic<int> childRuns{0};
    std::string childFailure;
    std::thread child([&] {
        while (!stop) {
            const std::uint32_t handle = k.Exec("print \"not-a-number\"", "kid");
            if (handle != 0 && childFailure.empty()) childFailure = Failure(handle);
            ++childRuns;
        }
    });
    int wrong = 0;
    std::string first;
    for (int run = 0; run < 200; ++run) {
        const std::uint32_t handle = k.Exec("$simple $k = 0\nwhile ($k < 1000)\n $k = $k + 1\nend");
        const std::string value = k.Variable("k").value.value_or("(none)");
        if (handle != 0 || value != "1000") {
            if (first.empty()) first = "run " + std::to_string(run) + ": k = " + value + " " + Failure(handle);
            ++wrong;
        }
    }
    stop = true;
    child.join();
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_EQ(childFailure, "");
    EXPECT_GT(childRuns.load(), 0);
    // Once the parent is idle, the child's end is its "result" at once.
    ASSERT_EQ(k.Exec("print \"from the child\"", "kid"), 0u);
    EXPECT_EQ(k.Variable("result").value.value_or("(none)"), "from the child ");
}

// A function of the parent's script, which runs on another thread, is not
// called from the child: the parent's position and heap are its own thread's.
// The child's script finds no such function; the parent's goes on and ends.
TEST_F(ContextThreads, AChildDoesNotCallAFunctionOfItsParentsScriptOnAnotherThread)
{
    ASSERT_EQ(k.Exec("$simple $stop = 0\n$simple $inF = 0"), 0u);
    std::uint32_t parentHandle = 1;
    std::thread parent([&] {
        parentHandle = k.Exec("function \"f\"\n $inF = 1\nend\n$stop = 0\nwhile ($stop == 0)\n $simple $spin = 1\nend");
    });
    // The parent has passed its function and loops.
    for (int i = 0; i < 500 && k.Variable("spin").value != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(k.Variable("spin").value, "1");
    const std::uint32_t call = k.Exec("call \"f\"", "kid");
    const std::string failure = Failure(call);
    EXPECT_EQ(failure, "EFunctionNotFoundException: f: Function with name \"f\" not found");
    EXPECT_EQ(k.Exec("$stop = 1", "kid"), 0u);
    parent.join();
    EXPECT_EQ(parentHandle, 0u) << Failure(parentHandle);
    EXPECT_EQ(k.Variable("inF").value, "0");
}

} // namespace
} // namespace e2e
