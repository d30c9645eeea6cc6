#pragma once
// TDllMain: the one library object behind the exported functions. Making it
// starts the library (log chain, exception history, pad manager, command
// processor); freeing it stops everything in the reverse order.

#include "base/Logger.h"
#include "base/QelException.h"
#include "base/SmartPointer.h"
#include "interpreter/ExceptionHistory.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrun {

class TThreadParam;

// The host's logging callback: a NUL-terminated UTF-16 text per call.
using THostLoggingCallBack = void (*)(const char16_t* text);

// Stored outside the library object: it may be set before the start and
// survives the stop.
void SetHostLoggingCallBack(THostLoggingCallBack callback);
// Hands the text, NUL-terminated, to the host's callback, if one is set.
void ForwardToHostLogger(std::u16string_view text);

class TDllMain {
public:
    TDllMain();
    ~TDllMain();
    TDllMain(const TDllMain&) = delete;
    TDllMain& operator=(const TDllMain&) = delete;

    // The running library object, or null.
    static TDllMain* Instance();
    // Makes the library object when there is none; false when it cannot be
    // made, and after the stop at the process's exit.
    static bool Start();
    // Asks running scripts to stop, waits until no call of the exports runs
    // and frees the library object; nothing when there is none. Refused
    // (false) on a thread that is itself inside a call, such as a host
    // callback during a script.
    static bool Stop();

    // One call of an export: starts the library when needed and keeps its
    // object from being freed until the call ends. Library() is null when
    // the library cannot be started.
    class TCall {
    public:
        TCall();
        ~TCall();
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        TDllMain* Library() const { return m_dllMain; }

    private:
        TDllMain* m_dllMain = nullptr;
    };

    // Keeps a copy and returns its handle.
    std::uint32_t HandleException(const EQelException& exception);
    std::u16string GetExceptionType(std::uint32_t handle) { return m_exceptions->GetExceptionType(handle); }
    std::uint32_t GetExceptionCode(std::uint32_t handle) { return m_exceptions->GetExceptionCode(handle); }
    std::u16string GetExceptionName(std::uint32_t handle) { return m_exceptions->GetExceptionName(handle); }
    std::u16string GetExceptionMessage(std::uint32_t handle) { return m_exceptions->GetExceptionMessage(handle); }

    // Runs the script in the named context on the calling thread.
    std::int32_t ExecScript(const std::u16string& contextName, std::u16string_view script);
    // Asks every running script to stop before its next command.
    void TerminateScriptProcessing();
    // The same request without a lock or an allocation, taken when the
    // library is started and no stop is under way, so that a host may make
    // it from a signal handler; false (and nothing asked) otherwise.
    static bool TerminateScriptProcessingIfStarted();
    // The variable's text; empty when the command processor stays busy for
    // more than 100 ms.
    std::u16string GetVariable(const std::u16string& contextName, const std::u16string& variableName);

    const TLoggerPtr& Logger() const { return m_Logger; }

private:
    TLoggerPtr m_Logger;
    TSmartPointer<TThreadParam> m_threadParam;
    std::unique_ptr<TExceptionHistory> m_exceptions;
};

} // namespace kestrun
