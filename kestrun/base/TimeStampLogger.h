#pragma once
// TTimeStampLogger: the top of the library's log chain. Every new line gets
// a prefix with process id, thread id, local time, the library's file name
// and the routine and source line that wrote it:
//
//   "  4711:  4712> 13:05:09.042   libkestrun.so:            TFoo.Bar[123]: text"
//
// Continuations (Print) pass through unchanged. Lines from several threads
// never interleave inside this logger.

#include "base/Logger.h"

#include "base/SourceLocation.h"
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrun {

// The parts of one log line; Format builds it.
struct TLogLineParts {
    std::int64_t processId = 0;
    std::int64_t threadId = 0;
    std::u16string time;       // "HH:MM:SS.mmm"
    std::u16string moduleName; // file name of the library, no folder
    std::u16string location;   // routine "[" line "]"
    std::size_t moduleWidth = 15;
    std::size_t locationWidth = 40;
    int margin = 0;

    // Ids right-aligned in 6 (never cut); module and location fitted to
    // their widths (blanks before, or only the last characters).
    std::u16string Format(std::u16string_view text) const;
};

// The routine of GCC's function name as the log shows it: return type,
// parameters, template arguments and the namespaces kestrun and anonymous
// dropped, the class kept, joined with "." ("TFoo.Bar"). A lambda is shown
// as the routine that holds it.
std::u16string BareRoutineName(std::string_view functionName);

class TTimeStampLogger : public TLogger {
public:
    // The library's top logger is made with (target, 40, false, false, 3).
    // showUnitName puts the source file's name (without folder and
    // extension) and "." before the routine; learnLocationInfoLength widens
    // the location field when a longer location comes, to the text's length
    // plus that length modulo 10. The indirection level is taken for callers
    // and not used: the location always comes from the TSourceLocation given
    // to PrintLn.
    explicit TTimeStampLogger(TLoggerPtr logger, int initialLocationInfoLength = 40, bool showUnitName = false,
                              bool learnLocationInfoLength = false, int callingFunctionIndirectionLevel = 3);
    // Writes the line "TTimeStampLogger.Destroy..." with the full prefix.
    ~TTimeStampLogger() override;

    void Print(std::u16string_view text) override;
    // Whether the target receives; PrintLn builds no line when it does not.
    bool Receives() const override;
    // Adds to the margin of later lines; it never goes below 0.
    void AddMargin(int margin) override;

    int Margin() const;
    // The width of the location field: the initial length, widened by
    // learning (see the constructor) until reset.
    int LocationInfoLength() const;
    void ResetLocationInfoLength();

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;

private:
    // The time of day in the prefix: "hh:mm:ss.mmm".
    static std::u16string TimeString();
    std::u16string CallerLocation(const TSourceLocation& location);

    TLoggerPtr m_logger;
    // Re-entrant, so that a target may log through this logger again.
    mutable std::recursive_mutex m_criticalSection;
    int m_margin = 0;
    int m_locationInfoLength;
    int m_initialLocationInfoLength;
    bool m_showUnitName;
    bool m_learnLocationInfoLength;
};

} // namespace kestrun
