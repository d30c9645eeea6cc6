// The library front through its exports, with commands of the test
// registered into the running processor: failures of every kind reach the
// host as handles, GetVariable's lock rules, the terminate flag, and host
// threads running scripts in contexts of their own at once.

#include "kestrun.h"

#include "base/QelException.h"
#include "interpreter/CommandProcessor.h"
#include "library/DllMain.h"
#include "testing/TestEngine.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

// What the four exception reads give for one handle, gathered so that a test can compare it field
// by field.
struct TInfo {
    std::u16string type;
    std::uint32_t code = 0;
    std::u16string name, message;
};

// Reads a handle through all four exports; a read that fails is reported as a test failure here
// and leaves its field at the default or at the buffer's older text.
TInfo Read(std::uint32_t handle)
{
    TInfo info;
    char16_t buffer[256];
    std::int32_t length = 0;
    // The type read takes its size in bytes, the name and message reads in characters: 400 bytes
    // are the same 200 units. The exports write a NUL after the units they copy, so the buffer
    // must hold at least 201.
    EXPECT_EQ(GetExceptionType(handle, buffer, 400, &length), 0u);
    info.type = buffer;
    EXPECT_EQ(GetExceptionCode(handle, &info.code), 0u);
    EXPECT_EQ(GetExceptionName(handle, buffer, 200, &length), 0u);
    info.name = buffer;
    EXPECT_EQ(GetExceptionMessage(handle, buffer, 200, &length), 0u);
    info.message = buffer;
    return info;
}

std::u16string Variable(const char16_t* context, const char16_t* name)
{
    // The mark tells an untouched buffer from an empty value: a call that wrote nothing would
    // yield "#". On input the length is the capacity with the NUL, so a value of 64 units or more
    // comes back as an empty text.
    char16_t buffer[64] = {u'#'};
    std::int32_t length = 64;
    EXPECT_EQ(GetVariable(context, name, buffer, &length), 0u);
    return buffer;
}

class LibraryFront : public ::testing::Test {
protected:
    // The library must run before the first Add, since commands are registered into its processor.
    LibraryFront()
    {
        EXPECT_EQ(Initialize(), 0u);
        Add(u"ut throw int", [](TCommandContext&, const std::u16string&) -> TCommandResult { throw 42; });
        Add(u"ut throw qel", [](TCommandContext&, const std::u16string&) -> TCommandResult {
            throw EQelException(u"PadException", 7, u"N", u"M");
        });
        Add(u"ut throw std",
            [](TCommandContext&, const std::u16string&) -> TCommandResult { throw std::runtime_error("plain"); });
        AddIncrement();
    }
    // The destructor's body runs before the members are destroyed, so the library stops while
    // m_commands still exists. Commands that captured locals of a test body must not be run from
    // here on.
    ~LibraryFront() override { Deinitialize(); }

    // "ut inc" adds one to the context's variable n.
    void AddIncrement()
    {
        Add(u"ut inc", [](TCommandContext& c, const std::u16string&) {
            std::int32_t n = 0;
            try {
                // A variable not yet set raises the exception below and counts as 0, so the first
                // run in a context stores "1".
                n = c.Heap()->GetValue(u"n")->GetValueAsInteger();
            } catch (const EVariableNotFoundException&) {
            }
            c.Heap()->SetVariable(u"n", MakeSimpleVariable(IntToStr(n + 1)));
            return CRSuccess;
        });
    }

    // "ut tick" counts its runs; the first waits until a stop is asked for.
    void AddTickThatWaitsForAStop(std::atomic<int>& ticks)
    {
        Add(u"ut tick", [&ticks](TCommandContext& c, const std::u16string&) {
            // The count rises before the wait, so a test that sees a nonzero value knows that the
            // command is running. Later runs skip the loop and return at once.
            if (++ticks == 1)
                while (!c.Terminating())
                    std::this_thread::yield();
            return CRSuccess;
        });
    }
    void Add(std::u16string_view syntax, TCommandFunction function)
    {
        m_commands.Add(syntax, u"test command", std::move(function));
    }

    testutil::TTestCommands m_commands;
};

TEST_F(LibraryFront, EveryKindOfFailureBecomesAHandle)
{
    struct Case {
        const char16_t* script;
        std::u16string type, name, message;
        std::uint32_t code;
    };
    // clang-format off
    const Case cases[] = {
        {u"ut throw int", u"ForeignException", u"Exception", u"an object that is no exception was thrown",
         0xFFFFFFFFu},
        {u"ut throw qel", u"PadException", u"N", u"M", 7},
        {u"ut throw std", u"ForeignException", u"Exception", u"plain", 0xFFFFFFFFu},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The 5 is a mark: a failed call must leave the out-parameter as it was.
        std::int32_t runResult = 5;
        const std::uint32_t handle = ExecScript(u"", c.script, &runResult);
        // 0 is success and 1 a failure for which no exception was kept, so only values above 1 can
        // be read as handles.
        ASSERT_GT(handle, 1u) << Utf16ToUtf8(c.script);
        EXPECT_EQ(runResult, 5);
        const TInfo info = Read(handle);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.message, c.message);
    }
}

TEST_F(LibraryFront, GetVariableGivesUpAfterAHundredMilliseconds)
{
    std::atomic<bool> inside{false}, release{false};
    Add(u"ut hold", [&](TCommandContext&, const std::u16string&) {
        inside = true;
        while (!release)
            std::this_thread::yield();
        return CRSuccess;
    });
    // Gives n the value 1 first, so that the empty text read below can only come from the busy
    // processor and not from a missing variable.
    ASSERT_EQ(ExecScript(u"", u"ut inc", nullptr), 0u);
    std::thread script([] { EXPECT_EQ(ExecScript(u"", u"ut hold", nullptr), 0u); });
    // The read must not start before the command holds the processor, or it would simply return
    // "1".
    while (!inside)
        std::this_thread::yield();
    char16_t buffer[8] = {u'#', u'#'};
    std::int32_t length = 8;
    // EXPECT, not ASSERT, while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the process.
    EXPECT_EQ(GetVariable(u"", u"n", buffer, &length), 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(buffer[0], u'\0');
    // Released only after the read has given up; the join then makes sure the processor is free
    // for the last read, which finds the value unharmed.
    release = true;
    script.join();
    EXPECT_EQ(Variable(u"", u"n"), u"1");
}

TEST_F(LibraryFront, TerminateEndsTheScriptBeforeItsNextCommand)
{
    std::atomic<int> ticks{0};
    AddTickThatWaitsForAStop(ticks);
    std::u16string script;
    for (int i = 0; i < 1000; ++i)
        script += u"ut tick\n";
    std::thread runner([&] { EXPECT_EQ(ExecScript(u"", script.c_str(), nullptr), 0u); });
    // A stop asked for before the run begins would be cleared by it, and the first tick would then
    // wait forever.
    while (ticks == 0)
        std::this_thread::yield();
    EXPECT_EQ(TerminateScriptProcessing(), 0u);
    runner.join();
    EXPECT_EQ(ticks.load(), 1);
    // The next run clears the flag.
    EXPECT_EQ(ExecScript(u"", u"ut tick", nullptr), 0u);
    // The count is already past 1, so this tick does not wait: 1 becomes 2.
    EXPECT_EQ(ticks.load(), 2);
}

// A host may ask from a signal handler, even one that interrupts the very
// thread that runs the script; a stopped library is not started by it.
TEST_F(LibraryFront, TerminateFromASignalHandlerEndsTheScript)
{
    std::atomic<int> ticks{0};
    AddTickThatWaitsForAStop(ticks);
    struct sigaction action {
    }, saved{};
    // A lambda without captures converts to the plain function pointer that sigaction needs.
    action.sa_handler = [](int) { TerminateScriptProcessing(); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    std::thread runner([&] { EXPECT_EQ(ExecScript(u"", u"ut tick\nut tick\n", nullptr), 0u); });
    while (ticks == 0)
        std::this_thread::yield();
    // Sends the signal to the runner itself, which cannot have ended: its first tick waits for
    // this very request. The native handle is valid only until the join.
    pthread_kill(runner.native_handle(), SIGUSR1);
    runner.join();
    // Restored after the join, when the signal has been handled; under the default action SIGUSR1
    // would end the process.
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(ticks.load(), 1);

    Deinitialize();
    // Asks the inner function because the export would fall back to a call that starts the
    // library. The fixture's own Deinitialize then finds nothing to stop.
    EXPECT_FALSE(TDllMain::TerminateScriptProcessingIfStarted());
    EXPECT_EQ(TDllMain::Instance(), nullptr);
}

TEST_F(LibraryFront, HostThreadsRunScriptsInTwoContextsAtOnce)
{
    for (int cycle = 0; cycle < 2; ++cycle) {
        // The second cycle repeats the run on a restarted library, whose new processor needs the
        // command registered again.
        if (cycle > 0) {
            Deinitialize();
            ASSERT_EQ(Initialize(), 0u);
            AddIncrement();
        }
        // Fetched in each cycle, since the restart replaces the processor; the reference and
        // threadParam go out of scope before the next Deinitialize.
        TCommandProcessor& processor = TCommandProcessor::Instance();
        const auto threadParam = processor.GetScriptContext(u"")->ThreadParam();
        processor.CreateScriptContext(u"one", threadParam);
        processor.CreateScriptContext(u"two", threadParam);

        std::u16string script;
        // One increment a line: each context must end at exactly 400. A lost update would leave
        // less, a shared variable would show more.
        for (int i = 0; i < 400; ++i)
            script += u"ut inc; ls\n";
        std::atomic<int> finished{0};
        const auto run = [&](const char16_t* context) {
            std::int32_t runResult = -1;
            EXPECT_EQ(ExecScript(context, script.c_str(), &runResult), 0u);
            EXPECT_EQ(runResult, 0);
            // Reached even when an expectation above fails, so the reader's loop ends in either
            // case.
            ++finished;
        };
        std::thread one(run, u"one");
        std::thread two(run, u"two");
        std::thread reader([&] {
            while (finished < 2) {
                // Busy or not, the reads succeed or name a missing variable.
                std::int32_t length = 0;
                // Both 0 and a readable handle pass; 1 would mean a failure without an exception
                // to read.
                EXPECT_NE(GetVariable(u"one", u"cmdRes", nullptr, &length), 1u);
                EXPECT_NE(GetVariable(u"two", u"n", nullptr, &length), 1u);
            }
        });
        one.join();
        two.join();
        reader.join();
        EXPECT_EQ(Variable(u"one", u"n"), u"400");
        EXPECT_EQ(Variable(u"two", u"n"), u"400");
    }
}

} // namespace
} // namespace kestrun
