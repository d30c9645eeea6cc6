#include "library/DllMain.h"

#include "base/ConfigurableLogger.h"
#include "base/HeldFileChanges.h"
#include "base/LibraryLoader.h"
#include "base/MyThread.h"
#include "base/MyTools.h"
#include "base/QelException.h"
#include "base/ReplacingFileStream.h"
#include "base/ScriptRun.h"
#include "base/Text.h"
#include "base/TimeStampLogger.h"
#include "image/KivHandlerGlobals.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/Heap.h"
#include "interpreter/ScriptContext.h"
#include "interpreter/ScriptProcessor.h"
#include "library/CommandSets.h"
#include "pad_commands/PadCommands.h"
#include "padcom/PadComManager.h"
#include "padcom/QelPadCom.h"

#include "ShownText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

namespace kestrun {

namespace {

std::atomic<THostLoggingCallBack> g_hostCallBack{nullptr};
std::atomic<TDllMain*> g_dllMain{nullptr};
// Set for good once the process exits with the library started: from then
// on no host code runs (the host's runtime, and its callback with it, may be
// gone before the exit handlers run), and what the stop has to report goes
// to standard error.
std::atomic<bool> g_processExiting{false};

// The calls of the exports running on this thread, one inside the other (a
// host callback during a script calls again).
thread_local int t_callDepth = 0;
// Set while the host's callback runs on this thread outside every call of
// the exports (or inside one made from such a callback): on a thread of the
// library (the pad library's device thread, a worker) or during a start or
// stop. Another thread may be waiting for this one to return, holding what a
// script or a stop would wait for, so from here nothing waits for the
// engine: Deinitialize is refused, ExecScript raises
// EContextDeadlockException, and the other exports never wait for a start or
// a stop.
thread_local bool t_callBackOutsideCall = false;

} // namespace

void SetHostLoggingCallBack(THostLoggingCallBack callback)
{
    g_hostCallBack.store(callback);
}

void ForwardToHostLogger(std::u16string_view text)
{
    const THostLoggingCallBack callback = g_hostCallBack.load();
    if (!callback || g_processExiting.load()) return;
    const std::u16string copy(text); // NUL-terminated, valid during the call
    struct TInCallBack {
        bool outer = t_callBackOutsideCall;
        TInCallBack() { t_callBackOutsideCall = outer || t_callDepth == 0; }
        ~TInCallBack() { t_callBackOutsideCall = outer; }
    } inCallBack;
    callback(copy.c_str());
}

namespace {

// The host's callback as a log destination: it receives only while the host
// has registered a callback, so that lines nobody reads are not made.
class THostCallBackLogger : public TCallBackLogger {
public:
    THostCallBackLogger() : TCallBackLogger(ForwardToHostLogger) {}
    bool Receives() const override { return g_hostCallBack.load() != nullptr && !g_processExiting.load(); }
};

// The log of the stop at the process's exit: every line goes on to the log
// chain (the configured destinations; the host's callback no longer takes
// any), and a failure ("ERROR: ...", a save that lost writes) also to
// standard error, the one place left where the host's user can read it.
class TExitStopLogger : public TLogger {
public:
    explicit TExitStopLogger(TLoggerPtr next) : m_next(std::move(next)) {}
    void Print(std::u16string_view text) override { m_next->Print(text); }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override
    {
        m_next->PrintLn(text, location);
        if (!text.starts_with(u"ERROR")) return;
        const std::string line = "kestrun: " + Utf16ToUtf8(text) + "\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t written = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            at += static_cast<std::size_t>(written);
        }
    }

private:
    TLoggerPtr m_next;
};

} // namespace

namespace {

// Changes held for files (a mounted zip, the ps writer) go into the files
// when a script call returns and when the library stops, under the
// processor's lock as a command saves them. At the stop every holder saves,
// and failures are logged.
void SaveHeldFileChanges(TLogger& logger)
{
    if (!AnyHeldFileChanges()) return;
    const TCommandProcessor::TLocked locked(TCommandProcessor::Instance());
    try {
        SaveAllHeldFileChanges(&logger);
    } catch (const std::exception& e) {
        logger.PrintLn(u"ERROR: " + Utf8ToUtf16(e.what()));
    }
}

// At the end of a call: the changes that the call's context holds; a failed
// save raises (the first; the others are logged).
void SaveChangesOfContext(TChangeOwner owner, TLogger& logger)
{
    if (!AnyHeldFileChanges()) return;
    const TCommandProcessor::TLocked locked(TCommandProcessor::Instance());
    SaveHeldChangesOwnedBy(owner, &logger);
}

// Raises the failure that ended a call, with the failed save of its end
// (when there is one) named beside it; a failure that carries no message
// to extend goes as it is, and the failed save is logged.
[[noreturn]] void RethrowWithSaveFailure(const std::exception_ptr& failure, const std::exception_ptr& saveFailure,
                                         TLogger& logger)
{
    std::u16string saveText;
    if (saveFailure) {
        try {
            std::rethrow_exception(saveFailure);
        } catch (const std::exception& e) {
            saveText = Utf8ToUtf16(e.what());
        } catch (...) {
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (Exception& ended) {
        // The same failure (a zip that is being saved) reads once.
        if (saveText.empty() || ended.Message().ends_with(saveText)) throw;
        const std::u16string unsaved = u"; " + saveText;
        // A host reads the system's own exception by its own message.
        if (const auto* qel = dynamic_cast<const EQelException*>(&ended))
            throw EQelException(qel->ExceptionType(), qel->ExceptionCode(), qel->ExceptionName(),
                                qel->ExceptionMessage() + unsaved);
        ended.SetMessage(ended.Message() + unsaved);
        throw;
    } catch (...) {
        if (!saveText.empty()) logger.PrintLn(u"ERROR: " + saveText);
        throw;
    }
}

} // namespace

TDllMain::TDllMain()
{
    // The log chain: a time-stamping logger over the configured destinations
    // and the host's callback.
    auto multi = MakeSmart<TMultiLogger>();
    TLoggerPtr multiPtr(multi);
    multi->AddLogger(MakeSmart<TConfigurableLogger>(DefaultLogConfigFileName()));
    multi->AddLogger(MakeSmart<THostCallBackLogger>());
    m_Logger = MakeSmart<TTimeStampLogger>(multiPtr, 40, false, false, 3);
    m_exceptions = std::make_unique<TExceptionHistory>(m_Logger);

    LogSystemInformation(m_Logger);
    m_threadParam = MakeSmart<TThreadParam>(this);
    try {
        TPadComManager::SetLogger(m_Logger);
        TPadComManager::Instance();
        TCommandProcessor& processor = TCommandProcessor::Instance();
        processor.Initialize(m_Logger, m_threadParam, CreateCommandSets());
        processor.InitializeCommandTree();
    } catch (...) {
        // No half-started library stays behind.
        TCommandProcessor::Deinitialize();
        TPadComManager::ShutDown();
        TPadComManager::SetLogger({});
        throw;
    }
}

TDllMain::~TDllMain()
{
    // At the process's exit the failures of the stop reach standard error.
    const TLoggerPtr stopLogger = g_processExiting.load() ? TLoggerPtr(MakeSmart<TExitStopLogger>(m_Logger)) : m_Logger;
    stopLogger->PrintLn(u"shutdown start");
    try {
        TKivHandlerGlobals::Reset();
    } catch (const std::exception& e) {
        stopLogger->PrintLn(u"image handler reset failed: " + EQelException::FromAny(e).ExceptionMessage());
    }
    // Files that pad commands keep open are written back first, so that the
    // save below takes what they hold.
    LetGoKeptStreams(stopLogger.Get());
    SaveHeldFileChanges(*stopLogger);
    TCommandProcessor::Deinitialize();
    // Temporary files that failed renames left (the saves just made among
    // them) go now, not only at a later save in their folder.
    RemoveLeftoverTemporaryFiles();
    TPadComManager::ShutDown();
    // The log chain goes with the library object: the pad manager keeps no
    // share of it for a later start.
    TPadComManager::SetLogger({});
    m_Logger->PrintLn(u"shutdown done");
}

TDllMain* TDllMain::Instance()
{
    return g_dllMain.load();
}

namespace {
// Start and stop run one at a time: two host threads whose first calls come
// at once must share one library object, not build two.
std::recursive_mutex g_startStopMutex;
// Set while this thread builds the library object, so that a host callback
// that calls back into the library during the start finds no object instead
// of building a second one.
thread_local bool t_starting = false;

// The calls of the exports that use the library object. Stop waits until
// none runs; while it waits, new calls wait for it, except those made from
// within a running call on the same thread (a host callback). The condition
// is never destroyed: host threads may still be waking from it while the
// process destroys the library's static objects at its exit (the mutexes
// have nothing to destroy).
union TLastingCondition {
    TLastingCondition() : condition() {}
    ~TLastingCondition() {}
    std::condition_variable condition;
};
TLastingCondition g_lastingCallsChanged;
std::condition_variable& g_callsChanged = g_lastingCallsChanged.condition;
std::mutex g_callsMutex;
int g_activeCalls = 0;
bool g_stopping = false;
// g_stopping as a lock-free read for TerminateScriptProcessingIfStarted;
// written with it, under g_callsMutex.
std::atomic<bool> g_stoppingSeen{false};
// Set, under g_callsMutex, when the stop at the exit has freed the library
// object. From then on the process destroys the static objects of the
// library and of those it loaded while host threads may still call in: the
// library never starts again, and every call returns at once, having read
// this flag and nothing else.
std::atomic<bool> g_exited{false};

// A host that ends without Deinitialize: the library stops before its own
// static objects, and those of the libraries it loaded, are destroyed.
// Handlers registered later run earlier, so the stop is registered again
// after each start, once the pad library is loaded, and after each library
// that a command loads later (the image library, the libraries loaded at
// their first call), whose static objects are made after the start. The
// statics of the library itself that a stop reaches are made before the
// start registers it (the held-changes registry) or never destroyed.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

bool StopLibrary(bool forGood);

void StopAtExit(void*)
{
    // No host code from here on: a host in a language with a runtime of its
    // own (Python through ctypes) has torn it down before the C library runs
    // the exit handlers, so its callback would run in freed code.
    if (g_dllMain.load()) g_processExiting.store(true);
    try {
        TQelPadCom::KeepLibrariesLoaded();
        StopLibrary(true);
    } catch (...) {
        // Nothing may leave an exit handler.
    }
}

void RegisterStopAtExit()
{
    if (g_dllMain.load()) __cxa_atexit(StopAtExit, nullptr, &__dso_handle);
}

// Once started, the library stays in the process until it exits, also when
// the host unloads it: a stop run while the loader takes the code away would
// leave work for the end of the host's thread (the lock bookkeeping's
// thread-local list) in code that is gone by then, threads that a stop gave
// up waiting for would go on running in it, and the objects kept for the
// whole process would be lost to the leak check. A host that unloads it
// without Deinitialize thus has it stop at the exit.
void KeepLibraryLoaded()
{
    static bool kept = false;
    if (kept) return;
    kept = true;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) == 0 || !info.dli_fname) return;
    // Nothing to give back: the object is marked to stay.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace

bool TDllMain::Start()
{
    if (g_dllMain.load()) return true;
    if (g_exited.load()) return false;
    // A callback outside a call never starts the library: the thread that
    // starts it may be waiting for this one (the pad library reports the
    // pads present while the start waits).
    if (t_callBackOutsideCall) return false;
    std::lock_guard lock(g_startStopMutex);
    if (g_dllMain.load()) return true;
    if (t_starting || g_exited.load()) return false;
    struct TStarting {
        TStarting() { t_starting = true; }
        ~TStarting() { t_starting = false; }
    } starting;
    try {
        g_dllMain.store(new TDllMain());
        KeepLibraryLoaded();
        AnyHeldFileChanges(); // makes the registry that the stop reads
        SetLibraryLoadedCallBack(RegisterStopAtExit);
        RegisterStopAtExit();
        return true;
    } catch (const std::exception& e) {
        // The host learns of the failure through the log only: no library
        // object exists to keep an exception.
        ForwardToHostLogger(u"\r\nThe library could not be started: " + EQelException::FromAny(e).ExceptionMessage());
        return false;
    } catch (...) {
        ForwardToHostLogger(u"\r\nThe library could not be started");
        return false;
    }
}

bool TDllMain::Stop()
{
    return StopLibrary(false);
}

namespace {

// The stop of Deinitialize, and (forGood) the one at the exit, after which
// the library does not start again.
bool StopLibrary(bool forGood)
{
    // Within a call (a host callback during a script) the objects in use
    // further up this thread's stack must stay. Refused before any lock: a
    // stop on another thread may hold the start-stop lock while it waits for
    // this very call to end. A callback outside a call is refused too: the
    // stop would wait for, or free, the thread it runs on, or the start or
    // stop under way on it.
    if (t_callDepth > 0 || t_callBackOutsideCall) return false;
    std::lock_guard lock(g_startStopMutex);
    {
        std::lock_guard calls(g_callsMutex);
        if (!g_dllMain.load()) {
            if (forGood) g_exited.store(true);
            return true;
        }
        g_stopping = true;
        g_stoppingSeen.store(true);
    }
    TScriptRun::RequestTerminate();
    {
        std::unique_lock calls(g_callsMutex);
        g_callsChanged.wait(calls, [] { return g_activeCalls == 0; });
    }
    std::unique_ptr<TDllMain> dllMain(g_dllMain.exchange(nullptr));
    dllMain.reset();
    {
        std::lock_guard calls(g_callsMutex);
        if (forGood) g_exited.store(true);
        g_stopping = false;
        g_stoppingSeen.store(false);
    }
    g_callsChanged.notify_all();
    return true;
}

} // namespace

bool TDllMain::TerminateScriptProcessingIfStarted()
{
    static_assert(std::atomic<TDllMain*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    if (g_stoppingSeen.load() || !g_dllMain.load()) return false;
    // A stop that begins now asks the same of the running scripts.
    TScriptRun::RequestTerminate();
    return true;
}

TDllMain::TCall::TCall()
{
    for (;;) {
        if (g_exited.load()) return;
        if (t_callDepth == 0) {
            std::unique_lock calls(g_callsMutex);
            // The stop may be waiting for the thread this callback runs on.
            if (t_callBackOutsideCall && g_stopping) return;
            g_callsChanged.wait(calls, [] { return !g_stopping; });
            if (g_exited.load()) return;
        }
        if (!Start()) return;
        std::lock_guard calls(g_callsMutex);
        if (g_stopping && t_callDepth == 0) {
            if (t_callBackOutsideCall) return;
            continue;
        }
        m_dllMain = g_dllMain.load();
        if (!m_dllMain) continue; // stopped in between: start anew
        ++g_activeCalls;
        ++t_callDepth;
        return;
    }
}

TDllMain::TCall::~TCall()
{
    if (!m_dllMain) return;
    {
        std::lock_guard calls(g_callsMutex);
        --g_activeCalls;
        --t_callDepth;
    }
    g_callsChanged.notify_all();
}

std::uint32_t TDllMain::HandleException(const EQelException& exception)
{
    return m_exceptions->HandleException(exception);
}

std::int32_t TDllMain::ExecScript(const std::u16string& contextName, std::u16string_view script)
{
    if (t_callBackOutsideCall)
        throw EContextDeadlockException(
            u"The context: " + shown_text::Shown(contextName) +
            u" can not run a script from the logging callback on a thread of the library or during its start or "
            u"stop: another thread may wait for this one, so waiting for the script would never end");
    const TScriptContextPtr context = TCommandProcessor::Instance().GetScriptContext(contextName);
    // The run begins before the wait for the context's turn, so a terminate
    // request made meanwhile reaches it. The script's lines are read in the
    // caller's text, which stays while the call lasts.
    const TScriptRun run;
    const TScriptContext::TTurn turn(*context);
    // A script that the logging callback runs during a command of this
    // context gets a command context of its own: it would otherwise push
    // and clear the parameters that the command in flight still reads.
    std::optional<TScriptContext::TOwnCommandContext> own;
    if (turn.Reentered()) own.emplace(*context);
    // The host finds the script's writes in the files when the call ends,
    // also those of a call made from the logging callback within another
    // call. The changes a call makes are its context's: a failed save is
    // told to that context's calls only.
    const TChangeOwnerScope owner(context->Id());
    std::int32_t result = 0;
    std::exception_ptr failure;
    try {
        result = TScriptProcessor::RunScriptText(context, script);
    } catch (...) {
        failure = std::current_exception();
    }
    // One save at the call's end, however the call ended.
    std::exception_ptr saveFailure;
    try {
        SaveChangesOfContext(context->Id(), *m_Logger);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    // A failed save dropped writes of this call before its end (one made
    // from the logging callback saved, and lost, what this call held too):
    // the call fails with it, as with a failed save of its end.
    if (const Exception* lost = owner.Lost()) {
        try {
            if (!saveFailure) lost->Rethrow();
            std::rethrow_exception(saveFailure);
        } catch (Exception& e) {
            // Two failed saves: the end's names the earlier one too.
            if (e.Message().find(lost->Message()) == std::u16string::npos)
                e.SetMessage(e.Message() + u"; " + lost->Message());
            saveFailure = std::current_exception();
        } catch (...) {
            saveFailure = std::current_exception();
        }
    }
    if (failure) RethrowWithSaveFailure(failure, saveFailure, *m_Logger);
    if (saveFailure) std::rethrow_exception(saveFailure);
    return result;
}

void TDllMain::TerminateScriptProcessing()
{
    TScriptRun::RequestTerminate();
}

std::u16string TDllMain::GetVariable(const std::u16string& contextName, const std::u16string& variableName)
{
    TCommandProcessor& processor = TCommandProcessor::Instance();
    const TCommandProcessor::TLocked locked(processor, 100);
    if (!locked.Held()) return {};
    const TScriptContextPtr context = processor.GetScriptContext(contextName);
    const TVariablePtr value = context->Heap()->GetValue(variableName);
    return value.IsNull() ? std::u16string() : value->GetValueAsString();
}

} // namespace kestrun
