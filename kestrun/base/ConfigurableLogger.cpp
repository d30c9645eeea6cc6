/*
 * Sends log text as UTF-8 to a file, standard error or standard output, and chooses among them
 * from a configuration file. The configurable logger's constructor reads that file once and adds a
 * logger for each enabled target; later texts reach them through Print and DoPrintLn. The file
 * logger decides at construction whether an old file stays, then opens, writes and closes for each
 * text under its own lock. The standard error logger holds a line back until the next one starts
 * or it is destroyed, while the console logger writes at once.
 */
#include "base/ConfigurableLogger.h"

#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"

#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {

namespace {

// Backslashes become slashes first, so logs\a.txt names a.txt in the folder logs. The work is done
// on a copy, and FileName() still returns the name as given.
std::string OsName(std::u16string name)
{
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return ToOsPath(name);
}

void WriteAndFlush(std::FILE* stream, std::u16string_view text)
{
    const std::string bytes = Utf16ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

} // namespace

// m_path is built from m_fileName because the parameter has been moved from by then; this needs
// m_fileName to be declared before m_path.
TFileLogger::TFileLogger(std::u16string fileName, bool append, std::uint32_t maxSize)
    : m_fileName(std::move(fileName)), m_path(OsName(m_fileName))
{
    struct stat st {};
    // Only a regular file may be deleted; a device such as /dev/null must outlast these checks.
    if (::stat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A file of exactly maxSize bytes stays: with a limit of 100, 100 bytes are kept and 101
        // are deleted.
        if (!append || static_cast<std::uint64_t>(st.st_size) > maxSize) ::unlink(m_path.c_str());
    }
}

void TFileLogger::Append(std::u16string_view text)
{
    std::lock_guard lock(m_criticalSection);
    // A regular file or a character device (/dev/null, a terminal) takes
    // the log; a FIFO would hold the open (and the library's start with it)
    // until a reader comes: it gets nothing, as a socket or a folder.
    const regular_file::TOpened file = regular_file::Open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666, true);
    if (file.fd < 0) return;
    const std::string bytes = Utf16ToUtf8(text);
    // write may take only part of the bytes, so the loop goes on from `at`. A call interrupted by
    // a signal is repeated; another error or a result of 0 drops the rest, and the descriptor is
    // still closed.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(file.fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
    }
    ::close(file.fd);
}

void TFileLogger::Print(std::u16string_view text)
{
    Append(text);
}

void TFileLogger::DoPrintLn(std::u16string_view text, const TSourceLocation&)
{
    // Line break and text go out in one Append, so that no other thread's text gets between them.
    std::u16string line = u"\r\n";
    line += text;
    Append(line);
}

TWinLogLogger::~TWinLogLogger()
{
    // The flag decides, not the length: an empty line begun by PrintLn is still owed.
    if (m_pending) Send(m_currentLine);
}

void TWinLogLogger::Send(const std::u16string& line)
{
    WriteAndFlush(stderr, line + u"\n");
}

void TWinLogLogger::Print(std::u16string_view text)
{
    m_currentLine += text;
    m_pending = true;
}

void TWinLogLogger::DoPrintLn(std::u16string_view text, const TSourceLocation&)
{
    // This sends the previous line, including what Print added to it; the new text only starts the
    // next one.
    Send(m_currentLine);
    m_currentLine = text;
    m_pending = true;
}

void TConsoleLogger::Print(std::u16string_view text)
{
    WriteAndFlush(stdout, text);
}

void TConsoleLogger::DoPrintLn(std::u16string_view text, const TSourceLocation&)
{
    std::u16string line = u"\n";
    line += text;
    WriteAndFlush(stdout, line);
}

namespace {

// The words are tried before numbers, and a number other than 0 means true: "$10" is true, while
// "yes" is neither and gives the fallback.
bool ReadBool(const TStringList& config, std::u16string_view key, bool fallback)
{
    const std::u16string value = Trim(config.Values(key));
    if (SameText(value, u"true")) return true;
    if (SameText(value, u"false")) return false;
    if (const auto number = TryStrToInt64(value)) return *number != 0;
    return fallback;
}

std::uint32_t ReadUInt(const TStringList& config, std::u16string_view key, std::uint32_t fallback)
{
    const auto number = TryStrToInt(Trim(config.Values(key)));
    return number ? static_cast<std::uint32_t>(*number) : fallback;
}

// A value of blanks only counts as missing.
std::u16string ReadText(const TStringList& config, std::u16string_view key, std::u16string fallback)
{
    std::u16string value = Trim(config.Values(key));
    return value.empty() ? fallback : value;
}

} // namespace

TConfigurableLogger::TConfigurableLogger(const std::u16string& configFileName)
{
    // Most starts find no configuration: asked first, so that its absence
    // costs no failed open and no exception.
    if (::access(ToOsPath(configFileName).c_str(), F_OK) != 0 && errno == ENOENT) return;
    try {
        TStringList config;
        // Set before the first lookup by key; the blank after the colon is trimmed by the Read
        // functions.
        config.SetNameValueSeparator(u':');
        config.LoadFromFile(configFileName);
        if (ReadBool(config, u"FileLogger.Enabled", false)) {
            const bool append = ReadBool(config, u"FileLogger.Append", true);
            const std::uint32_t maxSize = ReadUInt(config, u"FileLogger.MaxSize", 0xA00000);
            const std::u16string file = ReadText(config, u"FileLogger.LogFile", u"qelPadComLog.txt");
            // Creating the file logger can already delete the old log. If it raises, the handler
            // below ends the setup before the other two are looked at.
            AddLogger(MakeSmart<TFileLogger>(file, append, maxSize));
        }
        // The order file, debug, console is also the order in Loggers().
        if (ReadBool(config, u"DebugLogger.Enabled", false)) AddLogger(MakeSmart<TWinLogLogger>());
        if (ReadBool(config, u"ConsoleLogger.Enabled", false)) AddLogger(MakeSmart<TConsoleLogger>());
    } catch (...) {
        // No configuration: log to none of these; the loggers added so far stay.
    }
}

std::u16string DefaultLogConfigFileName()
{
    return GetOwnModuleFolder() + u"/kestrunLog.cfg";
}

} // namespace kestrun
