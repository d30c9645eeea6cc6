// e2e_child_host: a host program that the end-to-end tests start as a child
// process, one scenario per run, for the cases where a fault would bring the
// whole process down (or shows only at its exit). It loads libkestrun.so with
// dlopen like any host, drives the exports, prints what it saw on standard
// output and exits with 0 when every check held.
//
//   e2e_child_host SCENARIO [ARGUMENT]

#include "HostText.h"
#include "kestrun.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using host_text::FromUtf8;
using host_text::ToUtf8;

struct TKestrun {
    void* handle = nullptr;
    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Deinitialize) Deinitialize = nullptr;
    decltype(&::RegisterLoggingCallBackProcedure) RegisterLoggingCallBackProcedure = nullptr;
    decltype(&::ExecScript) ExecScript = nullptr;
    decltype(&::TerminateScriptProcessing) TerminateScriptProcessing = nullptr;
    decltype(&::GetVariable) GetVariable = nullptr;
    decltype(&::GetExceptionName) GetExceptionName = nullptr;
    decltype(&::GetExceptionMessage) GetExceptionMessage = nullptr;
};

TKestrun g_k;

template <class F>
void Resolve(const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(g_k.handle, name));
    if (!target) {
        std::cerr << "libkestrun.so lacks " << name << "\n";
        std::exit(3);
    }
}

void Load()
{
    g_k.handle = dlopen(KESTRUN_LIB_DIR "/libkestrun.so", RTLD_NOW | RTLD_LOCAL);
    if (!g_k.handle) {
        std::cerr << "cannot load libkestrun.so: " << dlerror() << "\n";
        std::exit(3);
    }
    Resolve("Initialize", g_k.Initialize);
    Resolve("Deinitialize", g_k.Deinitialize);
    Resolve("RegisterLoggingCallBackProcedure", g_k.RegisterLoggingCallBackProcedure);
    Resolve("ExecScript", g_k.ExecScript);
    Resolve("TerminateScriptProcessing", g_k.TerminateScriptProcessing);
    Resolve("GetVariable", g_k.GetVariable);
    Resolve("GetExceptionName", g_k.GetExceptionName);
    Resolve("GetExceptionMessage", g_k.GetExceptionMessage);
}

std::string ReadText(decltype(&::GetExceptionName) read, std::uint32_t handle)
{
    std::int32_t length = 0;
    if (read(handle, nullptr, 0, &length) != 0) return "<unreadable>";
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    read(handle, text.data(), length, nullptr);
    text.resize(static_cast<std::size_t>(length));
    return ToUtf8(text);
}

// "ok", or "NAME: MESSAGE" of the returned exception.
std::string Exec(const std::string& script, const std::string& context = "", std::int32_t* runResult = nullptr)
{
    const std::u16string c = FromUtf8(context).value_or(u""), s = FromUtf8(script).value_or(u"");
    const std::uint32_t handle = g_k.ExecScript(c.c_str(), s.c_str(), runResult);
    if (handle == 0) return "ok";
    return ReadText(g_k.GetExceptionName, handle) + ": " + ReadText(g_k.GetExceptionMessage, handle);
}

std::string Var(const std::string& name, const std::string& context = "")
{
    const std::u16string c = FromUtf8(context).value_or(u""), n = FromUtf8(name).value_or(u"");
    std::int32_t length = 0;
    std::uint32_t handle = g_k.GetVariable(c.c_str(), n.c_str(), nullptr, &length);
    if (handle != 0) return "<" + ReadText(g_k.GetExceptionMessage, handle) + ">";
    // The value may change (or a read time out) between the two calls: ask
    // again while the text did not fit the buffer offered.
    for (;;) {
        std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
        std::int32_t capacity = length + 1;
        handle = g_k.GetVariable(c.c_str(), n.c_str(), buffer.data(), &capacity);
        if (handle != 0) return "<" + ReadText(g_k.GetExceptionMessage, handle) + ">";
        if (capacity <= length) {
            buffer.resize(static_cast<std::size_t>(capacity));
            return ToUtf8(buffer);
        }
        length = capacity;
    }
}

// Runs `work` on a thread with a stack of `stackBytes`, as a host's small
// worker thread would.
void OnSmallThread(std::size_t stackBytes, const std::function<void()>& work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    const int failed = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (failed) {
        delete job;
        std::cerr << "pthread_create failed\n";
        std::exit(3);
    }
    pthread_join(thread, nullptr);
}

int g_failures = 0;

void Check(bool condition, const std::string& what)
{
    std::cout << (condition ? "ok: " : "FAILED: ") << what << std::endl;
    if (!condition) ++g_failures;
}

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// ---- scenarios ----

// The host ends without Deinitialize, in the way named by `how`.
int ExitWithoutDeinitialize(const std::string& how)
{
    Check(g_k.Initialize() == 0, "Initialize");
    Check(Exec("$simple $a = 1\nprint a") == "ok", "a script ran");
    if (how == "exit") std::exit(g_failures);
    if (how == "unload") {
        Check(dlclose(g_k.handle) == 0, "dlclose");
        return g_failures;
    }
    if (how == "thread") {
        // A host thread still inside a script while the process ends.
        std::thread([] { Exec("while 1\n$b = 1\nend"); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(g_failures);
    }
    return g_failures; // return from main
}

// "$" chains in a variable name, in a script and through GetVariable, on a
// thread of 256 KiB.
int DollarChain(std::size_t count)
{
    OnSmallThread(256 * 1024, [count] {
        const std::string chain = Repeat("$", count);
        Check(Exec("$simple $a = \"b\"\n$simple $b = \"c\"\n$simple $c = \"d\"") == "ok", "variables set");
        Check(Var("$$a") == "c", "a chain of two reaches c: " + Var("$$a"));
        Check(Var("$$$a") == "d", "a chain of three reaches d");
        const std::string end = Exec("end " + chain + "a");
        std::cout << "end: " << end << std::endl;
        const std::string read = Var(chain + "a");
        std::cout << "GetVariable: " << read.substr(0, 200) << std::endl;
        Check(read.starts_with("<"), "the long chain fails with an exception");
        Check(Exec("$simple $x = 1") == "ok", "the library still works");
    });
    return g_failures;
}

// A struct text nested `levels` deep, on a thread of 256 KiB.
int DeepStruct(std::size_t levels, bool array)
{
    OnSmallThread(256 * 1024, [levels, array] {
        std::string text = "x";
        for (std::size_t i = 0; i < levels; ++i) {
            if (array) text = "<<-((-array-))((-" + text + "-))->>";
            else text = "(--<//struct\\\\><//m\\\\><//" + text + "\\\\>||)";
        }
        const std::string outcome = Exec(std::string(array ? "$array" : "$struct") + " $s = \"" + text + "\"");
        std::cout << "outcome: " << outcome.substr(0, 200) << std::endl;
        Check(outcome.starts_with("ENestingTooDeepException: Nesting too deep"), "the parse ends in an exception");
        Check(Exec("$simple $x = 1") == "ok", "the library still works");
    });
    return g_failures;
}

// Two host threads run scripts in one context at once.
int SharedContext()
{
    Check(Exec("$simple $n = 0") == "ok", "start");
    std::atomic<int> bad{0};
    auto worker = [&](int id) {
        for (int round = 0; round < 40; ++round) {
            const std::string v = "v" + std::to_string(id);
            const std::string outcome = Exec("$simple $" + v + " = 0\n$simple $i = 0\nwhile ($i < 20)\n$" + v +
                                             " = ($" + v + " + 1)\n$i = $i + 1\nend\n$n = $n + 1");
            if (outcome != "ok") {
                std::cout << "thread " << id << ": " << outcome << std::endl;
                ++bad;
            }
            // GetVariable answers "" when the other thread's script holds the
            // lock for more than 100 ms; only a value read counts.
            std::string counted;
            for (int attempt = 0; attempt < 100 && counted.empty(); ++attempt)
                counted = Var(v);
            if (counted != "20") {
                std::cout << "thread " << id << " counted " << counted << std::endl;
                ++bad;
            }
        }
    };
    std::thread one(worker, 1), two(worker, 2);
    one.join();
    two.join();
    Check(bad == 0, "every script ran whole, one after the other");
    Check(Var("n") == "80", "80 scripts ran: " + Var("n"));
    return g_failures;
}

std::atomic<int> g_deinitFromCallback{-1};
std::atomic<bool> g_callbackArmed{false};

void DeinitializingCallback(const char16_t* text)
{
    if (g_callbackArmed && ToUtf8(text).find("stop now") != std::string::npos) {
        g_callbackArmed = false;
        g_deinitFromCallback = static_cast<int>(g_k.Deinitialize());
    }
}

// Deinitialize while another thread runs a script, and from the logging
// callback during a script.
int DeinitializeWhileRunning()
{
    Check(Exec("$simple $i = 0") == "ok", "start");
    std::atomic<bool> ended{false};
    std::string outcome;
    std::thread runner([&] {
        outcome = Exec("while 1\n$i = $i + 1\nend");
        ended = true;
    });
    while (Var("i") == "0" || Var("i").empty())
        std::this_thread::yield();
    // The script is asked to stop and waited for; the sanitizer sees any
    // use of what Deinitialize freed.
    Check(g_k.Deinitialize() == 0, "Deinitialize returns 0");
    runner.join();
    Check(ended.load() && outcome == "ok", "the running script ended without an exception: " + outcome);
    Check(Exec("$simple $x = 2") == "ok" && Var("x") == "2", "the library starts again and runs scripts");

    g_k.RegisterLoggingCallBackProcedure(DeinitializingCallback);
    g_callbackArmed = true;
    const std::string inner = Exec("$simple $y = 1\n$simple $m = \"stop now\"\nprint $m\n$y = 2");
    std::cout << "the script that logged: " << inner << std::endl;
    Check(g_deinitFromCallback == 1,
          "Deinitialize from the callback is refused with 1: " + std::to_string(g_deinitFromCallback));
    Check(Var("y") == "2", "the script went on to its end");
    g_k.RegisterLoggingCallBackProcedure(nullptr);
    Check(Exec("$simple $z = 3") == "ok" && Var("z") == "3", "later scripts run");
    Check(g_k.Deinitialize() == 0, "Deinitialize outside a script");
    return g_failures;
}

// What the logging callback did on a thread other than the host's: the
// pad library reports pads on its own thread while the host's thread waits
// for it (during the start and during "padComManager reset").
std::thread::id g_hostThread;
std::atomic<bool> g_padThreadArmed{false};
std::atomic<int> g_deinitOnPadThread{-1};
std::atomic<bool> g_padThreadDone{false};
std::string g_execOnPadThread; // written before g_padThreadDone

void PadThreadCallback(const char16_t*)
{
    if (std::this_thread::get_id() == g_hostThread || !g_padThreadArmed.exchange(false)) return;
    g_deinitOnPadThread = static_cast<int>(g_k.Deinitialize());
    const std::uint32_t handle = g_k.ExecScript(u"", u"$simple $fromPadThread = 1", nullptr);
    g_execOnPadThread = handle == 0 ? "ok"
                        : handle == 1
                            ? "1"
                            : ReadText(g_k.GetExceptionName, handle) + ": " + ReadText(g_k.GetExceptionMessage, handle);
    g_padThreadDone = true;
}

// Deinitialize and ExecScript on the same context from the logging callback
// on the pad library's thread return at once (1, or an
// EContextDeadlockException) instead of waiting for the host's thread, which
// waits for that callback. The test bounds the run: a wait that never ends
// kills the child.
int PadThreadCallbacks()
{
    g_hostThread = std::this_thread::get_id();
    g_k.RegisterLoggingCallBackProcedure(PadThreadCallback);
    const auto reset = [] {
        g_deinitOnPadThread = -1;
        g_execOnPadThread.clear();
        g_padThreadDone = false;
        g_padThreadArmed = true;
    };

    reset();
    Check(g_k.Initialize() == 0, "Initialize while the callback calls back from the pad thread");
    Check(g_padThreadDone.load(), "the callback ran on the pad library's thread during the start");
    Check(g_deinitOnPadThread == 1, "Deinitialize during the start returns 1: " + std::to_string(g_deinitOnPadThread));
    Check(g_execOnPadThread == "1", "ExecScript during the start returns 1: " + g_execOnPadThread);
    Check(Exec("$simple $x = 1") == "ok" && Var("x") == "1", "the started library runs scripts");

    reset();
    const std::string outcome = Exec("padComManager reset\n$simple $after = 2");
    Check(outcome == "ok", "padComManager reset ends: " + outcome);
    Check(g_padThreadDone.load(), "the callback ran on the pad library's thread during the reset");
    Check(g_deinitOnPadThread == 1, "Deinitialize during the reset returns 1: " + std::to_string(g_deinitOnPadThread));
    const std::string deadlock = "EContextDeadlockException: The context:  can not run a script from the logging "
                                 "callback on a thread of the library or during its start or stop: another thread "
                                 "may wait for this one, so waiting for the script would never end";
    Check(g_execOnPadThread == deadlock, "ExecScript during the reset: " + g_execOnPadThread);
    Check(Var("after") == "2" && Var("fromPadThread").starts_with("<"),
          "the script went on; the refused one never ran");
    const std::string counted = Exec("$simple $pads = (padComManager pad count get)");
    const std::string pads = Var("pads");
    Check(counted == "ok" && pads == "1", "the pad is back after the reset: " + counted + ", " + pads);

    g_k.RegisterLoggingCallBackProcedure(nullptr);
    Check(g_k.Deinitialize() == 0, "Deinitialize from the host's thread");
    return g_failures;
}

// A script run from the logging callback on the first line that holds
// `trigger`, once, and what it returned.
std::string g_nestedTrigger;
std::string g_nestedScript;
std::atomic<bool> g_nestedArmed{false};
std::string g_nestedOutcome = "(not run)";

void NestingCallback(const char16_t* text)
{
    if (!g_nestedArmed || ToUtf8(text).find(g_nestedTrigger) == std::string::npos) return;
    g_nestedArmed = false;
    g_nestedOutcome = Exec(g_nestedScript);
}

// An image-handler command logs through the host's callback ("kiv handler
// logger take"), and the callback runs a script that deletes the handler the
// command works on, resets the image-handler set or deletes the image, on the
// line named by the case. What the command's call of the image library
// still uses must stay: the delete and the reset are refused while it runs
// (the sanitizers see any use of a freed object, and an unloaded library
// ends the process); the image delete is the library's to hold back until
// the call returns. Afterwards the set works, and the handler can be deleted.
int KivDeleteFromCallback(const std::string& which)
{
    struct TCase {
        const char* name;
        const char* command; // the outer command
        const char* trigger; // the line that runs the nested script
        const char* nested;
        const char* outcome; // what the nested script returns
    };
    const std::string handlerRefused = "Exception: kiv handler <h> delete refused: 1 command(s) on the handler or its "
                                       "images still run (a delete from the logging of such a command)";
    const std::string resetRefused = "Exception: kiv handler reset refused: 1 image-handler command(s) still run, "
                                     "and the reset would unload the image library under them (a reset from the "
                                     "logging of such a command)";
    // clang-format off
    const TCase cases[] = {
        {"draw, handler delete", "kiv handler image $i draw $j 0 0 1 1 0 0", "kiv_handler_image_draw", "kiv handler $h delete", "handler"},
        {"draw, reset", "kiv handler image $i draw $j 0 0 1 1 0 0", "kiv_handler_image_draw", "kiv handler reset", "reset"},
        {"draw, image delete", "kiv handler image $i draw $j 0 0 1 1 0 0", "kiv_handler_image_draw", "kiv handler image $i delete", "ok"},
        {"fill, handler delete", "kiv handler image $i fill $c", "kiv_handler_image_fill", "kiv handler $h delete", "handler"},
        {"create, handler delete", "kiv handler $h image create empty 2 2 $c", "kiv_handler_image_create_empty", "kiv handler $h delete", "handler"},
        {"create, reset", "kiv handler $h image create empty 2 2 $c", "kiv_handler_image_create_empty", "kiv handler reset", "reset"},
        {"image delete, handler delete", "kiv handler image $j delete", "kiv_handler_image_delete", "kiv handler $h delete", "handler"},
        {"image delete, reset", "kiv handler image $j delete", "kiv_handler_image_delete", "kiv handler reset", "reset"},
        {"handler delete, reset", "kiv handler $h delete", "kiv_handler_delete", "kiv handler reset", "reset"},
        {"handler delete, handler delete", "kiv handler $h delete", "kiv_handler_image_delete", "kiv handler $h delete", "ok"},
        {"hello, reset", "kiv handler hello", "Hello world!", "kiv handler reset", "reset"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        if (!which.empty() && which != c.name) continue;
        std::cout << "case: " << c.name << std::endl;
        Check(Exec("kiv handler logger take\n$simple $h = (kiv handler create 0)\n"
                   "$stream $c = (kiv colour create 255 1 2 3)\n"
                   "$simple $i = (kiv handler $h image create empty 4 4 $c)\n"
                   "$simple $j = (kiv handler $h image create empty 4 4 $c)") == "ok",
              "a handler with two images");
        g_nestedTrigger = c.trigger;
        g_nestedScript = c.nested;
        g_nestedOutcome = "(not run)";
        g_k.RegisterLoggingCallBackProcedure(NestingCallback);
        g_nestedArmed = true;
        const std::string outer = Exec(c.command);
        g_nestedArmed = false;
        g_k.RegisterLoggingCallBackProcedure(nullptr);
        std::string wanted = c.outcome;
        if (wanted == "handler") {
            wanted = handlerRefused;
            wanted.replace(wanted.find("<h>"), 3, Var("h"));
        }
        if (wanted == "reset") wanted = resetRefused;
        Check(g_nestedOutcome == wanted, std::string(c.name) + ": the nested script: " + g_nestedOutcome);
        Check(outer == "ok", std::string(c.name) + ": the command: " + outer);
        // The handler is deleted now (unless the case did), and the set works.
        const std::string after = Exec("kiv handler $h delete\n$simple $h2 = (kiv handler create 0)\n"
                                       "$simple $n = (kiv handler $h2 image create empty 1 1 $c)\n"
                                       "kiv handler $h2 delete\nkiv handler reset");
        Check(after == "ok", std::string(c.name) + ": afterwards: " + after);
    }
    return g_failures;
}

// A case that a test wrote into the file `caseFile`, one field after a line
// "--- NAME" each: `context` (the outer script's context), `setup`, `outer`,
// `trigger` (a text the log line holds; empty: any line), `nested` (the
// script the callback runs, in `nestedContext`; "Deinitialize" calls that
// export instead), `every` ("1": at each such
// line, else at the first), `after` and `show` (variable names, one a line,
// read at the end). `setup`, `after` and `show` work in the default context. Prints "setup: ", "nested: " (the
// first nested run's outcome), "runs: ", "outer: ", "after: " and
// "NAME=VALUE" lines; the sanitizers end the process at a use of a freed
// object, and a hang is the test's to bound. With NESTED_SHOW_LINES set in
// the environment, each text the callback gets is printed ("line: ").
std::string g_nestedContext;
bool g_nestedEvery = false;
int g_nestedRuns = 0;
std::atomic<bool> g_nestedBusy{false};

void EachLineCallback(const char16_t* text)
{
    if (std::getenv("NESTED_SHOW_LINES")) std::cout << "line: " << ToUtf8(text) << std::endl;
    if (!g_nestedArmed || g_nestedBusy) return;
    if (!g_nestedTrigger.empty() && ToUtf8(text).find(g_nestedTrigger) == std::string::npos) return;
    if (!g_nestedEvery) g_nestedArmed = false;
    g_nestedBusy = true;
    const std::string outcome = g_nestedScript == "Deinitialize" ? "Deinitialize: " + std::to_string(g_k.Deinitialize())
                                                                 : Exec(g_nestedScript, g_nestedContext);
    if (g_nestedRuns++ == 0) g_nestedOutcome = outcome;
    g_nestedBusy = false;
}

int NestedFromCallback(const std::string& caseFile)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(caseFile);
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.starts_with("--- ")) {
            name = line.substr(4);
            fields[name];
        } else if (!name.empty()) {
            std::string& field = fields[name];
            if (!field.empty()) field += "\n";
            field += line;
        }
    }
    Check(g_k.Initialize() == 0, "Initialize");
    const std::string context = fields["context"];
    std::cout << "setup: " << Exec(fields["setup"]) << std::endl;
    g_nestedTrigger = fields["trigger"];
    g_nestedScript = fields["nested"];
    g_nestedContext = fields["nestedContext"];
    g_nestedEvery = fields["every"] == "1";
    g_nestedOutcome = "(not run)";
    g_k.RegisterLoggingCallBackProcedure(EachLineCallback);
    g_nestedArmed = true;
    const std::string outer = Exec(fields["outer"], context);
    g_nestedArmed = false;
    g_k.RegisterLoggingCallBackProcedure(nullptr);
    std::cout << "nested: " << g_nestedOutcome << std::endl;
    std::cout << "runs: " << (g_nestedRuns > 0 ? (g_nestedRuns > 1 ? "many" : "1") : "0") << std::endl;
    std::cout << "outer: " << outer << std::endl;
    std::cout << "after: " << Exec(fields["after"]) << std::endl;
    std::istringstream show(fields["show"]);
    for (std::string variable; std::getline(show, variable);)
        if (!variable.empty()) std::cout << variable << "=" << Var(variable) << std::endl;
    return g_failures;
}

// The libraries this process has mapped whose file names start with one of
// `names` ("libcrypto.so" matches "libcrypto.so.3").
std::vector<std::string> Mapped(const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash + 1);
        for (const auto& name : names)
            if (file.starts_with(name) && std::find(found.begin(), found.end(), name) == found.end())
                found.push_back(name);
    }
    return found;
}

// Libraries that only some commands need are not loaded with the library: a
// start and a script that needs none of them leave them out of the process;
// the first command that needs one loads it and works.
int LazyLibraries()
{
    const std::vector<std::string> names = {"libcrypto.so",     "libpng16.so",      "libjpeg.so",
                                            "libfreetype.so",   "libfontconfig.so", "libzip.so",
                                            "libserialport.so", "libpugixml.so",    "libz.so"};
    const auto list = [](const std::vector<std::string>& found) {
        std::string text;
        for (const auto& name : found)
            text += " " + name;
        return text;
    };
    Check(g_k.Initialize() == 0, "Initialize");
    Check(Exec("$simple $a = 1\n$a = $a + 1") == "ok" && Var("a") == "2", "a script without them runs");
    const auto early = Mapped(names);
    Check(early.empty(), "none of them loaded after the start and the script:" + list(early));
    Check(Exec("hs from string \"abc\"") == "ok" && Var("cmdRes") == "0", "a hash command runs");
    Check(Var("result").size() >= 64, "and gives its digest: " + Var("result"));
    const auto later = Mapped(names);
    Check(later == std::vector<std::string>{"libcrypto.so"}, "libcrypto alone loaded by it:" + list(later));
    return g_failures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: e2e_child_host SCENARIO [ARGUMENT]\n";
        return 2;
    }
    const std::string scenario = argv[1];
    const std::string argument = argc > 2 ? argv[2] : "";
    Load();
    if (scenario == "exit-without-deinitialize") return ExitWithoutDeinitialize(argument);
    int result = 2;
    if (scenario == "dollar-chain") result = DollarChain(std::stoul(argument));
    if (scenario == "deep-struct") result = DeepStruct(std::stoul(argument), false);
    if (scenario == "deep-array") result = DeepStruct(std::stoul(argument), true);
    if (scenario == "shared-context") result = SharedContext();
    if (scenario == "deinitialize-while-running") result = DeinitializeWhileRunning();
    if (scenario == "lazy-libraries") result = LazyLibraries();
    if (scenario == "pad-thread-callbacks") result = PadThreadCallbacks();
    if (scenario == "kiv-delete-from-callback") result = KivDeleteFromCallback(argument);
    if (scenario == "nested-from-callback") result = NestedFromCallback(argument);
    g_k.Deinitialize();
    return result;
}
