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

bool IsPrintLocation(std::string_view location)
{
    constexpr std::string_view kRoutine = "PrintCommand[";
    if (!location.starts_with(kRoutine) || !location.ends_with("]")) return false;
    const std::string_view digits = location.substr(kRoutine.size(), location.size() - kRoutine.size() - 1);
    if (digits.empty()) return false;
    for (const char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

TLogRouter::TLogRouter(std::FILE* logFile, std::FILE* logErr, std::FILE* prints)
    : m_logFile(logFile), m_logErr(logErr), m_prints(prints)
{
}

void TLogRouter::WriteLog(std::string_view text)
{
    if (text.empty()) return;
    if (m_logFile) std::fwrite(text.data(), 1, text.size(), m_logFile);
    if (m_logErr) std::fwrite(text.data(), 1, text.size(), m_logErr);
    m_lineOpen = text.back() != '\n';
}

void TLogRouter::Piece(std::string_view piece)
{
    const std::lock_guard guard(m_lock);
    const bool newLine = piece.starts_with("\r\n");
    if (newLine) {
        if (const auto line = SplitLogLine(piece.substr(2))) {
            if (IsPrintLocation(line->location)) {
                if (m_prints) {
                    const std::string out = WithoutCarriageReturns(line->text) + "\n";
                    std::fwrite(out.data(), 1, out.size(), m_prints);
                    std::fflush(m_prints);
                }
            } else if (line->location.starts_with("TCommandNode.") && line->text.starts_with("[")) {
                // The walk's own report of where a command went wrong.
                m_lastWalkFailure = WithoutCarriageReturns(line->text);
            }
        }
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
    for (std::FILE* out : {m_logFile, m_logErr, m_prints})
        if (out) std::fflush(out);
}

} // namespace host_log
