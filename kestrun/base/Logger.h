#pragma once
// Line-oriented diagnostics. Print continues the current line, PrintLn starts
// a new one; loggers are chained (time stamps, several destinations, the
// host's callback). Every component holds its logger in a TSmartPointer.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"

#include "base/RWLock.h"

#include "base/SourceLocation.h"
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// True while the thread runs the procedure of a TCallBackLogger (a host's
// logging callback). Such a thread keeps the command processor's lock until
// the procedure returns: a script run from the callback would otherwise let
// another script in halfway through the command that logged the line.
bool InLoggingCallBack() noexcept;

// Passes every text to a procedure, one call at a time. A new line reaches
// it with a leading CR LF, a continuation without. Without a procedure the
// texts are dropped. Safe to use from several threads.
//
// The procedure (a host's logging callback) runs under no lock: a thread
// that logs while another thread is in the procedure never waits for it.
// Its text is queued, and the thread in the procedure hands it on, in the
// order the texts came, before it returns. A text logged by the procedure's
// own thread (a script run from the callback) reaches the procedure at
// once, within the call.
//
// Progress lines of a long save ("saving zip "NAME": X of Y MiB") reach the
// procedure while the zip's lock and the command processor's lock are held;
// a thread in the procedure keeps the processor until it returns, and so
// may deliver other threads' lines for as long as they keep logging.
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
    // Hands the text to the procedure, or queues it for the thread in it.
    void Deliver(std::u16string text);

    std::mutex m_mutex;
    TLoggingCallBackProcedure m_loggingCallBackProcedure;
    // The thread in the procedure (none: no thread is), and the texts that
    // wait for it.
    std::thread::id m_deliverer;
    std::deque<std::u16string> m_waiting;
    std::atomic<bool> m_hasProcedure{false};
};

// Forwards every text unchanged to each of its loggers, in the order they
// were added. No lock of its own: add the loggers before it is shared; each
// logger it forwards to guards itself.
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
