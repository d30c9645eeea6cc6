#pragma once
// The plain procedures the whole library shares: value tokens, splitting,
// open modes, paths, folders, the library's own file, program start, the
// start banner, the clock of the day, and (through ByteTools.h) byte
// buffers, hex text and hex dumps.

#include "base/ByteTools.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/StringList.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrun {

// Value tokens of the script language: a sign followed by anything, a
// digit, "$" or a double quote starts a value; anything else is a keyword.
bool IsLiteralValue(std::u16string_view text);
// Trimmed, without one leading "$".
std::u16string StripDollarPrefix(std::u16string_view text);
// Trimmed; when it starts with a double quote, without the first and the
// last character (whatever the last one is).
std::u16string StripQuotes(std::u16string_view text);
// StripDollarPrefix, then StripQuotes.
std::u16string StripValueMarkers(std::u16string_view text);

// Splits at every occurrence of the delimiter (several characters allowed,
// occurrences do not overlap). An empty text gives no part; an empty
// delimiter, or one at least as long as the text, gives the whole text. A
// delimiter at the end adds no empty last part; one at the start gives an
// empty first part. Parts are trimmed when `trim` is set. The list is
// cleared first.
void SplitString(std::u16string_view text, std::u16string_view delimiter, TStringList& list, bool trim);
TSmartPointer<TStringList> SplitString(std::u16string_view text, std::u16string_view delimiter, bool trim);
// How many parts SplitString gives, counted without making them.
std::size_t SplitStringCount(std::u16string_view text, std::u16string_view delimiter);
// Parts cut at the delimiter, at most `count` when above 0 (the last holds
// the rest). An empty text or a negative count gives no parts, an empty
// delimiter the whole text. No trimming.
TSmartPointer<TStringList> SplitStringLimited(std::u16string_view delimiter, std::u16string_view text, int count);
// A heap path "a.b[2]" into a, b and 2. A "]" right after another "]"
// raises EArgumentException "can not parse: " + path.
void SplitVariablePath(std::u16string_view path, TStringList& list);
// Appends every text between an opening and its matching closing marker,
// outermost level only. Unmatched markers raise Exception "malformed src
// string: openId: "(" closeId: ")" src: "..."".
void ExtractEnclosed(std::u16string_view source, std::u16string_view openId, std::u16string_view closeId,
                     TStringList& list);
// 1-based position of the first occurrence that begins after position
// `start` (0 searches the whole text); -1 when none or `search` is empty.
int FindTextFrom(std::u16string_view text, std::u16string_view search, int start);
// Index of the first entry equal to the text ignoring letter case, or -1.
int IndexOfText(std::u16string_view text, std::span<const std::u16string> texts);

// Open modes of archives, streams and commands.
enum : std::uint8_t { omRead = 0, omWrite = 1, omReadWrite = 2, omCreate = 3 };
// "read", "write", "readWrite", "create" with exact letter case; anything
// else raises Exception "openMode unknown: ...".
std::uint8_t StrToOpenMode(std::u16string_view text);
std::u16string OpenModeToStr(int mode);

// `name` unchanged when it is absolute ("/..." or a drive "X:...") or the
// root is empty or the working folder ("." or "./"); else root, a "/" when
// the root ends in no delimiter, name.
std::u16string MakeAbsolutePath(std::u16string_view root, std::u16string_view name);
// Adds folder + "/" + name for every entry of the folder that is no
// directory, hidden ones included, sorted by name. A missing or empty
// folder adds nothing.
void ListFolderEntries(std::u16string_view folder, TStringList& list);
// Full file name of the library module itself (not of the host program).
std::u16string GetOwnModuleFileName();
// The folder of GetOwnModuleFileName(), without a trailing "/".
std::u16string GetOwnModuleFolder();
// The four version numbers of a file. Only our own library carries them;
// every other file gives 0.0.0.0.
void GetFileVersionNumbers(std::u16string_view fileName, std::uint32_t& major, std::uint32_t& minor,
                           std::uint32_t& release, std::uint32_t& build);

// Called every 50 ms while ExecuteAndWait waits; setting `cancel` ends the
// process by force.
using TExecuteWaitCallback = std::function<void(pid_t process, bool& cancel)>;
// Show-window modes that callers pass; there are no windows here.
enum : int { swHide = 0, swNormal = 1, swShowMinimized = 2, swShow = 5, swMinimize = 6 };
// Starts `fileName` with the parameters (split at blanks; double quotes
// group) in `workingFolder` (empty: the program's folder; one trailing
// delimiter dropped), in a session of its own with no terminal. A bare
// program name is looked up in PATH. With `wait` it returns when the
// process has ended. Returns false when the program cannot be started, and
// logs the reason to `logger` when one is given.
bool ExecuteAndWait(std::u16string_view fileName, std::u16string_view parameters, std::u16string_view workingFolder,
                    const TExecuteWaitCallback& callback, int showWindow, bool wait,
                    const TLoggerPtr& logger = TLoggerPtr());
// The login session of the process (the audit session id); 0 when unknown.
std::uint32_t GetSessionId();
// Writes the start banner (machine, BIOS, CPU, OS, user, session, module,
// current folder), line by line.
void LogSystemInformation(const TLoggerPtr& logger);

// Milliseconds since local midnight: ((h * 3600 + m * 60 + s) * 1000 + ms).
// It restarts at 0 at midnight; measure spans with TStopWatch instead.
std::int32_t TimeOfDayMs();

} // namespace kestrun
