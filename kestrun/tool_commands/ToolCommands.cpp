/*
 * Ties the command syntaxes of the tool set to their handlers in one table, and implements the
 * handlers for time and waiting, text, the library version and starting programs. Once a syntax
 * has matched, its handler reads its parameters from the context's variable stack by position and
 * answers with a result variable, a text or a bare success or failure code; refused input leaves
 * by exception. The handlers keep no state between calls. Most run from start to end under the
 * processor's lock, but Wait lets it go while it sleeps, whereas a blocking Start keeps it.
 */
#include "tool_commands/ToolCommands.h"
#include "tool_commands/ToolHandlers.h"

#include "interpreter/CommandTable.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "base/TextFinder.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandVariableBuilder.h"

#include "ShownText.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrun {

namespace {

// Index 0 is the first $ name of the matched syntax; literal words do not count. In "str $src
// replace $subString with $newString" the three texts are therefore 0, 1 and 2, although words
// stand between them.
std::u16string TextParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// An optional parameter: the empty text when the command line has none.
std::u16string OptionalTextParam(TCommandContext& context, int index)
{
    // The stack's size tells how many parameters the matched syntax has. For "start $programm" it
    // is 1, so indexes 1 to 3 give empty texts and the stack is not read past its end. A parameter
    // given as an empty text looks the same to the caller as one left out.
    return index < context.VariableStackSize() ? TextParam(context, index) : std::u16string();
}

// A name in the log's lines, in quotes; a script's huge text shown cut.
std::u16string Quoted(std::u16string_view text)
{
    // The quotes keep an empty value visible: in the log lines of Start, missing parameters appear
    // as a pair of quotes and not as a gap.
    return u"\"" + shown_text::Shown(text) + u"\"";
}

// ---- clock ----

struct TClock {
    // Counted as std::tm does it: months from 0, years from 1900, weekdays from 0 for Sunday. The
    // functions that make texts from it have to add the offsets.
    std::tm fields{};
    // The part of the current second that has passed, 0 to 999.
    int milliseconds = 0;
};

// Seconds and milliseconds come from a single reading of the system clock. Two readings could fall
// on either side of a second's end and give a pair that never existed.
TClock Now(bool universal)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    TClock clock;
    // The remainder by 1000 drops the whole seconds: a count of 1700000000123 ms since the epoch
    // leaves 123.
    clock.milliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    // The _r forms write into the caller's structure. The plain gmtime and localtime share one
    // static buffer, which another thread could overwrite before it is read.
    if (universal) gmtime_r(&seconds, &clock.fields);
    else localtime_r(&seconds, &clock.fields);
    return clock;
}

// The numbers are joined without leading zeros, so five minutes and seven seconds past nine
// becomes "9:5:7". The builder turns that text into a variable of the type "time".
TVariablePtr TimeVariable(const TClock& clock)
{
    const std::tm& t = clock.fields;
    return TCommandVariableBuilder::Build(u"time",
                                          IntToStr(t.tm_hour) + u":" + IntToStr(t.tm_min) + u":" + IntToStr(t.tm_sec));
}

// Weekday 1 is Sunday, 7 Saturday.
TVariablePtr DateVariable(const TClock& clock)
{
    const std::tm& t = clock.fields;
    // Adds the offsets that std::tm leaves out. Sunday, 9 March 2025 is held as year 125, month 2,
    // day 9 and weekday 0, and becomes "2025.3.9.1".
    return TCommandVariableBuilder::Build(u"date", IntToStr(t.tm_year + 1900) + u"." + IntToStr(t.tm_mon + 1) + u"." +
                                                       IntToStr(t.tm_mday) + u"." + IntToStr(t.tm_wday + 1));
}

// ---- texts ----

// The text with every occurrence of `from` replaced by `to`. The result's
// length is counted from the occurrences before any of it is built, so that
// a result past the bound of a text is refused (EValueTooLargeException)
// having taken no memory for it.
std::u16string ReplaceAll(const std::u16string& text, const std::u16string& from, const std::u16string& to)
{
    // An empty search text has to be turned away here: the loops below move on by its length, so
    // with a length of 0 they would not advance. A search text longer than the whole text cannot
    // occur in it.
    if (from.empty() || from.size() > text.size()) return text;
    const TTextFinder finder(from);
    std::size_t occurrences = 0;
    // Each search goes on behind the last hit, so occurrences do not overlap: "aa" is found twice
    // in "aaaa" and once in "aaa". The copying loop further down has to step in the same way, or
    // the counted length would not fit the text that is built.
    for (std::size_t found = finder.Find(text, 0); found != std::u16string::npos;
         found = finder.Find(text, found + from.size()))
        ++occurrences;
    // Besides saving a copy run, this keeps the count from being 0 where it is used as a divisor
    // below.
    if (occurrences == 0) return text;
    // The characters that belong to no occurrence. Since the occurrences do not overlap, the
    // subtraction cannot go below zero.
    const std::size_t kept = text.size() - occurrences * from.size();
    // kept + occurrences * to.size(), without an overflow on the way.
    const std::size_t room = kMaxValueTextLength - std::min(kept, kMaxValueTextLength);
    // The division stands in for a product that might overflow. With a bound of 100, 10 characters
    // kept and 3 occurrences, the room is 90 and a replacement may have 30 characters; one of 31
    // is reported as bound plus one and refused. If the kept part alone passes the bound, the room
    // is 0 and even an empty replacement is refused, by the kept length itself.
    CheckValueTextLength(to.size() > room / occurrences ? kMaxValueTextLength + 1 : kept + occurrences * to.size(),
                         u"simple");
    std::u16string out;
    // This is the exact final length, known by now to be within the bound, so the appends below
    // need no further memory.
    out.reserve(kept + occurrences * to.size());
    std::size_t start = 0;
    // The search runs over the source text and resumes behind the hit, so inserted text is not
    // searched again. Replacing "a" by "aa" in "aba" gives "aabaa" and ends, where a search in the
    // growing result would go on finding new hits.
    for (std::size_t found; (found = finder.Find(text, start)) != std::u16string::npos; start = found + from.size())
        out.append(text, start, found - start).append(to);
    // Adds what follows the last occurrence, which is nothing when the text ends with one.
    out.append(text, start, std::u16string::npos);
    return out;
}

} // namespace

namespace tool {

// ---- time, waiting and the terminate flag ----

// Sleeps with the processor's lock let go, so that other contexts and
// GetVariable go on meanwhile. A negative time waits not at all; a wait that
// the host's stop request cuts short logs "terminated" and fails.
TCommandResult Wait(TCommandContext& context, const std::u16string&)
{
    const std::int32_t milliseconds = context.ReadVariableStack(0)->GetValueAsInteger();
    // The parameter is read before this line, while the lock is still held. The guard lives until
    // the function returns, so the log line after the loop is also written without the lock.
    TCommandProcessor::TUnlocked unlocked;
    using namespace std::chrono;
    // The end is fixed once, on the steady clock. Sleeps that run over do not add up, and setting
    // the system time does not stretch or shorten the wait.
    const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        const auto left = end - steady_clock::now();
        // The time is tested before the stop request: a wait that has run its full length, or one
        // of 0 ms, succeeds even if a stop has been requested meanwhile.
        if (left <= steady_clock::duration::zero()) return CRSuccess;
        if (context.Terminating()) break;
        // Sleeping in slices of at most 10 ms bounds how long a stop request goes unnoticed. A
        // wait of 25 ms takes slices of about 10, 10 and 5 ms; the minimum keeps the last one from
        // running past the end.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    context.Logger()->PrintLn(u"wait: terminated");
    return CRFailure;
}

// Gives local time; CurrentTimeGmt differs from it just in passing true for universal time. The
// two date commands are paired in the same way.
TCommandResult CurrentTime(TCommandContext& context, const std::u16string&)
{
    return Result(context, TimeVariable(Now(false)));
}

TCommandResult CurrentDate(TCommandContext& context, const std::u16string&)
{
    return Result(context, DateVariable(Now(false)));
}

// The weekday of the calendar date that the "date" text's year, month and day
// form; its own weekday field is ignored.
TCommandResult DayOfWeek(TCommandContext& context, const std::u16string&)
{
    // The parameter is taken as a variable of the type "date", which gives access to its parts by
    // name in place of cutting the text up here.
    const TVariablePtr date = context.GetVariableAs(u"date", 0);
    const std::int32_t day = date->GetMember(u"day")->GetValueAsInteger();
    const std::int32_t month = date->GetMember(u"month")->GetValueAsInteger();
    const std::int32_t year = date->GetMember(u"year")->GetValueAsInteger();
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // The ranges are tested on the plain integers because the chrono types hold day and month in a
    // small unsigned type: a month of 257 could arrive there as 1 and look valid. The call to ok()
    // then adds what ranges cannot tell, the length of the month: it refuses 31 April, and 29
    // February outside leap years.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok())
        throw EConvertError(u"Invalid argument to date encode");
    // Going through sys_days turns the date into a day count, from which the weekday follows. Its
    // encoding starts at 0 for Sunday, so adding 1 gives the numbering that DateVariable uses: 9
    // March 2025 gives 1.
    const weekday weekDay{sys_days{ymd}};
    return TextResult(context, IntToStr(weekDay.c_encoding() + 1));
}

TCommandResult CurrentTimeGmt(TCommandContext& context, const std::u16string&)
{
    return Result(context, TimeVariable(Now(true)));
}

TCommandResult CurrentDateGmt(TCommandContext& context, const std::u16string&)
{
    return Result(context, DateVariable(Now(true)));
}

TCommandResult CurrentTimeStamp(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, IntToStr(TimeOfDayMs()));
}

TCommandResult Terminating(TCommandContext& context, const std::u16string&)
{
    // True is given as "-1" and not as "1"; scripts that compare the text depend on it.
    return TextResult(context, context.Terminating() ? u"-1" : u"0");
}

// ---- texts and the library version ----

TCommandResult StrCmp(TCommandContext& context, const std::u16string&)
{
    // Reduces the comparison to its sign, so scripts can test for exactly "-1", "0" or "1"
    // whatever size of number the comparison returns.
    const int order = CompareStrLocale(TextParam(context, 0), TextParam(context, 1));
    return TextResult(context, order < 0 ? u"-1" : order > 0 ? u"1" : u"0");
}

TCommandResult StrUp(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, UpperCase(TextParam(context, 0)));
}

TCommandResult StrLow(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, LowerCase(TextParam(context, 0)));
}

// A sum that would pass the bound of a text is refused on the two lengths,
// before either text is read or the two are joined.
TCommandResult StrAdd(TCommandContext& context, const std::u16string&)
{
    // The parameters are held as variables and not fetched as texts at once, since a variable can
    // be asked for its length first. With a bound of 100, parameters of 60 and 50 characters are
    // refused at 110.
    const TVariablePtr first = context.ReadVariableStack(0);
    const TVariablePtr second = context.ReadVariableStack(1);
    CheckValueTextLength(first->TextLength(kMaxValueTextLength) + second->TextLength(kMaxValueTextLength), u"simple");
    return TextResult(context, first->GetValueAsString() + second->GetValueAsString());
}

TCommandResult StrReplace(TCommandContext& context, const std::u16string&)
{
    // The order is text, searched part, replacement. An empty $subString gives $src back
    // unchanged, as ReplaceAll treats it as not occurring.
    return TextResult(context, ReplaceAll(TextParam(context, 0), TextParam(context, 1), TextParam(context, 2)));
}

// 1-based; 0 when there is no occurrence at or after the start.
TCommandResult StrPos(TCommandContext& context, const std::u16string&)
{
    const std::u16string search = TextParam(context, 0);
    const std::u16string text = TextParam(context, 1);
    // Two syntaxes lead here; the shorter one has no $startPos and searches from the first
    // character.
    const std::int32_t start = context.VariableStackSize() > 2 ? context.ReadVariableStack(2)->GetValueAsInteger() : 1;
    std::size_t position = 0;
    // A start below 1 has to be kept out, because start - 1 would turn into a huge unsigned
    // offset. An empty search text counts as not found and gives 0.
    if (!search.empty() && !text.empty() && start >= 1) {
        // The search works with offsets from 0, the command with positions from 1. Looking for "b"
        // in "abcb" from position 3 searches from offset 2, finds offset 3 and answers 4: the
        // position is counted from the beginning of the text, not from $startPos.
        const std::size_t found = TTextFinder(search).Find(text, static_cast<std::size_t>(start - 1));
        if (found != std::u16string::npos) position = found + 1;
    }
    return TextResult(context, IntToStr(static_cast<std::int64_t>(position)));
}

// stop - start characters from the 1-based start: the character at stop is
// not included.
TCommandResult StrCat(TCommandContext& context, const std::u16string&)
{
    const std::u16string text = TextParam(context, 0);
    const std::int32_t start = context.ReadVariableStack(1)->GetValueAsInteger();
    const std::int32_t stop = context.ReadVariableStack(2)->GetValueAsInteger();
    // Equal positions are allowed and give an empty text. Past this line the count cannot be
    // negative, which the cast to an unsigned length relies on.
    if (stop < start) throw Exception(u"StrCatCommand: stopPos < startPos");
    // Widened to 64 bits before subtracting, since the difference of two 32-bit numbers can pass
    // the 32-bit range, as with a stop of 2147483647 and a negative start.
    const std::int64_t count = static_cast<std::int64_t>(stop) - start;
    // Turns the position into an offset from 0; a start below 1 begins at the first character.
    const std::size_t from = static_cast<std::size_t>(start < 1 ? 0 : start - 1);
    // substr throws when the offset lies past the end of the text, so a start behind the end is
    // answered with an empty text first.
    if (from >= text.size()) return TextResult(context, u"");
    // From "abcdef" with start 2 and stop 4 this takes 2 characters from offset 1, "bc". A count
    // that reaches past the end is cut there by substr, so a large stop means "to the end".
    return TextResult(context, text.substr(from, static_cast<std::size_t>(count)));
}

TCommandResult StrTrim(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, Trim(TextParam(context, 0)));
}

TCommandResult StrDevide(TCommandContext& context, const std::u16string&)
{
    const std::u16string text = TextParam(context, 0);
    const std::u16string devider = TextParam(context, 1);
    // The parts are counted and checked before they are made, so a text with too many of them is
    // refused without building the list. The count is only right as long as it follows the same
    // splitting rules as the call below.
    TArrayCommandVariable::CheckSimpleElements(SplitStringCount(text, devider));
    const auto parts = SplitString(text, devider, true);
    TSmartPointerArray<TAbstractCommandVariable> elements;
    elements.reserve(static_cast<std::size_t>(parts->Count()));
    // The parts keep their order, and each becomes a simple variable of its own as an element of
    // the array.
    for (int i = 0; i < parts->Count(); ++i)
        elements.push_back(MakeSimpleVariable(parts->Strings(i)));
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(elements)));
}

TCommandResult StrLen(TCommandContext& context, const std::u16string&)
{
    // Counts UTF-16 code units, so a character outside the Basic Multilingual Plane, such as most
    // emoji, counts as 2. The positions of StrPos and StrCat are in the same unit and can be
    // combined with this length.
    return TextResult(context, IntToStr(static_cast<std::int64_t>(TextParam(context, 0).size())));
}

// The version numbers built into the library, as "major.minorE.release.build".
TCommandResult KestrunVersionGet(TCommandContext& context, const std::u16string&)
{
    // Filled by reference in the call below, in the same order in which the text puts them
    // together.
    std::uint32_t major = 0, minor = 0, release = 0, build = 0;
    GetFileVersionNumbers(GetOwnModuleFileName(), major, minor, release, build);
    return Result(context,
                  TCommandVariableBuilder::Build(u"version", UIntToStr(major) + u"." + UIntToStr(minor) + u"E." +
                                                                 UIntToStr(release) + u"." + UIntToStr(build)));
}

// ---- program start ----

// "start $programm [$parameters [$folder [$options]]]". The options are
// ","-separated: BLOCKING waits for the program to end (the lock stays
// taken meanwhile); HIDDEN and MINIMIZE choose a window mode, which has no
// meaning here and is accepted and ignored.
TCommandResult Start(TCommandContext& context, const std::u16string&)
{
    const std::u16string program = TextParam(context, 0);
    const std::u16string parameters = OptionalTextParam(context, 1);
    std::u16string folder = OptionalTextParam(context, 2);
    const std::u16string options = OptionalTextParam(context, 3);
    if (folder.empty()) {
        char buffer[4096];
        // Leaves the folder empty if the call fails, which includes a path that does not fit into
        // the buffer with its closing zero; the command still goes on. The folder is resolved here
        // so that the log names the directory in which the program starts.
        if (::getcwd(buffer, sizeof buffer)) folder = Utf8ToUtf16(buffer);
    }

    bool blocking = false;
    // The mode that is kept when the options name no window mode.
    int showMode = swShow;
    // The options are looked at one by one, in any order. A word that matches none of the three is
    // passed over without a message.
    const auto parts = SplitString(options, u",", true);
    for (int i = 0; i < parts->Count(); ++i) {
        const std::u16string& part = parts->Strings(i);
        if (!blocking && SameText(part, u"BLOCKING")) blocking = true;
        // A later window mode replaces an earlier one: "HIDDEN,MINIMIZE" ends with swMinimize, the
        // reverse order with swHide. BLOCKING is independent of both.
        if (SameText(part, u"HIDDEN")) showMode = swHide;
        if (SameText(part, u"MINIMIZE")) showMode = swMinimize;
    }

    TLogger& log = *context.Logger();
    // Built once and used for the line before the start and the line after it, so the two can be
    // matched in the log. It shows the folder as it was given, before the trailing separator is
    // removed below.
    const std::u16string what =
        Quoted(program) + u" " + Quoted(parameters) + u" in " + Quoted(folder) + u" with options " + Quoted(options);
    log.PrintLn(u"starting " + what);
    std::u16string workingFolder = folder;
    // Removes one trailing separator of either kind, so "/tmp/" becomes "/tmp". The length test
    // spares a folder that is nothing but a separator: "/" would otherwise become empty and no
    // longer name the root.
    if (workingFolder.size() > 1 && (workingFolder.back() == u'\\' || workingFolder.back() == u'/'))
        workingFolder.pop_back();
    // A program that cannot be started is a failure of the command; the
    // reason is in the log.
    if (!ExecuteAndWait(program, TrimRight(parameters), workingFolder, {}, showMode, blocking, context.Logger()))
        return CRFailure;
    // With BLOCKING this line follows the end of the program. Without it, the line tells only that
    // the start succeeded, and the program may still be running.
    log.PrintLn(u"command " + what + u" done");
    return CRSuccess;
}

// ---- the registration table ----

} // namespace tool

namespace {

// Every syntax of the set, in the order in which they enter the command tree.
// clang-format off
const TCommandRow kToolCommands[] = {
    // time, waiting and the terminate flag
    {u"wait, $TimeMillis", u"Wait $TimeMillis milliseconds.", tool::Wait},
    {u"current time", u"Gets the current time.", tool::CurrentTime},
    {u"current date", u"Gets the current date.", tool::CurrentDate},
    {u"day of week $date", u"Gets the day of week.", tool::DayOfWeek},
    {u"current time gmt", u"Gets the current time.", tool::CurrentTimeGmt},
    {u"current date gmt", u"Gets the current date.", tool::CurrentDateGmt},
    {u"current time stamp", u"Gets the current time in ms.", tool::CurrentTimeStamp},
    {u"terminating", u"Gets the terminate flag.", tool::Terminating},

    // files and stream containers
    {u"fs create test file $fileName $size", u"Creates a test file named $fileName and of size $size.", tool::FsCreateTestFile},
    {u"fs dir", u"Lists all reachable files.", tool::FsDir},
    {u"fs dir $path", u"Lists all files of that $fileSystemPath.", tool::FsDirPath},
    {u"fs file $file size get", u"Gets the size of the $file.", tool::FsFileSizeGet},
    {u"fs file $file info get", u"Gets the info of the $file.", tool::FsFileInfoGet},
    {u"fs file $file copy $dst", u"Copies a file.", tool::FsFileCopy},
    {u"fs reload", u"Reloads fs contents.", tool::FsReload},
    {u"fs file $file exists", u"Checks if $file is existing.", tool::FsFileExists},
    {u"fs file $file delete", u"Deletes the $file.", tool::FsFileDelete},
    {u"fs file $file append $text", u"Appends $text to the $file.", tool::FsFileAppend},
    {u"fs file $file append new line", u"Appends a line break to the $file.", tool::FsFileAppendNewLine},
    {u"fs file $file read line $id", u"Reads line $id from the file.", tool::FsFileReadLine},
    {u"fs file $file read lines", u"Reads all lines from the file.", tool::FsFileReadLines},
    {u"fs folder $folder exists", u"Checks if $folder is existing.", tool::FsFolderExists},
    {u"fs folder $folder include trailing backslash", u"Adds a backslash to $folder if necessary.", tool::FsFolderIncludeTrailingBackslash},
    {u"fs file name $fileName split", u"Returnes the splited filename.", tool::FsFileNameSplit},
    {u"fs stream container $cont create $src", u"Creates a Stream Container in file $cont from \"Name:SRC,Name:Src\" separated $src files.", tool::FsStreamContainerCreate},
    {u"fs stream container $cont list", u"Lists the contents of the stream container.", tool::FsStreamContainerList},
    {u"fs stream container $cont copy $src $dst", u"Copies a file $src from the stream container $cont to $dst.", tool::FsStreamContainerCopy},
    {u"fs binary $bin create $src", u"Creates a binary file $bin from file $src ($src contens= \"1, 2, ... , 255\").", tool::FsBinaryCreate},
    {u"fs file $name read", u"Reads a file into a stream variable.\").", tool::FsFileRead},
    {u"fs file $name write $data", u"Writes the data to a file.\").", tool::FsFileWrite},
    {u"stream container $container add $name $data", u"Adds the named data to the stream container. If $container is empty a new container is created.\").", tool::StreamContainerAdd},
    {u"stream container $container list", u"Lists the contents of the stream container.", tool::StreamContainerList},
    {u"stream container $container read $name", u"Returns a stream that contains the content of the file named $name.", tool::StreamContainerRead},

    // archive layer
    {u"al list", u"Lists all archives.", tool::AlList},
    {u"al mount, $type, $prefix, $srcFileName, $openMode", u"Adds an archive to the file system.", tool::AlMount},
    {u"al mount pad $padId $prefix", u"Adds a pad to the file system.", tool::MountPad},
    {u"al mount pad $padId $prefix $adminkey", u"Adds a pad to the file system.", tool::MountPad},
    {u"al mount png overlay $prefix $srcPrefix", u"Adds a png overlay of the $srcArchive to the file system.", tool::MountPngOverlay},
    {u"al mount png blend overlay $prefix $srcPrefix $backgroundImage", u"Adds a png overlay of the $srcArchive to the file system. If loaded a png from this archive it will first be alpha blended to the background and the difference is forwarded.", tool::MountPngBlendOverlay},
    {u"al mount png color blend overlay $prefix $srcPrefix $bgColorA $bgColorR $bgColorG $bgColorB", u"Adds a png overlay of the $srcArchive to the file system. If loaded a png from this archive it will first be alpha blended to the background color and the solid result is forwarded.", tool::MountPngColorBlendOverlay},
    {u"al mount kiv overlay $prefix $srcPrefix $kivType", u"Adds a kiv overlay of the $srcArchive to the file system. Possible kivType values are: KT_1BPP, KT_1BPP_ALPHA, KT_8BPP_ALPHA, KT_16BPP_BGR565", tool::MountKivOverlay},
    {u"al mount compiler overlay $prefix $srcPrefix", u"Adds a compiler overlay.", tool::MountCompilerOverlay},
    {u"al mount kiv overlay $prefix $srcPrefix $kivType $kivTransparent", u"Adds a kiv overlay of the $srcArchive to the file system. Possible kivType values are: KT_1BPP, KT_1BPP_ALPHA, KT_8BPP_ALPHA, KT_16BPP_BGR565", tool::MountKivOverlay},
    {u"al, mount, crypted, archive, $algorythm, $prefix, $srcPrefix, $keyString", u"Adds an crypto archive to the file system.", tool::MountCryptedArchive},
    {u"al, unmount, $prefix", u"Removes an archive from the file system.", tool::AlUnmount},

    // texts and the library version
    {u"strcmp $A $B", u"Compares $A with $B like strcmp.", tool::StrCmp},
    {u"str up $str", u"Returns $str with the letters a to z in upper case.", tool::StrUp},
    {u"str low $str", u"Returns $str with the letters A to Z in lower case.", tool::StrLow},
    {u"str add $s1 $s2", u"Adds $A and $B.", tool::StrAdd},
    {u"str $src replace $subString with $newString", u"Returns new string with $subString replaced to $newString.", tool::StrReplace},
    {u"str pos $s1 $s2", u"Returns the first occurance of $s1 in $s2.", tool::StrPos},
    {u"str pos $s1 $s2 $startPos", u"Returns the first occurance of $s1 in $s2 after $startPos.", tool::StrPos},
    {u"str cat $s $start $stop", u"Returns the string between $start and $stop.", tool::StrCat},
    {u"str trim $s", u"Returnes a new string without preceeding and trailing white spaces.", tool::StrTrim},
    {u"str devide $s $devider", u"Returnes an array of strings devided by $devider.", tool::StrDevide},
    {u"str len $s", u"Returnes the length of $s.", tool::StrLen},
    {u"kestrun, version, get", u"Gets the version of the kestrun dll.", tool::KestrunVersionGet},

    // script control
    {u"secure", u"Runs the command after secure and handles exceptions to a return value (true / false).", tool::SecureCommand},
    {u"ignore failure", u"Runs the command after ignore failure and ignores any failure.", tool::IgnoreFailureCommand},
    {u"silent", u"Runs the command after silent and discards all output.", tool::SilentCommand},
    {u"global", u"Runs the command after global and uses the global Heap.", tool::GlobalCommand},
    {u"parent", u"Runs the command after parent and uses the parent context.", tool::ParentCommand},
    {u"context $ctxName", u"Runs the command after $ctxName and uses the specified context.", tool::ContextCommand},
    {u"script context self", u"Prints the own script context name.", tool::ScriptContextSelfCommand},
    {u"script context list", u"Lists all script context names.", tool::ScriptContextListCommand},
    {u"script context $name create", u"Creates the script context.", tool::ScriptContextCreateCommand},
    {u"script context $name create $parent", u"Creates the script context.", tool::ScriptContextCreateCommand},
    {u"script context $name destroy", u"Destroys the script context names.", tool::ScriptContextDestroyCommand},

    // bitmap sector, packet dump, transport statistics, programs, identity
    // data, fonts
    {u"bitmap sector $fileName create $bitmaps", u"Creates a bitmapsector file.", tool::BitmapSectorCreate},
    {u"packet dump $pDumpName to csv $csvName", u"Converts a packet dump to a csv file.", tool::PacketDumpToCsv},
    {u"transport statistics get", u"Returns a statistics structure.", tool::TransportStatisticsGet},
    {u"transport statistics reset", u"Resets the statistics structure.", tool::TransportStatisticsReset},
    {u"start $programm", u"Starts the $programm without parameters in the current folder.", tool::Start},
    {u"start $programm $parameters", u"Starts the $programm with the $parameters in the current folder.", tool::Start},
    {u"start $programm $parameters $folder", u"Starts the $programm with the $parameters in $folder.", tool::Start},
    {u"start $programm $parameters $folder $options", u"Starts the $programm with the $parameters in $folder with the given \",\" separated options: BLOCKING, [HIDDEN | MINIMIZE].", tool::Start},
    {u"zaltrom create $workingDirectory $padPrivateKeyPemFileName $padPublicKeyDerFileName $notaryInfo200ByteTxtFileName $notaryPublicKeyCerFileName ", u"Creates a zaltrom.dat file in the $workingDirectory using the provided data.", tool::ZaltromCreate},
    {u"font create $name $size", u"Returnes a struct with two streams R.kiv R.wid.", tool::FontCreate},
    {u"font create $name $size $style", u"Returnes a struct with two streams R.kiv R.wid. $style: [\"Bold\", \"Italic\", \"Underline\", \"StrikeOut\"]+", tool::FontCreate},
    {u"font create $name $size $style $quality", u"Returnes a struct with two streams R.kiv R.wid. $quality: [\"Default\", \"Draft\", \"Proof\", \"NonAntialiased\", \"Antialiased\", \"ClearType\", \"ClearTypeNatural\"]", tool::FontCreate},
    {u"font create $name $size $style $quality $pitch", u"Returnes a struct with two streams R.kiv R.wid. $pitch: [\"Default\", \"Variable\", \"Fixed\"]", tool::FontCreate},
    {u"font create $name $size $style $quality $pitch $charset", u"Returnes a struct with two streams R.kiv R.wid. $charset: [\"Default\", \"Symbol\", \"Easteurope\", \"Chinese\", ...]", tool::FontCreate},

    // command containers
    {u"cc create key $keyId $keyData $rightsLength $rights $inverted", u"Creates a key map entry.", tool::CcCreateKey},
    {u"cc create reset open state", u"Creates the command container to reset the pads open state.", tool::CcCreateResetOpenState},
    {u"cc create execute in memory $mainOffset $internalData", u"Creates the command container to execute commands in memory.", tool::CcCreateExecuteInMemory},
    {u"cc create execute in memory $mainOffset $internalData $externalData", u"Creates the command container to execute commands in memory.", tool::CcCreateExecuteInMemory},
    {u"cc create unlock pad $flags $subCommand", u"Creates the command container to unlock the pad.", tool::CcCreateUnlockPad},
    {u"cc create update admin key $adminKey", u"Creates the command container to update the admin keyof the pad.", tool::CcCreateUpdateAdminKey},
    {u"cc create update configuration $configFileStream", u"Creates the command container to update the configuration.", tool::CcCreateUpdateConfiguration},
    {u"cc create update file system $fileName write $fileContentStream", u"Creates or updates the $fileName with the $fileContentStream.", tool::CcCreateFileWrite},
    {u"cc create update file system $fileName delete", u"Deletes the file called $fileName.", tool::CcCreateFileDelete},
    {u"cc create update file system $fileName copy $fileNameDst", u"Copies the file called $fileName to $fileNameDst.", tool::CcCreateFileCopy},
    {u"cc create update file system format", u"Formats the fileSystem.", tool::CcCreateFileFormat},
    {u"cc create replace resource $resourceStream", u"Replaces the resource sector using the content of $resourceStream.", tool::CcCreateReplaceResource},
    {u"cc create update notary public key $notaryPublicKey", u"Creates the command container to update the notary public key.", tool::CcCreateNotaryPublicKey},
    {u"cc create update notary information $notaryInformation", u"Creates the command container to update the notary information.", tool::CcCreateNotaryInformation},
    {u"cc create update digital signature key pair $privateKey $publicCertificate", u"Creates the command container to update the digital signature key pair.", tool::CcCreateSignatureKeyPair},
    {u"cc create update zaltrom $zaltrom", u"Creates the command container to update the zaltrom.", tool::CcCreateZaltrom},
    {u"cc create decrypt update commands $keyId $key $flags $subCommand", u"Creates the command container to decrypt commands.", tool::CcCreateDecryptUpdateCommands},
    {u"cc create check pad type $vid $pid $major $minor $patch $revision $manufacturer $serial $subCommand", u"Creates the command container to check the pad type.", tool::CcCreateCheckPadType},
    {u"cc create get freshness token $targetFileName", u"Creates the command container to retrieve the freshness token.", tool::CcCreateGetFreshnessToken},
    {u"cc create execute fresh $freshnessTokenStream $minimumFreshnessTime $subCommand", u"Creates the command container to execute fresh commands.", tool::CcCreateExecuteFresh},
    {u"cc create update clock $second $minute $hour $dayOfWeek $day $Month $Year", u"Creates the command container to update the clock.", tool::CcCreateUpdateClock},
    {u"cc combine commands $commandArray", u"Combines the several commands.", tool::CcCombineCommands},
    {u"cc dump $command", u"Dumps the command.", tool::CcDump},
    {u"cc dump combined $command", u"Dumps the combined commands.", tool::CcDumpCombined},

    // streams, run-length coding, hashing, protocol messages, numbers, versions
    {u"stream $stream position set $position", u"Sets the current position of the stream.", tool::StreamPositionSet},
    {u"stream $stream position get", u"Returns the current Position of the stream.", tool::StreamPositionGet},
    {u"stream dump $stream", u"Dumps the stream to the console.", tool::StreamDump},
    {u"stream combine $stream1 $stream2", u"Combines the streams.", tool::StreamCombine},
    {u"stream from byte string $byteString", u"AABB125D => stream.", tool::StreamFromByteString},
    {u"stream from byte array $byteArray", u"[AA,BB,12,5D] => stream.", tool::StreamFromByteArray},
    {u"stream from number $bytes $number", u"2 12 = [00 0B] => stream.", tool::StreamFromNumber},
    {u"stream to byte string $stream", u"stream => AABB125D.", tool::StreamToByteString},
    {u"stream to byte array $stream", u"stream => [AA,BB,12,5D].", tool::StreamToByteArray},
    {u"stream to dec $stream", u"[0B] => 12", tool::StreamToDec},
    {u"stream to hex $stream", u"[0B] => $0B", tool::StreamToHex},
    {u"stream cut $stream $from", u"[AA,BB,12,5D] => [BB,12,5D].", tool::StreamCut},
    {u"stream cut $stream $from $length", u"[AA,BB,12,5D] => [BB,12].", tool::StreamCut},
    {u"stream size $stream", u"Returns the size of the stream.", tool::StreamSize},
    {u"stream create $size", u"Returns a stream of size $size initialized to 0.", tool::StreamCreate},
    {u"stream create $size $initialValue", u"Returns a stream of size $size initialized to $initialValue.", tool::StreamCreate},
    {u"stream append $stream1 $stream2", u"Returns $stream1 += $stream2.", tool::StreamAppend},
    {u"stream compare $stream1 $stream2", u"Returns the difference of the first different bytes.", tool::StreamCompare},
    {u"rle encode $sourceStream $dataSizeBits $counterSizeBits $rleIndicator", u"Returns rle encoded stream.", tool::RleEncode},
    {u"rle decode $sourceStream $dataSizeBits $counterSizeBits $rleIndicator", u"Returns rle decoded stream.", tool::RleDecode},
    {u"sha256 hash $stream", u"stream => sha256 => stream.", tool::Sha256Hash},
    {u"ssp create $componentId $payloadStream", u"Creates a ssp message.", tool::SspCreate},
    {u"ssp dump $stream", u"Dumps a ssp message.", tool::SspDump},
    {u"ssp get payload $stream", u"Returns the payload.", tool::SspGetPayload},
    {u"$number to bytes", u"$DDCCBBAA => [AA,BB,CC,DD]", tool::NumberToBytes},
    {u"$number to hex", u"16 => $10", tool::NumberToHex},
    {u"version $versionString split", u"Splits 1.12D.1.1 to a structure.", tool::VersionSplit},

    // pad images and images
    {u"kiv dump $stream", u"Dumpes the kiv.", tool::KivDump},
    {u"kiv read $stream", u"Creates a structure describing the kiv.", tool::KivRead},
    {u"kiv create $headerStruct", u"Creates a stream containing the kiv.", tool::KivCreate},
    {u"kiv header data plain create $stream", u"Creates a structure describing the header.", tool::KivHeaderDataPlainCreate},
    {u"kiv header data rle create $dataBits $counterBits $rleIndicator $stream", u"Creates a structure describing the header.", tool::KivHeaderDataRleCreate},
    {u"kiv header chained image rotated create $rotation $sourceImage", u"Creates a structure describing the header.", tool::KivHeaderChainedImageRotatedCreate},
    {u"kiv header image _16Bpp565 create $width $height $dataHeader", u"Creates a structure describing the header.", tool::KivHeaderImage16Bpp565Create},
    {u"kiv header image _8BppAlpha create $width $height $baseColor $dataHeader", u"Creates a structure describing the header.", tool::KivHeaderImage8BppAlphaCreate},
    {u"kiv header image link file create $fileNameDataHeader", u"Creates a structure describing the header.", tool::KivHeaderImageLinkFileCreate},
    {u"image parse $contentType $stream", u"Creates a stream representing an image. $contentType: [png|bmp|kiv]", tool::ImageParse},
    {u"image $stream generate png", u"Creates a stream containing a PNG.", tool::ImageGeneratePng},
    {u"image $stream size get", u"Resturns the image size.", tool::ImageSizeGet},
    {u"image $stream rotate $degrees", u"Creates a stream representing a clockwise rotated image.", tool::ImageRotate},
    {u"image $stream mirrorx", u"Creates a stream representing a mirrored image.", tool::ImageMirrorX},
    {u"image $stream mirrory", u"Creates a stream representing a mirrored image.", tool::ImageMirrorY},
    {u"image $stream transpose", u"Creates a stream representing a transposed image.", tool::ImageTranspose},
    {u"image $stream data encode $encoding", u"Creates a stream representing the encoded image data. $encoding: [1Bpp|8Bpp|8BPPAlpha|16BPPBGR565|32BPPRGBA8888]", tool::ImageDataEncode},
};
// clang-format on

} // namespace

// Hands the interpreter the whole table, whose array lives as long as the program. The number of $
// names in a row sets the number of parameters its handler finds on the stack, so a new row must
// supply each index that the handler reads without a size check. Rows that share a handler, such
// as the four of "start", differ in that number, and the handler has to test the stack's size
// before it reads an optional one.
TCommandTable TToolCommands::Table() const
{
    return kToolCommands;
}

} // namespace kestrun
