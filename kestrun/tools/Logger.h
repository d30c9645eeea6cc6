#pragma once
// Line-oriented diagnostics. Print continues the current line, PrintLn starts
// a new one; loggers are chained (time stamps, several destinations, the
// host's callback). Every component holds its logger in a TSmartPointer.

#include "tools/Exceptions.h"
#include "tools/SmartPointer.h"

#include <source_location>
#include <string>
#include <string_view>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EMarginNotSupportedException, Exception);

class TLogger {
public:
    virtual ~TLogger() = default;

    // Continues the current line with the text.
    virtual void Print(std::u16string_view text) = 0;
    // Ends the current line and starts a new one with the text. The caller's
    // routine and line are taken where PrintLn is written.
    void PrintLn(std::u16string_view text,
                 const std::source_location& location = std::source_location::current())
    {
        DoPrintLn(text, location);
    }
    // Changes the indentation of later lines.
    virtual void AddMargin(int margin);
    // A zero-terminated wide text from an outside library, as a continuation.
    void LoggingCallback(const char16_t* text);

protected:
    virtual void DoPrintLn(std::u16string_view text, const std::source_location& location) = 0;
};

using TLoggerPtr = TSmartPointer<TLogger>;

// Swallows everything.
class TSilentLogger : public TLogger {
public:
    void Print(std::u16string_view) override {}
    void AddMargin(int) override {}

protected:
    void DoPrintLn(std::u16string_view, const std::source_location&) override {}
};

} // namespace kestrun
