// The script engine through the exports with the real flow and heap
// commands: runaway recursion ends in an exception, loops and returns behave,
// and host threads run scripts in contexts of their own at once.

#include "KestrunLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

class EngineLimits : public ::testing::Test {
protected:
    EngineLimits() : k(TKestrunLibrary::Get())
    {
        TLogCapture::Clear();
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    }
    ~EngineLimits() override
    {
        k.Deinitialize();
        k.RegisterLoggingCallBackProcedure(nullptr);
    }
    std::string Var(const std::string& name, const std::string& context = "")
    {
        return k.Variable(name, context).value.value_or("<none>");
    }

    TKestrunLibrary& k;
};

TEST_F(EngineLimits, RunawayRecursionEndsInAClearException)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string self = std::string(tmp ? tmp : "/tmp") + "/engine_limits_self.ks";
    {
        std::ofstream file(self);
        file << "run \"" << self << "\"\n";
    }
    const std::string scripts[] = {
        "function \"f\"\ncall \"f\"\nend\ncall \"f\"",
        "run \"" + self + "\"",
        "print " + std::string(3000, '(') + "1" + std::string(3000, ')'),
    };
    for (const auto& script : scripts) {
        const std::uint32_t handle = k.Exec(script);
        ASSERT_GT(handle, 1u) << script.substr(0, 40);
        const TExceptionInfo info = k.Exception(handle);
        EXPECT_NE(info.message.find("Nesting too deep"), std::string::npos) << info.message;
        // The engine goes on working.
        EXPECT_EQ(k.Exec("$simple $after = 1"), 0u);
        EXPECT_EQ(Var("after"), "1");
    }
}

// Brackets nest commands only where the walk runs them as nested commands:
// those inside a quoted text (at any level), inside a word, or never closed
// nest nothing, and 500 levels below a command are allowed, one more is not.
TEST_F(EngineLimits, OnlyBracketsThatRunCommandsCountAsNesting)
{
    const auto nested = [](int levels) {
        return "$simple $r = " + std::string(levels, '(') + "str add \"a\" \"b\"" + std::string(levels, ')');
    };
    // The innermost command's texts hold brackets that open and close
    // nothing.
    const auto quoted = [](int levels) {
        return "$simple $r = " + std::string(levels, '(') + "str add \")\" \"(\"" + std::string(levels, ')');
    };
    const std::string opened(600, '(');
    const std::string closed(600, ')');
    struct Case {
        std::string script, variable, want, exception;
    };
    // clang-format off
    const Case cases[] = {
        {nested(500), "r", "ab", ""},
        {nested(501), "r", "<none>", "Nesting too deep: more than 500 nested commands, function calls or script runs"},
        {quoted(500), "r", ")(", ""},
        {quoted(501), "r", "<none>", "Nesting too deep: more than 500 nested commands, function calls or script runs"},
        {"$simple $r = \"" + opened + "\"\n$r = str len $r", "r", "600", ""},
        {"$simple $r = (str add \"" + opened + "\" \"" + closed + "\")\n$r = str len $r", "r", "1200", ""},
        {"$simple $r = (str len \"x" + opened + closed + "\")", "r", "1201", ""},
        {"$simple $r\n$r = str x" + opened + "y", "r", "x" + opened + "y", ""},
        {"print \"x\" " + opened + "\n$simple $r = $result\n$r = str len $r", "r", "602", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        k.Deinitialize();
        const std::uint32_t handle = k.Exec(c.script);
        if (c.exception.empty()) {
            EXPECT_EQ(handle, 0u) << c.script.substr(0, 60) << (handle ? k.Exception(handle).message : "");
        } else {
            ASSERT_GT(handle, 1u) << c.script.substr(0, 60);
            EXPECT_EQ(k.Exception(handle).message, c.exception);
        }
        EXPECT_EQ(Var(c.variable), c.want) << c.script.substr(0, 60);
    }
}

TEST_F(EngineLimits, LoopsAndReturns)
{
    struct Case {
        std::string script, variable, want;
    };
    // clang-format off
    const Case cases[] = {
        // "while" as the very first command of a script.
        {"while ($i < 3)\n$i = $i + 1\nend", "i", "3"},
        // "return" inside a loop inside a function ends the function.
        {"function \"f\"\nwhile 1\n$i = $i + 1\nreturn 7\n$i = 100\nend\n$i = 200\nend\ncall \"f\"\n$r = $result",
         "r", "7"},
        {"function \"f\"\nwhile 1\n$i = $i + 1\nreturn 7\nend\nend\ncall \"f\"", "i", "1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        k.Deinitialize();
        ASSERT_EQ(k.Exec("$simple $i = 0\n$simple $r = 0"), 0u);
        EXPECT_EQ(k.Exec(c.script), 0u) << c.script;
        EXPECT_EQ(Var(c.variable), c.want) << c.script;
    }
}

TEST_F(EngineLimits, HostThreadsRunScriptsInTwoContextsAtOnce)
{
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(k.Exec("script context \"one\" create\nscript context \"two\" create"), 0u);
        const auto script = [](int step) {
            return "$simple $n = 0\n$simple $i = 0\nwhile ($i < 200)\n$i = $i + 1\n$n = $n + " + std::to_string(step) +
                   "\nend";
        };
        std::atomic<int> finished{0};
        std::thread one([&] {
            EXPECT_EQ(k.Exec(script(2), "one"), 0u);
            ++finished;
        });
        std::thread two([&] {
            EXPECT_EQ(k.Exec(script(3), "two"), 0u);
            ++finished;
        });
        std::thread reader([&] {
            while (finished < 2) {
                k.Variable("n", "one");
                k.Variable("i", "two");
            }
        });
        one.join();
        two.join();
        reader.join();
        EXPECT_EQ(Var("n", "one"), "400");
        EXPECT_EQ(Var("n", "two"), "600");
        k.Deinitialize();
    }
}

TEST_F(EngineLimits, FirstCallsFromTwoThreadsShareOneStart)
{
    for (int cycle = 0; cycle < 5; ++cycle) {
        k.Deinitialize();
        std::atomic<bool> go{false};
        std::uint32_t results[2] = {99, 99};
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                while (!go)
                    std::this_thread::yield();
                results[t] = k.Exec("kestrun version get");
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(results[0], 0u);
        EXPECT_EQ(results[1], 0u);
    }
}

TEST_F(EngineLimits, TerminateFromAnotherThreadEndsALoop)
{
    ASSERT_EQ(k.Exec("$simple $i = 0"), 0u);
    std::atomic<bool> done{false};
    std::thread runner([&] {
        EXPECT_EQ(k.Exec("while 1\n$i = $i + 1\nend"), 0u);
        done = true;
    });
    // Ask until the script has really started, then once more: the loop ends.
    while (Var("i") == "0" || Var("i") == "")
        std::this_thread::yield();
    k.TerminateScriptProcessing();
    runner.join();
    EXPECT_TRUE(done);
}

// A loop body keeps the processor's lock from one command to the next and
// hands it to a host that waits: every read during the loop gets a value,
// and the values go up.
TEST_F(EngineLimits, HostReadsAVariableWhileALoopBodyRuns)
{
    ASSERT_EQ(k.Exec("$simple $i = 0"), 0u);
    std::thread runner([&] { EXPECT_EQ(k.Exec("while 1\n$i = $i + 1\nend"), 0u); });
    while (Var("i") == "0" || Var("i") == "")
        std::this_thread::yield();
    // A read that finds a command holding the processor's lock past 100 ms
    // is the empty text and no failure; every other read is the counter,
    // which never goes back.
    std::vector<std::string> values;
    int busy = 0;
    while (values.size() < 20 && busy < 200) {
        std::string value = Var("i");
        if (value.empty()) {
            ++busy;
        } else {
            values.push_back(std::move(value));
        }
    }
    k.TerminateScriptProcessing();
    runner.join();
    ASSERT_EQ(values.size(), 20u) << busy << " reads found the processor busy";
    long last = 0;
    for (const std::string& value : values) {
        ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
        const long now = std::stol(value);
        EXPECT_GE(now, last);
        last = now;
    }
}

} // namespace
} // namespace e2e
