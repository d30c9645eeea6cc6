#pragma once
// Line-oriented diagnostics. Print continues the current line, PrintLn starts
// a new one; loggers are chained (time stamps, several destinations, the
// host's callback). Every component holds its logger in a TSmartPointer.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"

#include "base/RWLock.h"

#include "base/SourceLocation.h"
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EMarginNotSupportedException, Exception);

class TLogger {
public:
    virtual ~TLogger() = default;

    // Continues the current line with the text.
    virtual void Print(std::u16string_view text) = 0;
    // Ends the current line and starts a new one with the text. The caller's
    // routine and line are taken where PrintLn is written.
    // A logger that forwards a line passes the location on unchanged.
    void PrintLn(std::u16string_view text, const TSourceLocation& location = TSourceLocation::current())
    {
        DoPrintLn(text, location);
    }
    // Changes the indentation of later lines; loggers without margins raise
    // EMarginNotSupportedException "AddMargin is not supported".
    virtual void AddMargin(int margin);
    // A zero-terminated wide text from an outside library, as a continuation.
    void LoggingCallback(const char16_t* text);
    // False when no text given to this logger can reach a destination at
    // the moment (no callback, no file, no console): a caller may then skip
    // making a text that costs time to build, such as a line prefix or a hex
    // dump. True by default.
    virtual bool Receives() const { return true; }

protected:
    virtual void DoPrintLn(std::u16string_view text, const TSourceLocation& location) = 0;
};

using TLoggerPtr = TSmartPointer<TLogger>;

// Swallows everything.
class TSilentLogger : public TLogger {
public:
    void Print(std::u16string_view) override {}
    void AddMargin(int) override {}
    bool Receives() const override { return false; }

protected:
    void DoPrintLn(std::u16string_view, const TSourceLocation&) override {}
};

// The host's logging procedure: receives every text as it comes.
using TLoggingCallBackProcedure = std::function<void(std::u16string_view text)>;

// Passes every text to a procedure, one call at a time. A new line reaches
// it with a leading CR LF, a continuation without. Without a procedure the
// texts are dropped. Safe to use from several threads.
// True while the thread runs the procedure of a TCallBackLogger (a host's
// logging callback). The procedures run one at a time, under the logger's
// lock: a thread in one keeps what it holds until it returns (the command
// processor's lock included), since another thread that took it could wait
// for the logger's lock in turn.
bool InLoggingCallBack() noexcept;

class TCallBackLogger : public TLogger {
public:
    explicit TCallBackLogger(TLoggingCallBackProcedure procedure = {});

    void SetLoggingCallBackProcedure(TLoggingCallBackProcedure procedure);
    void Print(std::u16string_view text) override;
    // True while a procedure is set.
    bool Receives() const override { return m_hasProcedure.load(std::memory_order_relaxed); }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;

private:
    TLoggingCallBackProcedure m_loggingCallBackProcedure;
    TRWLock m_rwLock{64};
    std::atomic<bool> m_hasProcedure{false};
};

// Forwards every text unchanged to each of its loggers, in the order they
// were added. No lock of its own: add the loggers before it is shared, and
// use it from several threads only behind a locking logger (the time-stamp
// logger).
class TMultiLogger : public TLogger {
public:
    void AddLogger(TLoggerPtr logger) { m_Loggers.push_back(std::move(logger)); }
    const std::vector<TLoggerPtr>& Loggers() const { return m_Loggers; }

    void Print(std::u16string_view text) override;
    // True when one of its loggers receives.
    bool Receives() const override;

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;

private:
    std::vector<TLoggerPtr> m_Loggers;
};

} // namespace kestrun
