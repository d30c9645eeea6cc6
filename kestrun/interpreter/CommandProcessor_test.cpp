/*
 * Runs command lines through a test engine whose stub commands append their names to a string, so
 * a test can assert which segments ran and in what order. The ProcessorLock tests use a bare lock
 * with extra threads to check nesting, timeouts, full release and hand-over. The last test joins
 * the two: one thread runs a command while another asks for the processor's lock.
 */
#include "interpreter/CommandProcessor.h"
#include "testing/FlowCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

using testutil::TTestEngine;

class CommandProcessorTest : public ::testing::Test {
protected:
    // The stubs capture `this` and compare with `failing` when they run, not when they are
    // registered, so a test can choose the failing command after construction and change it
    // between lines.
    CommandProcessorTest()
    {
        testutil::AddFlowCommands(engine);
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            engine.Add(name, [this, name](TCommandContext&, const std::u16string&) {
                ran += Utf16ToUtf8(name);
                return std::u16string(name) == failing ? CRFailure : CRSuccess;
            });
        }
    }
    // The empty context name selects the default context, the one `engine.Var` reads when a test
    // gives it no name.
    bool Line(const std::u16string& line, bool help, TCommandResult& result)
    {
        return engine.Processor().ProcessCommandLine(std::u16string(), line, help, result);
    }

    TTestEngine engine;
    std::string ran;
    std::u16string failing;
};

TEST_F(CommandProcessorTest, CommentsAndEmptyLines)
{
    for (const char16_t* line : {u"#", u"  # a; b", u"#a;b;c"}) {
        // 5 is a marker that no stub returns: a comment line must overwrite it with 0, while a
        // blank line resolves to nothing and must leave it alone.
        TCommandResult result = 5;
        EXPECT_TRUE(Line(line, true, result));
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(ran, "");
    for (const char16_t* line : {u"", u"   "}) {
        TCommandResult result = 5;
        EXPECT_FALSE(Line(line, true, result));
        EXPECT_EQ(result, 5);
    }
}

TEST_F(CommandProcessorTest, SegmentsWithAndWithoutHelp)
{
    failing = u"b";
    TCommandResult result = 0;
    // Without help the failure of "b" does not stop the line, and the 0 from "c" replaces its 1 in
    // `result`.
    EXPECT_TRUE(Line(u"a; b ;c", false, result));
    EXPECT_EQ(ran, "abc");
    EXPECT_EQ(result, 0);

    ran.clear();
    // Cleared so that the help text found below can only come from the second run.
    engine.logger->lines.clear();
    // With help the line ends at "b": "c" is missing from `ran`, and both `result` and "cmdRes"
    // keep the 1.
    EXPECT_TRUE(Line(u"a;b;c", true, result));
    EXPECT_EQ(ran, "ab");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"1");
    EXPECT_TRUE(engine.Logged("Help for \"/ b\":"));
}

TEST_F(CommandProcessorTest, ARaisingCommandKeepsTheEarlierCmdRes)
{
    failing = u"a";
    TCommandResult result = 0;
    EXPECT_TRUE(Line(u"a", false, result));
    // The exception leaves before a code is stored, so "cmdRes" still holds the 1 from "a".
    EXPECT_THROW(Line(u"throw", false, result), Exception);
    EXPECT_EQ(engine.Var(u"cmdRes"), u"1");
}

TEST_F(CommandProcessorTest, ScriptContexts)
{
    TCommandProcessor& p = engine.Processor();
    auto threadParam = engine.threadParam;
    p.CreateScriptContext(u"Main", threadParam);
    // Names differing only in case are two contexts, each with its own "x".
    p.CreateScriptContext(u"main", threadParam);
    engine.SetVar(u"x", u"upper", u"Main");
    engine.SetVar(u"x", u"lower", u"main");
    EXPECT_EQ(engine.Var(u"x", u"Main"), u"upper");
    EXPECT_EQ(engine.Var(u"x", u"main"), u"lower");

    // Creating again replaces the context in its place.
    p.CreateScriptContext(u"Main", threadParam);
    EXPECT_THROW(engine.Var(u"x", u"Main"), EVariableNotFoundException);
    // The default context, "Main" and "main"; "Main" still being at index 1 shows that the
    // replacement was not appended.
    ASSERT_EQ(p.ScriptContexts().size(), 3u);
    EXPECT_EQ(p.ScriptContexts()[1]->Name(), u"Main");

    // A child sees its parent's variables, and outlives the parent's removal.
    engine.SetVar(u"p", u"from parent", u"main");
    p.CreateScriptContext(u"child", u"main");
    p.DestroyScriptContext(u"main");
    EXPECT_EQ(engine.Var(u"p", u"child"), u"from parent");

    p.DestroyScriptContext(u""); // the default context stays
    EXPECT_EQ(p.ScriptContexts().front()->Name(), u"");
    try {
        p.DestroyScriptContext(u"main");
        FAIL();
    } catch (const EContextNotFound& e) {
        EXPECT_EQ(e.Message(), u"The context: main can not be found!");
    }
    EXPECT_THROW(p.CreateScriptContext(u"orphan", u"none"), EContextNotFound);
}

TEST_F(CommandProcessorTest, NextPossibleCommands)
{
    engine.Add(u"cs enc file $src", [](TCommandContext&, const std::u16string&) { return CRSuccess; });
    engine.Add(u"cs enc2 $src", [](TCommandContext&, const std::u16string&) { return CRSuccess; });
    engine.Add(u"cs dec $src", [](TCommandContext&, const std::u16string&) { return CRSuccess; });
    std::vector<std::u16string> got;
    engine.Processor().GetNextPossibleCommands(u"cs e", got);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"enc", u"enc2"}));
    // The trailing blank asks for the next word instead of completing "cs". The answer is sorted,
    // as "dec" was registered last, and it replaces what `got` held.
    engine.Processor().GetNextPossibleCommands(u"cs ", got);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"dec", u"enc", u"enc2"}));
    engine.Processor().GetNextPossibleCommands(u"cs enc2", got);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"$"}));
}

TEST(ProcessorLock, ReentrantTimedAndFullyReleasable)
{
    TProcessorLock lock;
    ASSERT_TRUE(lock.Lock(TProcessorLock::kInfinite));
    ASSERT_TRUE(lock.Lock(0)); // the owner takes it again at once
    std::atomic<bool> other{false};
    // A thread without a hold has to wait, and gives up after 20 ms because the main thread keeps
    // both of its holds.
    std::thread t([&] { other = lock.Lock(20); });
    t.join();
    EXPECT_FALSE(other.load());

    const int count = lock.ReleaseAll();
    EXPECT_EQ(count, 2);
    std::thread u([&] {
        // With a timeout of 0 this succeeds only if ReleaseAll left no hold behind.
        other = lock.Lock(0);
        lock.UnLock();
    });
    u.join();
    EXPECT_TRUE(other.load());
    lock.Reacquire(count);
    lock.UnLock();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.UnLock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    lock.UnLock(); // not held: nothing happens
}

TEST(ProcessorLock, ThreadsThatWaitAreWokenAndTakeTurns)
{
    TProcessorLock lock;
    int shared = 0; // changed only under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(lock.Lock(TProcessorLock::kInfinite));
                if (i % 2 == 0) {
                    ASSERT_TRUE(lock.Lock(0)); // a nested hold
                }
                // The read and the write are kept apart on purpose: if two threads were ever
                // inside together, one increment would be lost and the total would fall short of
                // 8000.
                const int seen = shared;
                if ((i + t) % 64 == 0) std::this_thread::yield(); // let the others queue up
                shared = seen + 1;
                if (i % 2 == 0) lock.UnLock();
                EXPECT_TRUE(lock.HeldByCurrentThread());
                if (i % 3 == 0) {
                    // The nested hold of even rounds is already gone, so one is left. Other
                    // threads may change `shared` before Reacquire returns, which is why the
                    // update is finished by now.
                    const int count = lock.ReleaseAll();
                    EXPECT_EQ(count, 1);
                    EXPECT_FALSE(lock.HeldByCurrentThread());
                    lock.Reacquire(count);
                }
                lock.UnLock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 4 * 2000);
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// A yield keeps every hold of its thread when nobody waits, and otherwise
// hands the lock to the waiting thread before it takes its holds back.
TEST(ProcessorLock, YieldHandsTheLockToAWaitingThread)
{
    TProcessorLock lock;
    ASSERT_TRUE(lock.Lock(TProcessorLock::kInfinite));
    ASSERT_TRUE(lock.Lock(0));
    lock.Yield();
    EXPECT_TRUE(lock.HeldByCurrentThread());

    std::atomic<bool> had{false};
    std::thread waiter([&] {
        ASSERT_TRUE(lock.Lock(TProcessorLock::kInfinite));
        had = true;
        lock.UnLock();
    });
    // Yield returns at once until the waiter has queued up. The loop ends only if Yield then lets
    // go of both holds, since one kept back would shut the waiter out.
    while (!had)
        lock.Yield();
    waiter.join();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.UnLock();
    EXPECT_TRUE(lock.HeldByCurrentThread()); // both holds came back
    lock.UnLock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    lock.Yield(); // not held: nothing happens
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

TEST_F(CommandProcessorTest, AHandlerThatReleasesTheLockLetsOthersThrough)
{
    std::atomic<bool> inside{false}, release{false};
    engine.Add(u"wait", [&](TCommandContext&, const std::u16string&) {
        // Comes before `inside` is set, so the main thread asks for the lock only after it has
        // been let go. "hold" is the same handler without this line.
        TCommandProcessor::TUnlocked unlocked;
        inside = true;
        while (!release)
            std::this_thread::yield();
        return CRSuccess;
    });
    engine.Add(u"hold", [&](TCommandContext&, const std::u16string&) {
        inside = true;
        while (!release)
            std::this_thread::yield();
        return CRSuccess;
    });
    for (const char16_t* command : {u"wait", u"hold"}) {
        inside = release = false;
        std::thread runner([&] {
            TCommandResult result = 0;
            engine.Command(command, result);
        });
        while (!inside)
            std::this_thread::yield();
        // The wait must be bounded: "hold" keeps the lock until `release` is set, which happens
        // only after this call returns.
        const bool taken = engine.Processor().Lock(50);
        // Given back before the join, because the runner needs the lock again when its TUnlocked
        // ends.
        if (taken) engine.Processor().UnLock();
        release = true;
        runner.join();
        EXPECT_EQ(taken, std::u16string(command) == u"wait") << Utf16ToUtf8(command);
    }
}

} // namespace
} // namespace kestrun
