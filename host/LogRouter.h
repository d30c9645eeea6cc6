#pragma once
// Where the library's log goes in kestrun-run. The library hands its log to
// one callback in pieces; a piece that starts a new line begins with CR LF.
// The router writes the log to a file and/or standard error, and takes the
// lines of the "print" command, of the command tree's answers to "ls", "?",
// "help" and "pt" and of the listing commands ("al list", "ps writer list",
// "ps reader list", "pad com enumerate", "pad fs dir") apart: their text,
// without the line prefix, goes to standard output.

#include "WriteCheck.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace host_log {

// A log line taken apart: "pid:tid> time module:location: text", the fields
// fitted to their widths. The location is the routine and its source line,
// "PrintCommand[340]", without the blanks that fit it.
struct TLogLine {
    std::string_view location;
    std::string_view text;
};
std::optional<TLogLine> SplitLogLine(std::string_view line);

// Whether the location is the print command's ("PrintCommand[line]").
bool IsPrintLocation(std::string_view location);

// What a log line is to standard output, told by the routine that logged it.
enum class TLineKind {
    other,       // stays in the log
    print,       // the text of "print"
    answerStart, // the heading of "?", "help" or "pt", or the start of a tree
    list,        // a line of "ls": its heading or a name
    failureHelp, // the heading of the help the engine logs after a failed command
    nodeHelp,    // the help text of a node, which its list of names follows
    answerPart,  // the help text of a command, a row of a tree
    listing,     // a line of a listing command's answer
};
TLineKind KindOfLocation(std::string_view location);

class TLogRouter {
public:
    // Any of the three may be null: that output is not written. A failed
    // write is noted in the output's check; nothing is thrown.
    TLogRouter(host_output::TWriteCheck* logFile, host_output::TWriteCheck* logErr, host_output::TWriteCheck* prints);

    // One piece of log text from the library, in UTF-8.
    void Piece(std::string_view piece);
    // A piece that could not be handled (no memory to convert it): each
    // output it would have reached has lost it.
    void Lost(int error);
    // What the command tree logged last about a command it could not walk
    // ("[/] command unknown: simpel"), or "".
    std::string LastWalkFailure();
    // Ends an open log line, so that the program's own lines start on a
    // line of their own; flushes every output.
    void Finish();

private:
    void WriteLog(std::string_view text);
    void WriteShown(std::string_view text);
    void EndShownLine();

    std::mutex m_lock;
    host_output::TWriteCheck* m_logFile;
    host_output::TWriteCheck* m_logErr;
    host_output::TWriteCheck* m_prints;
    bool m_lineOpen = false;
    // The answer the last new log line belonged to: whether its lines,
    // and the pieces that continue them, are shown on standard output.
    bool m_inAnswer = false;
    bool m_showAnswer = false;
    bool m_afterNodeHelp = false;
    bool m_shownLineOpen = false;
    std::string m_lastWalkFailure;
};

} // namespace host_log
