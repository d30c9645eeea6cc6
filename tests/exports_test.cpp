// The ten exports driven as a host does: buffer rules, the start and stop,
// the logging callback, kept exceptions and the script walk through them.

#include "KestrunLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// Drives the library's exports through one shared wrapper object and checks what comes back: a
// return of 0 means success, and a failure is a handle above 1 that the exception reads turn into
// type, name, code and message. Scripts run through Exec, results are read back from the variable
// cmdRes, and logged text arrives through a callback that fills the static TLogCapture. Library,
// heap, kept exceptions and captured lines outlive a single call, so the tests stop the library or
// clear the capture wherever old state would change an answer. The later tests do the same from
// inside the callback and from two threads.
constexpr std::uint32_t kForeignCode = 4294967295u;

// The constructor does not start the library; a test that needs a real start or an empty heap
// calls Initialize or Deinitialize itself. Since the library object is shared by the tests,
// whatever a test registers or leaves running must be undone by the destructor.
class Exports : public ::testing::Test {
protected:
    Exports() : k(TKestrunLibrary::Get())
    {
        TLogCapture::Clear();
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    }
    ~Exports() override
    {
        // The stop comes first, while the capture callback is still registered, so the shutdown
        // lines have somewhere to go. After that the library holds no callback into the test.
        k.Deinitialize();
        k.RegisterLoggingCallBackProcedure(nullptr);
    }
    // A handle of a known exception: the context "nope" does not exist.
    std::uint32_t ContextNotFound()
    {
        const std::uint32_t handle = k.Exec("ls", "nope");
        // EXPECT and not ASSERT: GoogleTest's fatal assertions work only in functions that return
        // void.
        EXPECT_GT(handle, 1u);
        return handle;
    }

    TKestrunLibrary& k;
};

// ---- scripts through ExecScript ----

TEST_F(Exports, ScriptsWithTheBuiltInWords)
{
    struct Case {
        std::string script;
        std::vector<std::string> logged; // each must end a log line
        // An empty text means that cmdRes must not exist after the run, which is a different
        // result from the text "0".
        std::string cmdRes;
    };
    const std::vector<Case> cases = {
        // A walk that resolves nothing still stores the code the script
        // carried so far (0), as the processor does.
        {"", {}, ""},
        {"// a comment\n# another\n\n   \n;;", {}, ""},
        {"ls", {"possible commands for \"/\":"}, "0"},
        {"pt", {"Command Tree for \"/\":"}, "0"},
        {"?", {"Help for \"/\":", "Root Command node"}, "0"},
        {"HELP", {"Help for \"/\":"}, "0"},
        {"unknown", {"[/] command unknown: unknown", "[TScriptProcessor] ProcessCommandLine failed"}, "0"},
        {"heap 5", {"[heap] no variable expected"}, "0"},
        {"heap (ls)", {"[heap] no sub command or variable expected"}, "0"},
        {";", {"[/] command unknown: ;"}, "0"},
        {"ls\r\nls\rls", {"possible commands for \"/\":"}, "0"},
    };
    for (const auto& c : cases) {
        k.Deinitialize(); // a fresh heap for each case
        // Cleared after the stop, so that neither its lines nor those of the case before count. A
        // left-over "ProcessCommandLine failed" would make the check of runResult below expect 1
        // instead of 0.
        TLogCapture::Clear();
        // Starts at a value that no case expects, so a run that never writes its result is
        // noticed.
        std::int32_t runResult = -1;
        EXPECT_EQ(k.Exec(c.script, "", &runResult), 0u) << c.script;
        // A run that ended on a command that resolved to nothing reports 1.
        EXPECT_EQ(runResult, TLogCapture::Logged("[TScriptProcessor] ProcessCommandLine failed") ? 1 : 0) << c.script;
        for (const auto& line : c.logged)
            EXPECT_TRUE(TLogCapture::Logged(line)) << c.script << " wants " << line;
        const auto cmdRes = k.Variable("cmdRes");
        if (c.cmdRes.empty()) {
            ASSERT_TRUE(cmdRes.failure.has_value()) << c.script;
            EXPECT_EQ(cmdRes.failure->message, "Variable cmdRes not found") << c.script;
        } else {
            EXPECT_EQ(cmdRes.value.value_or("<none>"), c.cmdRes) << c.script;
        }
    }
}

// The walk through a command set's nodes, with the pad-manager commands.
TEST_F(Exports, CommandWalkThroughTheTree)
{
    // These cases share one running library, as no stop comes between them; a case that leaves
    // something on the heap would be seen by the next ones.
    struct Case {
        std::string script;
        std::vector<std::string> logged;
        bool ended; // "ProcessCommandLine failed"
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"padComManager ls", {"possible commands for \"/ padComManager\":", "  list", "  reset"}, false},
        {"padComManager pad count ?",
         {"Help for \"/ padComManager pad count\":", "Intermediate SubCommand",
          "possible commands for \"/ padComManager pad count\":", "  get"},
         false},
        {"PADCOMMANAGER Pad Count Get", {}, false},
        {"padComManager nothing", {"[padComManager] command unknown: nothing"}, true},
        {"padComManager 5", {"[padComManager] no variable expected"}, true},
        {"padComManager (padComManager list)", {"[padComManager] no sub command or variable expected"}, true},
        {"padComManager set logging enabled", {"[enabled] no default command available"}, true},
        {"padComManager set logging enabled (padComManager nothing)",
         {"[padComManager] command unknown: nothing", "[enabled] intRes = 0 intResult = 0"}, true},
        {"padComManager set logging enabled (padComManager some pads available", {
         "[enabled] no corresponding closing bracket found"}, true},
        {"padComManager set logging enabled (padComManager some pads available)", {}, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        TLogCapture::Clear();
        std::int32_t runResult = -1;
        // The added "ls" is a probe: it lists the commands for "/" if the walk gets that far. The
        // listing of "padComManager ls" names "/ padComManager" and so is not mistaken for it.
        // Exec returns 0 even for an ended walk; the end shows in runResult, which is then 1.
        EXPECT_EQ(k.Exec(c.script + "\nls", "", &runResult), 0u) << c.script;
        EXPECT_EQ(runResult, c.ended ? 1 : 0) << c.script;
        for (const auto& line : c.logged)
            EXPECT_TRUE(TLogCapture::Logged(line)) << c.script << " wants " << line;
        // Compared with the flag instead of just expected, so a failure line in a case that should
        // go through is an error too.
        EXPECT_EQ(TLogCapture::Logged("[TScriptProcessor] ProcessCommandLine failed"), c.ended) << c.script;
        // Nothing after a command that resolved to nothing runs.
        EXPECT_EQ(TLogCapture::Logged("possible commands for \"/\":"), !c.ended) << c.script;
    }
}

TEST_F(Exports, UnknownContextRaisesThroughAHandle)
{
    std::int32_t runResult = 77;
    const std::uint32_t handle = k.Exec("ls", "nope", &runResult);
    EXPECT_EQ(runResult, 77); // out-parameters stay untouched on failure
    EXPECT_EQ(k.Exception(handle), (TExceptionInfo{"ForeignException", kForeignCode, "EContextNotFound",
                                                   "The context: nope can not be found!"}));
    // Spelled with a capital, to show that the message repeats the context name as the caller
    // wrote it.
    const auto variable = k.Variable("cmdRes", "Nope");
    ASSERT_TRUE(variable.failure.has_value());
    EXPECT_EQ(variable.failure->message, "The context: Nope can not be found!");
    EXPECT_TRUE(TLogCapture::Logged(
        "Exception caught: ForeignException: EContextNotFound[4294967295]: The context: nope can not be found!"));
}

TEST_F(Exports, NullTextsAreEmptyTexts)
{
    std::int32_t runResult = -1;
    EXPECT_EQ(k.ExecScript(nullptr, nullptr, &runResult), 0u);
    EXPECT_EQ(runResult, 0);
    // Here the context and the result pointer are null and the script is real; it stores the
    // cmdRes that is read below.
    EXPECT_EQ(k.ExecScript(nullptr, u"ls", nullptr), 0u);
    std::int32_t length = 0;
    // A null buffer is accepted because the capacity passed in is 0. The call still reports the
    // length: "0" is one character, and the NUL is not counted.
    EXPECT_EQ(k.GetVariable(nullptr, u"cmdRes", nullptr, &length), 0u);
    EXPECT_EQ(length, 1);
}

// ---- buffer rules ----

TEST_F(Exports, ExceptionReadBufferRules)
{
    // Both texts have 16 characters, so the full length is 32 for the type, in bytes, and 16 for
    // the name, in characters.
    const std::uint32_t handle = ContextNotFound(); // type ForeignException, name EContextNotFound
    struct Case {
        bool name;         // GetExceptionName, else GetExceptionType
        // The size covers the text without its NUL, which is written behind it, so a buffer needs
        // room for one unit more. Size 7 gives the name "EContex" and a NUL, eight units; for the
        // type, 7 bytes hold three whole units, "For", and the NUL follows. Zero and negative
        // sizes give just the NUL.
        std::int32_t size; // bytes for the type, characters for the name
        bool buffer, length;
        std::u16string text; // what the buffer holds, NUL excluded
        // The full length whatever the size was, so a cut text can be noticed; -1 stands for a
        // call without a length pointer, which leaves the start value alone.
        std::int32_t reported;
    };
    const Case cases[] = {
        {false, 7, true, true, u"For", 32},
        {false, 0, true, true, u"", 32},
        {false, -4, true, true, u"", 32},
        {false, 100, true, false, u"ForeignException", -1},
        {false, 0, false, true, u"\xFFFF", 32},
        {true, 7, true, true, u"EContex", 16},
        {true, 16, true, true, u"EContextNotFound", 16},
        {true, 0, true, true, u"", 16},
        {true, -1, true, true, u"", 16},
        {true, 3, true, false, u"ECo", -1},
        {true, 3, false, true, u"\xFFFF", 16},
    };
    for (const auto& c : cases) {
        // Filled with a unit that occurs in none of the texts, so that the checks below can tell
        // written units from untouched ones.
        std::u16string buffer(40, u'\xFFFF');
        std::int32_t length = -1;
        const auto read = c.name ? k.GetExceptionName : k.GetExceptionType;
        ASSERT_EQ(read(handle, c.buffer ? buffer.data() : nullptr, c.size, c.length ? &length : nullptr), 0u);
        if (c.buffer) {
            EXPECT_EQ(buffer.substr(0, c.text.size()), c.text) << c.name << " " << c.size;
            EXPECT_EQ(buffer[c.text.size()], u'\0') << c.name << " " << c.size;
            // The unit behind the NUL must be untouched: the call neither pads the buffer nor
            // writes past the terminator.
            EXPECT_EQ(buffer[c.text.size() + 1], u'\xFFFF') << c.name << " " << c.size;
        } else {
            EXPECT_EQ(buffer[0], u'\xFFFF');
        }
        EXPECT_EQ(length, c.reported) << c.name << " " << c.size;
    }
    // The message counts characters like the name.
    std::u16string message(40, u'\xFFFF');
    std::int32_t length = 0;
    ASSERT_EQ(k.GetExceptionMessage(handle, message.data(), 5, &length), 0u);
    // The length 6 is given explicitly so that the NUL takes part in the comparison; built from
    // the literal alone, the string would end before it.
    EXPECT_EQ(message.substr(0, 6), std::u16string(u"The c\0", 6));
    EXPECT_EQ(length, 35);
}

TEST_F(Exports, ExceptionCodeWithoutPointerLooksNothingUp)
{
    // Handle 12345 was never given out, yet the call succeeds: with no place to put the code it
    // returns before any lookup.
    EXPECT_EQ(k.GetExceptionCode(12345, nullptr), 0u);
    std::uint32_t code = 0;
    EXPECT_EQ(k.GetExceptionCode(ContextNotFound(), &code), 0u);
    EXPECT_EQ(code, kForeignCode);
}

TEST_F(Exports, UnknownHandleGivesANewHandle)
{
    k.Initialize();
    // The other three reads look the handle up even without pointers.
    for (auto read : {k.GetExceptionType, k.GetExceptionName, k.GetExceptionMessage}) {
        const std::uint32_t handle = read(12345, nullptr, 0, nullptr);
        ASSERT_GT(handle, 1u);
        // The failed read is itself kept as an exception, under the handle it returned, and its
        // message names the handle that was asked for.
        EXPECT_EQ(k.Exception(handle), (TExceptionInfo{"ForeignException", kForeignCode, "EArgumentException",
                                                       "handle \"12345\" not found!!!"}));
    }
    std::uint32_t code = 0;
    const std::uint32_t handle = k.GetExceptionCode(12345, &code);
    EXPECT_GT(handle, 1u);
    EXPECT_EQ(code, 0u);
}

TEST_F(Exports, GetVariableBufferRules)
{
    ASSERT_EQ(k.Exec("ls"), 0u); // cmdRes = "0"
    struct Case {
        // Unlike the size of the exception reads, this capacity includes the NUL. With 1 there is
        // room for the NUL alone, with 2 for "0" and the NUL, and with 0 or less the buffer is not
        // touched.
        std::int32_t capacity;
        std::u16string buffer; // after the call, first three units
    };
    const Case cases[] = {
        {0, u"\xFFFF\xFFFF\xFFFF"},
        {-3, u"\xFFFF\xFFFF\xFFFF"},
        {1, std::u16string(u"\0\xFFFF\xFFFF", 3)},
        {2, std::u16string(u"0\0\xFFFF", 3)},
        {3, std::u16string(u"0\0\xFFFF", 3)},
    };
    for (const auto& c : cases) {
        std::u16string buffer(3, u'\xFFFF');
        // The parameter works both ways: it goes in as the capacity and comes back as the length
        // of the whole text, 1 here, even if nothing was copied.
        std::int32_t length = c.capacity;
        ASSERT_EQ(k.GetVariable(u"", u"cmdRes", buffer.data(), &length), 0u) << c.capacity;
        EXPECT_EQ(buffer, c.buffer) << c.capacity;
        EXPECT_EQ(length, 1) << c.capacity;
    }
}

TEST_F(Exports, NullPointersRaiseArgumentExceptions)
{
    ASSERT_EQ(k.Exec("ls"), 0u);
    const std::uint32_t noLength = k.GetVariable(u"", u"cmdRes", nullptr, nullptr);
    ASSERT_GT(noLength, 1u);
    EXPECT_EQ(k.Exception(noLength).name, "EArgumentException");
    EXPECT_EQ(k.Exception(noLength).message, "GetVariable: the parameter length is null");

    // A capacity above 0 promises a buffer, so null is refused here, while the same call with 0 is
    // a plain query for the length. The failure leaves the 10 as it was.
    std::int32_t length = 10;
    const std::uint32_t noBuffer = k.GetVariable(u"", u"cmdRes", nullptr, &length);
    ASSERT_GT(noBuffer, 1u);
    EXPECT_EQ(k.Exception(noBuffer).message, "GetVariable: the parameter buffer is null");
    EXPECT_EQ(length, 10);
}

TEST_F(Exports, MissingVariable)
{
    const auto variable = k.Variable("nothing");
    ASSERT_TRUE(variable.failure.has_value());
    EXPECT_EQ(*variable.failure, (TExceptionInfo{"ForeignException", kForeignCode, "EVariableNotFoundException",
                                                 "Variable nothing not found"}));
}

// ---- kept exceptions ----

TEST_F(Exports, SixteenExceptionsAreKept)
{
    std::vector<std::uint32_t> handles;
    // One more than is kept: the 17th exception pushes out the first, handles[0].
    for (int i = 0; i < 17; ++i)
        handles.push_back(ContextNotFound());
    std::int32_t length = 0;
    const std::uint32_t gone = k.GetExceptionName(handles[0], nullptr, 0, &length);
    EXPECT_GT(gone, 1u);
    EXPECT_EQ(k.Exception(gone).message, "handle \"" + std::to_string(handles[0]) + "\" not found!!!");
    // The read of the evicted handle took a place too: handles[1] is gone now.
    for (std::size_t i = 2; i < handles.size(); ++i) {
        // Successful reads take no place, so the loop pushes nothing out: the 15 handles from
        // index 2 on and the one in "gone" make up the 16.
        EXPECT_EQ(k.GetExceptionName(handles[i], nullptr, 0, &length), 0u) << i;
        EXPECT_EQ(length, 16);
    }
    // Reading twice gives the same values.
    EXPECT_EQ(k.Exception(handles[16]), k.Exception(handles[16]));
}

// ---- start and stop ----

TEST_F(Exports, StartStopCycles)
{
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_EQ(k.Initialize(), 0u);
        // A second start, like the second stop below, is answered with success, so a host need not
        // track whether the library runs.
        EXPECT_EQ(k.Initialize(), 0u);
        EXPECT_EQ(k.Exec("ls;?;pt"), 0u);
        EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "0");
        EXPECT_EQ(k.Deinitialize(), 0u);
        EXPECT_EQ(k.Deinitialize(), 0u);
    }
}

TEST_F(Exports, HandlesDoNotSurviveARestart)
{
    const std::uint32_t before = ContextNotFound();
    k.Deinitialize();
    std::int32_t length = 0;
    const std::uint32_t after = k.GetExceptionName(before, nullptr, 0, &length);
    EXPECT_GT(after, 1u);
    // The number must not come round again after a restart, or a handle that a host still holds
    // would name some other exception.
    EXPECT_NE(after, before);
    EXPECT_EQ(k.Exception(after).name, "EArgumentException");
}

TEST_F(Exports, CallbackBeforeStartAndAfterStop)
{
    // Stops the library first, so that the Initialize below is a real start with its banner.
    k.Deinitialize();
    TLogCapture::Clear();
    ASSERT_EQ(k.Initialize(), 0u); // the callback was registered before
    const auto started = TLogCapture::Lines();
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started.front().find("libkestrun.so"), std::string::npos); // the start banner
    k.Deinitialize();
    // The capture was not cleared after the start, so these lines hold the start followed by the
    // stop.
    const auto lines = TLogCapture::Lines();
    const auto at = [&](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].ends_with(text)) return static_cast<int>(i);
        return -1;
    };
    // Needed besides the comparison below: a missing "shutdown start" gives -1, and any found
    // "shutdown done" would pass as greater.
    EXPECT_GE(at("shutdown start"), 0);
    EXPECT_GT(at("shutdown done"), at("shutdown start"));

    TLogCapture::Clear();
    k.Initialize(); // still registered
    EXPECT_FALSE(TLogCapture::Lines().empty());

    k.RegisterLoggingCallBackProcedure(nullptr);
    TLogCapture::Clear();
    k.Exec("ls");
    EXPECT_TRUE(TLogCapture::Lines().empty());
}

TEST_F(Exports, TerminateWhileIdleDoesNotStopTheNextScript)
{
    EXPECT_EQ(k.TerminateScriptProcessing(), 0u);
    TLogCapture::Clear();
    // Two commands, so that the listing of "ls" shows that the script went on past its first one
    // and the earlier request was not kept.
    EXPECT_EQ(k.Exec("?\nls"), 0u);
    EXPECT_TRUE(TLogCapture::Logged("possible commands for \"/\":"));
}

// ---- threads ----

std::atomic<int> g_readsInCallback{0};
std::atomic<int> g_emptyReads{0};

// Hands the text on to the normal capture, then reads cmdRes. Failed reads are not counted at all;
// a read that succeeds with length 0 is counted as empty, which is how a read that could not get
// at the processor in time would look.
void ReadingCallback(const char16_t* text)
{
    TLogCapture::Callback(text);
    // A host reads a variable from inside its callback, on the script's
    // thread: it must neither block nor come back empty.
    std::u16string buffer(8, u'\0');
    std::int32_t length = static_cast<std::int32_t>(buffer.size());
    if (TKestrunLibrary::Get().GetVariable(u"", u"cmdRes", buffer.data(), &length) == 0) {
        ++g_readsInCallback;
        if (length == 0) ++g_emptyReads;
    }
}

TEST_F(Exports, CallbackMayReadVariablesOnTheScriptThread)
{
    ASSERT_EQ(k.Exec("ls"), 0u); // cmdRes exists from now on
    k.RegisterLoggingCallBackProcedure(ReadingCallback);
    // The counters are globals and keep their values, so they are reset just before the script
    // whose log lines are counted.
    g_readsInCallback = g_emptyReads = 0;
    EXPECT_EQ(k.Exec("ls;?"), 0u);
    // The plain capture is put back before the checks, so the stop in the destructor does not read
    // variables from its log lines.
    k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    EXPECT_GT(g_readsInCallback.load(), 3);
    EXPECT_EQ(g_emptyReads.load(), 0);
}

TEST_F(Exports, HostThreadsRunScriptsAndReadAtOnce)
{
    k.Initialize();
    std::string script;
    // 600 commands in all, to keep the runner busy while the reader makes its calls.
    for (int i = 0; i < 300; ++i)
        script += "ls; ?\n";
    std::atomic<bool> done{false};
    std::thread runner([&] {
        EXPECT_EQ(k.Exec(script), 0u);
        // Reached even if the script fails, since EXPECT does not leave the function; otherwise
        // the reader would loop for good.
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            // The value is ignored on purpose: during the run cmdRes may not exist yet. What
            // counts is that reads and failing scripts can overlap with the running one.
            k.Variable("cmdRes");
            const std::uint32_t handle = k.Exec("ls", "nope");
            EXPECT_GT(handle, 1u);
        }
    });
    runner.join();
    reader.join();
    // Read after both joins, so no command is running and the value is final.
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "0");
}

} // namespace
} // namespace e2e
