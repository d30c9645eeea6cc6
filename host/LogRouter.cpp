#include "LogRouter.h"

#include <cctype>

namespace host_log {

namespace {

// The widths of the fields after "> ": time "HH:MM:SS.mmm", a blank, the
// module fitted to 15, ":", the location fitted to 40, ": ".
constexpr std::size_t kTimeWidth = 12;
constexpr std::size_t kModuleWidth = 15;
constexpr std::size_t kLocationWidth = 40;

// Line ends of the log as this system writes them: LF only.
std::string WithoutCarriageReturns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

} // namespace

std::optional<TLogLine> SplitLogLine(std::string_view line)
{
    const auto arrow = line.find("> ");
    if (arrow == std::string_view::npos) return std::nullopt;
    const std::size_t time = arrow + 2;
    const std::size_t module = time + kTimeWidth + 1;
    const std::size_t location = module + kModuleWidth + 1;
    const std::size_t text = location + kLocationWidth + 2;
    if (line.size() < text || line[module - 1] != ' ' || line[location - 1] != ':' || line.substr(text - 2, 2) != ": ")
        return std::nullopt;
    std::string_view field = line.substr(location, kLocationWidth);
    const auto first = field.find_first_not_of(' ');
    field = first == std::string_view::npos ? std::string_view() : field.substr(first);
    return TLogLine{field, line.substr(text)};
}

namespace {

// Whether the location is `routine` followed by "[line]".
bool IsRoutine(std::string_view location, std::string_view routine)
{
    if (!location.starts_with(routine) || location.size() < routine.size() + 3 || location[routine.size()] != '[' ||
        !location.ends_with("]"))
        return false;
    const std::string_view digits = location.substr(routine.size() + 1, location.size() - routine.size() - 2);
    for (const char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool IsPrintLocation(std::string_view location)
{
    return IsRoutine(location, "PrintCommand");
}

TLineKind KindOfLocation(std::string_view location)
{
    if (IsPrintLocation(location)) return TLineKind::print;
    // "Command Tree for ..." and the start of the tree (pt); "Help for ..."
    // (help, ?).
    if (IsRoutine(location, "TAbstractCommand.Execute") || IsRoutine(location, "TAbstractCommand.LogHelp"))
        return TLineKind::answerStart;
    if (IsRoutine(location, "TCommandNode.ListPossibleCommands")) return TLineKind::list;
    if (IsRoutine(location, "HelpAfterFailureHeading")) return TLineKind::failureHelp;
    if (IsRoutine(location, "TCommandNode.PrintHelp")) return TLineKind::nodeHelp;
    if (IsRoutine(location, "TAbstractCommand.PrintHelp") || IsRoutine(location, "TCommandNode.PrintTree"))
        return TLineKind::answerPart;
    // The routines that log the answers of "al list", "ps writer list" and
    // "ps reader list", "pad com enumerate" and "pad fs dir".
    for (const std::string_view routine : {"TArchiveManager.ListArchives", "ListZip", "EnumerateComPorts", "pad.FsDir"})
        if (IsRoutine(location, routine)) return TLineKind::listing;
    return TLineKind::other;
}

TLogRouter::TLogRouter(host_output::TWriteCheck* logFile, host_output::TWriteCheck* logErr,
                       host_output::TWriteCheck* prints)
    : m_logFile(logFile), m_logErr(logErr), m_prints(prints)
{
}

void TLogRouter::WriteLog(std::string_view text)
{
    if (text.empty()) return;
    if (m_logFile) m_logFile->Write(text);
    if (m_logErr) m_logErr->Write(text);
    m_lineOpen = text.back() != '\n';
}

void TLogRouter::WriteShown(std::string_view text)
{
    if (!m_prints || text.empty()) return;
    m_prints->Write(text);
    m_shownLineOpen = text.back() != '\n';
}

void TLogRouter::EndShownLine()
{
    if (m_shownLineOpen) WriteShown("\n");
    if (m_prints) m_prints->Flush();
}

void TLogRouter::Piece(std::string_view piece)
{
    const std::lock_guard guard(m_lock);
    const bool newLine = piece.starts_with("\r\n");
    if (newLine) {
        // A line of an answer to "ls", "?", "help" or "pt" may be continued
        // by pieces of its own (a row of a tree): it ends at the next line.
        EndShownLine();
        const auto line = SplitLogLine(piece.substr(2));
        const TLineKind kind = line ? KindOfLocation(line->location) : TLineKind::other;
        switch (kind) {
        case TLineKind::print:
            m_inAnswer = false;
            WriteShown(WithoutCarriageReturns(line->text) + "\n");
            break;
        case TLineKind::answerStart:
        case TLineKind::listing:
            m_inAnswer = m_showAnswer = true;
            break;
        case TLineKind::list:
            // The list of a node's help belongs to that help; otherwise its
            // heading starts the answer to "ls".
            if (!m_afterNodeHelp && line->text.starts_with("possible commands for ")) m_inAnswer = m_showAnswer = true;
            break;
        case TLineKind::failureHelp:
            m_inAnswer = true;
            m_showAnswer = false;
            break;
        case TLineKind::nodeHelp:
        case TLineKind::answerPart:
            break;
        case TLineKind::other:
            m_inAnswer = false;
            if (line && line->location.starts_with("TCommandNode.") && line->text.starts_with("[")) {
                // The walk's own report of where a command went wrong.
                m_lastWalkFailure = WithoutCarriageReturns(line->text);
            }
            break;
        }
        m_afterNodeHelp = kind == TLineKind::nodeHelp;
        if (kind != TLineKind::print && m_inAnswer && m_showAnswer) WriteShown(WithoutCarriageReturns(line->text));
        if (m_prints) m_prints->Flush();
    } else if (m_inAnswer && m_showAnswer) {
        WriteShown(WithoutCarriageReturns(piece));
        if (m_prints) m_prints->Flush();
    }
    if (!m_logFile && !m_logErr) return;
    std::string out = WithoutCarriageReturns(piece);
    // A new line needs no line break when nothing is open (the first line,
    // or after the program ended the line for a line of its own).
    if (newLine && !m_lineOpen) out.erase(0, 1);
    WriteLog(out);
}

std::string TLogRouter::LastWalkFailure()
{
    const std::lock_guard guard(m_lock);
    return m_lastWalkFailure;
}

void TLogRouter::Finish()
{
    const std::lock_guard guard(m_lock);
    if (m_lineOpen) WriteLog("\n");
    EndShownLine();
    m_inAnswer = false;
    for (host_output::TWriteCheck* out : {m_logFile, m_logErr, m_prints})
        if (out) out->Flush();
}

void TLogRouter::Lost(int error)
{
    for (host_output::TWriteCheck* out : {m_logFile, m_prints})
        if (out) out->Note(error);
}

} // namespace host_log
