#pragma once
// Where the library's log goes besides the host's callback: a file, the
// debug channel (standard error) and the console (standard output). Which
// of them are active is read once from "kestrunLog.cfg" beside
// libkestrun.so, lines of "key: value":
//
//   FileLogger.Enabled: True        (default False)
//   FileLogger.Append: True         (default True; False deletes the file at start)
//   FileLogger.MaxSize: $A00000     (default 10 MiB; a larger file is deleted at start)
//   FileLogger.LogFile: log.txt     (default "qelPadComLog.txt", relative to the current folder)
//   DebugLogger.Enabled: False      (standard error)
//   ConsoleLogger.Enabled: False    (standard output)
//
// Keys ignore letter case, values are trimmed, a bad or empty value keeps
// the default. None of these loggers has a margin: AddMargin raises.

#include "base/Logger.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace kestrun {

// Appends every text to a file in UTF-8, opening and closing it each time
// so that the file is complete even if the process dies. Write errors are
// dropped. Safe to use from several threads.
class TFileLogger : public TLogger {
public:
    // Deletes an existing file when `append` is false or it is larger than
    // `maxSize` bytes; while the logger lives the file grows without limit.
    // A name that no host file can bear raises ToOsPath's EArgumentException.
    TFileLogger(std::u16string fileName, bool append, std::uint32_t maxSize);

    void Print(std::u16string_view text) override;
    const std::u16string& FileName() const { return m_fileName; }

protected:
    // A line starts with CR LF.
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;

private:
    void Append(std::u16string_view text);

    std::u16string m_fileName;
    std::string m_path;
    std::mutex m_criticalSection;
};

// The debug channel: whole lines to standard error. A line is sent when
// the next one starts (so the very first PrintLn sends an empty line), and
// the pending line is sent when the logger goes.
class TWinLogLogger : public TLogger {
public:
    ~TWinLogLogger() override;
    void Print(std::u16string_view text) override;

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;

private:
    void Send(const std::u16string& line);

    std::u16string m_currentLine;
    bool m_pending = false;
};

// Standard output, flushed after every text; a new line starts with a
// line break.
class TConsoleLogger : public TLogger {
public:
    void Print(std::u16string_view text) override;

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override;
};

// A multi-logger filled from the configuration file. A missing or
// unreadable file leaves it empty; nothing reaches the caller.
class TConfigurableLogger : public TMultiLogger {
public:
    explicit TConfigurableLogger(const std::u16string& configFileName);
};

// "kestrunLog.cfg" in the folder of the library file.
std::u16string DefaultLogConfigFileName();

} // namespace kestrun
