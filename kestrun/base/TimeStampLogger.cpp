#include "base/TimeStampLogger.h"

#include "base/MyTools.h"
#include "base/Text.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kestrun {

std::u16string TLogLineParts::Format(std::u16string_view text) const
{
    std::u16string line = PadLeft(IntToStr(processId), 6);
    line += u':';
    line += PadLeft(IntToStr(threadId), 6);
    line += u"> ";
    line += time;
    line += u' ';
    line += FitLeft(moduleName, moduleWidth);
    line += u':';
    line += FitLeft(location, locationWidth);
    line += u": ";
    line.append(static_cast<std::size_t>(std::max(margin, 0)), u' ');
    line += text;
    return line;
}

std::u16string BareRoutineName(std::string_view name)
{
    if (const std::size_t with = name.find(" [with "); with != std::string_view::npos) name = name.substr(0, with);
    // The parameter list: the first "(" outside template brackets that does
    // not belong to an operator name.
    int depth = 0;
    std::size_t paren = name.size();
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (c == '(' && depth == 0) {
            if (name.substr(0, i).ends_with("operator") && i + 1 < name.size() && name[i + 1] == ')') {
                ++i;
                continue;
            }
            paren = i;
            break;
        }
    }
    std::string_view head = name.substr(0, paren);
    // The return type ends at the last blank outside template brackets.
    depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '<') ++depth;
        else if (head[i] == '>' && depth > 0) --depth;
        else if (head[i] == ' ' && depth == 0) start = i + 1;
    }
    head = head.substr(start);
    while (!head.empty() && (head.front() == '*' || head.front() == '&'))
        head.remove_prefix(1);
    // Drop template arguments, then split at "::".
    std::string bare;
    depth = 0;
    for (const char c : head) {
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0) bare.push_back(c);
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= bare.size()) {
        const std::size_t next = bare.find("::", pos);
        const std::string part = bare.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (!part.empty() && part != "kestrun" && part != "{anonymous}" && part != "(anonymous namespace)") {
            parts.push_back(part);
        }
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    std::string result;
    const std::size_t first = parts.size() > 2 ? parts.size() - 2 : 0;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!result.empty()) result.push_back('.');
        result += parts[i];
    }
    return Utf8ToUtf16(result);
}

namespace {

// The width of the module field, in which the library's file name stands.
constexpr std::size_t kExternalLocationInfoLength = 15;

// Never destroyed: a host that ends without Deinitialize has the library
// stop, and log, in an exit handler, which runs after the destructors of
// the statics made later than the library's start (this one is made at the
// first line that is formatted, which may come later).
const std::u16string& ModuleName()
{
    static const std::u16string* const name = new std::u16string([] {
        const std::u16string full = GetOwnModuleFileName();
        const std::size_t slash = full.find_last_of(u'/');
        return slash == std::u16string::npos ? full : full.substr(slash + 1);
    }());
    return *name;
}

// Process and thread ids are asked of the system once: the process id once
// per process (again in the child after a fork), the thread id once per
// thread. Every log line carries both.
std::atomic<pid_t> g_processId{0};
thread_local pid_t t_threadId = 0;

void ForgetIdsAfterFork()
{
    g_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0; // the forking thread is the child's only thread
}

pid_t ProcessId()
{
    pid_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, ForgetIdsAfterFork); });
        id = ::getpid();
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

pid_t ThreadId()
{
    if (t_threadId == 0) t_threadId = ::gettid();
    return t_threadId;
}

std::u16string UnitName(const char* fileName)
{
    std::string_view file(fileName ? fileName : "");
    if (const std::size_t slash = file.find_last_of('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    if (const std::size_t dot = file.find('.'); dot != std::string_view::npos) file = file.substr(0, dot);
    return Utf8ToUtf16(file);
}

} // namespace

TTimeStampLogger::TTimeStampLogger(TLoggerPtr logger, int initialLocationInfoLength, bool showUnitName,
                                   bool learnLocationInfoLength, int /*callingFunctionIndirectionLevel*/)
    : m_logger(std::move(logger)), m_locationInfoLength(initialLocationInfoLength),
      m_initialLocationInfoLength(initialLocationInfoLength), m_showUnitName(showUnitName),
      m_learnLocationInfoLength(learnLocationInfoLength)
{
}

TTimeStampLogger::~TTimeStampLogger()
{
    try {
        PrintLn(u"TTimeStampLogger.Destroy...");
    } catch (...) {
        // A failing target must not stop the logger from going.
    }
}

std::u16string TTimeStampLogger::TimeString()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return AsciiToUtf16(text);
}

std::u16string TTimeStampLogger::CallerLocation(const TSourceLocation& location)
{
    std::u16string text;
    if (m_showUnitName) text = UnitName(location.file_name()) + u".";
    text += BareRoutineName(location.function_name());
    text += u"[" + UIntToStr(location.line()) + u"]";
    const int length = static_cast<int>(text.size());
    if (m_learnLocationInfoLength && length > m_locationInfoLength) m_locationInfoLength = length + length % 10;
    return text;
}

bool TTimeStampLogger::Receives() const
{
    std::lock_guard lock(m_criticalSection);
    return !m_logger.IsNull() && m_logger->Receives();
}

// The line is made under the lock and handed on after it: a destination
// may be a host's callback that runs a script, which hands the engine to
// another thread that logs in turn.
void TTimeStampLogger::Print(std::u16string_view text)
{
    if (!m_logger.IsNull()) m_logger->Print(text);
}

void TTimeStampLogger::DoPrintLn(std::u16string_view text, const TSourceLocation& location)
{
    if (m_logger.IsNull()) return;
    std::u16string line;
    {
        std::lock_guard lock(m_criticalSection);
        if (!m_logger->Receives()) {
            // No line is made for nobody; a learned width still grows as it
            // would.
            if (m_learnLocationInfoLength) CallerLocation(location);
            return;
        }
        TLogLineParts parts;
        parts.processId = ProcessId();
        parts.threadId = ThreadId();
        parts.time = TimeString();
        parts.moduleName = ModuleName();
        parts.location = CallerLocation(location);
        parts.moduleWidth = kExternalLocationInfoLength;
        parts.locationWidth = static_cast<std::size_t>(std::max(m_locationInfoLength, 0));
        parts.margin = m_margin;
        line = parts.Format(text);
    }
    m_logger->PrintLn(line, location);
}

void TTimeStampLogger::AddMargin(int margin)
{
    std::lock_guard lock(m_criticalSection);
    const long long sum = static_cast<long long>(m_margin) + margin;
    m_margin = sum < 0 ? 0 : static_cast<int>(std::min<long long>(sum, 1 << 20));
}

int TTimeStampLogger::Margin() const
{
    std::lock_guard lock(m_criticalSection);
    return m_margin;
}

int TTimeStampLogger::LocationInfoLength() const
{
    std::lock_guard lock(m_criticalSection);
    return m_locationInfoLength;
}

void TTimeStampLogger::ResetLocationInfoLength()
{
    std::lock_guard lock(m_criticalSection);
    m_locationInfoLength = m_initialLocationInfoLength;
}

} // namespace kestrun
