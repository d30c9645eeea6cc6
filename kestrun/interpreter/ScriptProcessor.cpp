#include "interpreter/ScriptProcessor.h"

#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/Heap.h"

#include "ShownText.h"

#include <algorithm>

namespace kestrun {

namespace {

// A flow keyword is the first word of a command, in any letter case as the
// command walk matches it: "end $r" and "END" count as "end", while "endless"
// or "file" count as nothing.
bool IsKeyword(std::u16string_view command, std::u16string_view keyword)
{
    if (command.size() < keyword.size() || !SameText(command.substr(0, keyword.size()), keyword)) return false;
    return command.size() == keyword.size() || command[keyword.size()] <= u' ';
}

// Where the text of a line ends and the next line starts: lines end at CR,
// LF or CR LF.
struct TLineEnd {
    std::size_t end;
    std::size_t next;
};
TLineEnd FindLineEnd(std::u16string_view text, std::size_t start)
{
    std::size_t i = start;
    while (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
        ++i;
    if (i == text.size()) return {i, i};
    const std::size_t next = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? i + 2 : i + 1;
    return {i, next};
}

// Puts a function body's command context in place of the script context's
// own while the body runs, and puts that back when the body ends, also by an
// exception. The two pointers change places, so no share of either is
// taken or dropped meanwhile.
class TCommandContextSwap {
public:
    TCommandContextSwap(const TScriptContextPtr& context, TCommandContextPtr& replacement)
        : m_context(context), m_other(replacement)
    {
        m_context->SwapCommandContext(m_other);
    }
    ~TCommandContextSwap() { m_context->SwapCommandContext(m_other); }
    TCommandContextSwap(const TCommandContextSwap&) = delete;
    TCommandContextSwap& operator=(const TCommandContextSwap&) = delete;

private:
    const TScriptContextPtr& m_context;
    TCommandContextPtr& m_other;
};

} // namespace

namespace {
// Room for the commands of this many lines is taken at once: most lines hold
// one command, and the list is not copied as it grows; a longer script's list
// grows as its lines are reached.
constexpr std::size_t kCommandsReserved = 4096;
} // namespace

void TScriptProcessor::CheckScriptLength(std::size_t length)
{
    if (length > kMaxScriptLength)
        throw EScriptTooLargeException(u"Script too large: " + UIntToStr(length) + u" characters, more than the " +
                                       UIntToStr(kMaxScriptLength) + u" a script may hold");
}

void TScriptProcessor::CheckScriptFileSize(std::int64_t bytes)
{
    // A character takes at most three bytes in any of the encodings read
    // (four for two UTF-16 units), after a byte-order mark of at most three.
    if (bytes > static_cast<std::int64_t>(3 * kMaxScriptLength + 3))
        throw EScriptTooLargeException(u"Script too large: a file of " + IntToStr(bytes) +
                                       u" bytes holds more than the " + UIntToStr(kMaxScriptLength) +
                                       u" characters a script may hold");
}

TScriptProcessor::TScriptProcessor(TScriptContextPtr context, std::vector<std::u16string> lines)
    : m_context(std::move(context))
{
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size();
    CheckScriptLength(size + lines.size());
    m_ownText.reserve(size);
    m_Lines.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        m_Lines[i].start = static_cast<std::uint32_t>(m_ownText.size());
        m_ownText += lines[i];
    }
    m_text = m_ownText;
    m_joined = true;
    m_commands.reserve(std::min(m_Lines.size(), kCommandsReserved));
    m_registeredIn = m_context->CommandContext();
    m_previousProcessor = m_registeredIn->ScriptProcessor();
    m_registeredIn->SetScriptProcessor(this);
}

TScriptProcessor::TScriptProcessor(TScriptContextPtr context, std::u16string_view text)
    : m_text(text.substr(0, text.find(u'\0'))), m_context(std::move(context))
{
    CheckScriptLength(m_text.size());
    SplitText();
    m_registeredIn = m_context->CommandContext();
    m_previousProcessor = m_registeredIn->ScriptProcessor();
    m_registeredIn->SetScriptProcessor(this);
}

void TScriptProcessor::SplitText()
{
    // The same lines as SplitLines: a last line without a line end counts
    // when it holds anything.
    std::size_t ends = 1;
    for (const char16_t c : m_text)
        ends += c == u'\n' || c == u'\r';
    m_Lines.reserve(ends);
    std::size_t start = 0;
    while (start < m_text.size()) {
        const TLineEnd line = FindLineEnd(m_text, start);
        m_Lines.emplace_back().start = static_cast<std::uint32_t>(start);
        start = line.next;
    }
    m_commands.reserve(std::min(m_Lines.size(), kCommandsReserved));
}

TScriptProcessor::~TScriptProcessor()
{
    try {
        const THeapPtr heap = m_registeredIn->Heap();
        const THeapPtr parent = heap.IsNull() ? THeapPtr() : heap->Parent();
        if (!parent.IsNull()) {
            // Under the processor's lock, as every command writes a heap: a
            // script of the parent context that runs on another thread, or a
            // host's read, never meets a half-written value.
            const TCommandProcessor::TLocked locked(TCommandProcessor::Instance());
            TScriptContext::THandOver values;
            for (const char16_t* name : {u"result", u"cmdRes", u"scmdRes"}) {
                try {
                    TVariablePtr value = heap->GetValue(name);
                    if (!value.IsNull()) values.emplace_back(name, std::move(value));
                } catch (const std::exception&) {
                    // A variable that cannot be read is not handed up.
                }
            }
            const TScriptContextPtr& parentContext = m_context->Parent();
            if (!parentContext.IsNull() && parentContext->Heap() == parent) {
                // The parent context's own heap: its script may be halfway
                // through a command on another thread, so the values go in
                // between two of its commands.
                parentContext->HandOver(std::move(values));
            } else {
                // A heap of this context further up (a script run from a
                // function body): this thread's own command runs there.
                for (const auto& [name, value] : values)
                    parent->SetVariable(name, value);
            }
        }
    } catch (...) {
        // Nothing may leave a destructor.
    }
    m_registeredIn->SetScriptProcessor(m_previousProcessor);
}

TCommandResult TScriptProcessor::RunScript(const TScriptContextPtr& context, std::vector<std::u16string> lines)
{
    TScriptProcessor processor(context, std::move(lines));
    processor.Run();
    return processor.EndedOnUnresolvedCommand() ? CRFailure : CRSuccess;
}

TCommandResult TScriptProcessor::RunScriptText(const TScriptContextPtr& context, std::u16string_view text)
{
    TScriptProcessor processor(context, text);
    processor.Run();
    return processor.EndedOnUnresolvedCommand() ? CRFailure : CRSuccess;
}

TCommandResult TScriptProcessor::RunScript(const TScriptContextPtr& context, TStream& stream)
{
    return RunScript(context, ReadLines(stream));
}

std::vector<std::u16string> TScriptProcessor::SplitLines(std::u16string_view text)
{
    const auto nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    TStringList lines;
    lines.SetText(text);
    return lines.TakeStrings();
}

std::vector<std::u16string> TScriptProcessor::ReadLines(TStream& stream)
{
    CheckScriptFileSize(stream.Size() - stream.Position());
    // The text, its line ends counted, before it is cut into lines.
    const std::u16string text = DecodeTextBytes(stream.ReadAll());
    CheckScriptLength(text.size());
    TStringList lines;
    lines.SetText(text);
    return lines.TakeStrings();
}

TCommandResult TScriptProcessor::Run()
{
    // The processor's lock is kept from one command to the next (within a
    // loop or function body it is kept from the "while" or "call" already),
    // so that a command takes it again without a wait or an atomic
    // operation; another thread that waits for it gets it between two
    // commands (YieldLock), and a command that waits lets go of it.
    const TCommandProcessor::TLocked locked(TCommandProcessor::Instance());
    return RunCommands();
}

TCommandResult TScriptProcessor::RunCommands()
{
    TCommandResult result = CRSuccess;
    TCommandProcessor& processor = TCommandProcessor::Instance();
    while (!m_StopProcessing && !m_ExitProcessing && !m_ReturnProcessing) {
        if (!StepToNextCommand()) break; // the end of the script
        processor.YieldLock();
        // Between two commands: what child contexts handed over meanwhile.
        m_context->TakeHandOvers();
        if (m_context->CommandContext()->Terminating()) {
            m_ExitProcessing = true;
            break;
        }
        // The current command, as StepToNextCommand found it: a part of the
        // script's text, trimmed, not empty.
        TCommand& command = m_commands[m_lineFirst + static_cast<std::size_t>(m_CurrentPosition.Command)];
        const bool walk = command.line ? processor.ProcessCommandLine(m_context, command.text, true, result)
                                       : processor.ProcessScriptCommand(m_context, command.text, command.plan, result);
        if (!walk) {
            m_context->CommandContext()->Logger()->PrintLn(u"[TScriptProcessor] ProcessCommandLine failed");
            // The whole script ends, not only the loop pass or function body
            // the command stood in.
            m_ExitProcessing = true;
            m_EndedUnresolved = true;
            break;
        }
    }
    return result;
}

std::u16string_view TScriptProcessor::LineText(std::size_t line) const
{
    const std::size_t start = m_Lines[line].start;
    std::size_t end = line + 1 < m_Lines.size() ? m_Lines[line + 1].start : m_text.size();
    if (!m_joined) {
        // A line of a script's text holds no CR or LF of its own.
        if (end > start && m_text[end - 1] == u'\n') --end;
        if (end > start && m_text[end - 1] == u'\r') --end;
    }
    return m_text.substr(start, end - start);
}

void TScriptProcessor::SplitLine(std::size_t line)
{
    TLineCommands& entry = m_Lines[line];
    const std::u16string_view text = LineText(line);
    const std::u16string_view trimmed = TrimView(text);
    entry.first = static_cast<std::uint32_t>(m_commands.size());
    if (trimmed.starts_with(u"//")) {
        // a comment: no commands
    } else if (text.size() > 1 && text.find(u';') == std::u16string_view::npos) {
        if (!trimmed.empty()) m_commands.push_back({trimmed});
    } else if (text.size() <= 1) {
        if (text == u";") m_commands.push_back({trimmed, {}, true});
        else if (!trimmed.empty()) m_commands.push_back({trimmed});
    } else {
        // The parts between ";", trimmed; nothing after a last ";". An
        // empty part runs nothing and is passed over, so it is not kept: a
        // line of a million ";" costs no bookkeeping.
        std::size_t start = 0;
        const auto add = [this](std::u16string_view part) {
            part = TrimView(part);
            if (!part.empty()) m_commands.push_back({part});
        };
        for (std::size_t found; (found = text.find(u';', start)) != std::u16string_view::npos; start = found + 1)
            add(text.substr(start, found - start));
        if (start < text.size()) add(text.substr(start));
    }
    entry.count = static_cast<std::uint32_t>(m_commands.size() - entry.first);
}

const TScriptProcessor::TLineCommands& TScriptProcessor::CommandsOf(std::size_t line)
{
    if (m_Lines[line].count == TLineCommands::kNotSplit) SplitLine(line);
    return m_Lines[line];
}

void TScriptProcessor::LoadLine(std::int32_t line)
{
    if (line < 0 || line >= LineCount()) {
        m_lineFirst = 0;
        m_lineCount = 0;
        return;
    }
    const TLineCommands& entry = CommandsOf(static_cast<std::size_t>(line));
    m_lineFirst = entry.first;
    m_lineCount = static_cast<std::int32_t>(entry.count);
}

TScriptPosition TScriptProcessor::PositionBefore()
{
    if (m_CurrentPosition.Command > 0) return {m_CurrentPosition.Line, m_CurrentPosition.Command - 1};
    // Lines without commands (comments, blank lines) are passed over.
    for (std::int32_t line = m_CurrentPosition.Line - 1; line >= 0; --line) {
        const std::uint32_t count = CommandsOf(static_cast<std::size_t>(line)).count;
        if (count > 0) return {line, static_cast<std::int32_t>(count) - 1};
    }
    return {};
}

void TScriptProcessor::GotoNextCommand()
{
    if (!StepToNextCommand()) throw ENoCommandAvailableException(u"no more commands available");
}

bool TScriptProcessor::StepToNextCommand()
{
    // A loop, not a recursion: a script of many blank or comment lines must
    // not cost stack.
    const auto lastLine = LineCount() - 1;
    for (;;) {
        if (m_CurrentPosition.Command + 1 < m_lineCount) {
            ++m_CurrentPosition.Command;
        } else {
            if (m_CurrentPosition.Line >= lastLine) return false;
            ++m_CurrentPosition.Line;
            m_CurrentPosition.Command = 0;
            LoadLine(m_CurrentPosition.Line);
            if (m_lineCount == 0) continue; // comment or empty line
        }
        m_CurrentCommand = m_commands[m_lineFirst + static_cast<std::size_t>(m_CurrentPosition.Command)].text;
        if (!m_CurrentCommand.empty()) return true;
    }
}

void TScriptProcessor::GotoPreviousCommand()
{
    for (;;) {
        if (m_CurrentPosition.Command < 1) {
            if (m_CurrentPosition.Line < 1) throw ENoCommandAvailableException(u"already at first command");
            --m_CurrentPosition.Line;
            LoadLine(m_CurrentPosition.Line);
            m_CurrentPosition.Command = m_lineCount - 1;
        } else {
            --m_CurrentPosition.Command;
        }
        if (m_CurrentPosition.Command < 0) continue; // an empty or comment line
        m_CurrentCommand = m_commands[m_lineFirst + static_cast<std::size_t>(m_CurrentPosition.Command)].text;
        return;
    }
}

void TScriptProcessor::GotoCorrespondingEnd()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (IsKeyword(m_CurrentCommand, u"function") || IsKeyword(m_CurrentCommand, u"while")) ++depth;
        else if (IsKeyword(m_CurrentCommand, u"end")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::GotoCorrespondingFiOrElse()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (depth == 1 && IsKeyword(m_CurrentCommand, u"else")) return;
        if (IsKeyword(m_CurrentCommand, u"if")) ++depth;
        else if (IsKeyword(m_CurrentCommand, u"fi")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::GotoCorrespondingFi()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (IsKeyword(m_CurrentCommand, u"if")) ++depth;
        else if (IsKeyword(m_CurrentCommand, u"fi")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::RegisterFunction(const std::u16string& name)
{
    if (FindFunction(name)) return;
    m_Functions.push_back({name, m_CurrentPosition, static_cast<std::uint32_t>(m_lineFirst), m_lineCount});
}

const TFunctionPosition* TScriptProcessor::FindFunction(std::u16string_view name) const
{
    for (const auto& function : m_Functions)
        if (SameText(function.Name, name)) return &function;
    return nullptr;
}

void TScriptProcessor::StorePosition()
{
    m_ReturnStack.push_back({m_CurrentPosition, m_lineFirst, m_lineCount});
}

void TScriptProcessor::Return()
{
    if (m_ReturnStack.empty()) throw ENoCommandAvailableException(u"no position to return to");
    const TReturnPoint point = m_ReturnStack.back();
    m_ReturnStack.pop_back();
    m_CurrentPosition = point.position;
    if (point.lineCount == TReturnPoint::kLoadLine) {
        LoadLine(m_CurrentPosition.Line);
    } else {
        m_lineFirst = point.lineFirst;
        m_lineCount = point.lineCount;
    }
}

void TScriptProcessor::CallFunction(const std::u16string& name)
{
    const TCommandContextPtr context = m_context->CommandContext();
    CallFunction(name, *context);
}

void TScriptProcessor::CallFunction(const std::u16string& name, TCommandContext& context)
{
    const TFunctionPosition* function = FindFunction(name);
    if (!function)
        throw EFunctionNotFoundException(u"Function with name \"" + shown_text::Shown(name) + u"\" not found");

    StorePosition();
    m_CurrentPosition = function->StartPosition;
    m_lineFirst = function->LineFirst;
    m_lineCount = function->LineCount;
    // Counts this call among the calls that run, also when the body raises.
    struct TCallDepth {
        std::size_t& depth;
        explicit TCallDepth(std::size_t& d) : depth(d) { ++depth; }
        ~TCallDepth() { --depth; }
        TCallDepth(const TCallDepth&) = delete;
        TCallDepth& operator=(const TCallDepth&) = delete;
    } depth(m_callDepth);
    try {
        TCommandContext::TCopyLease copy(context);
        // The body's context as the lease holds it; the swap ends first.
        TCommandContext& body = *copy.Copy();
        const TCommandContextSwap swap(m_context, copy.Slot());
        RunCommands(); // the "call" holds the processor's lock
        // A "result" that the chain finds in the caller's own heap is already
        // the caller's: storing it there again would change nothing, and it
        // is read in place. Any other goes to the caller.
        TVariablePtr result;
        const THeap* callerHeap = context.Heap().Get();
        body.Heap()->ReadVariableWithOwner(TResultName::Result, [&](const TVariablePtr& value, const THeap& owner) {
            if (&owner != callerHeap) result = value;
        });
        if (!result.IsNull()) context.WriteLastResult(result);
    } catch (...) {
        // A body that raised leaves the call as "end" would: a script that
        // goes on (the call stood after "secure") goes on after the calling
        // command, not inside the body.
        m_StopProcessing = false;
        m_ReturnProcessing = false;
        Return();
        throw;
    }
    m_StopProcessing = false;
    m_ReturnProcessing = false;
    Return();
}

void TScriptProcessor::HandleLoop()
{
    // The pass returns to the command before the "while", so that the next
    // step of the enclosing loop runs the "while" again. A "while" that is
    // the first command returns to the place before the first line.
    m_ReturnStack.push_back({PositionBefore()});
    // A function called from the body pushes its own return position, so
    // the mark tells a loop body from a function body run within it.
    struct TLoopPass {
        std::vector<std::size_t>& passes;
        TLoopPass(std::vector<std::size_t>& p, std::size_t depth) : passes(p) { passes.push_back(depth); }
        ~TLoopPass() { passes.pop_back(); }
        TLoopPass(const TLoopPass&) = delete;
        TLoopPass& operator=(const TLoopPass&) = delete;
    } pass(m_LoopPasses, m_ReturnStack.size());
    try {
        RunCommands(); // the "while" holds the processor's lock
    } catch (...) {
        // A pass that raised leaves the loop as "break" would: back at the
        // "while", over to its "end", so that a script that goes on (the
        // "while" stood after "secure") goes on after the loop, not inside
        // its body.
        m_StopProcessing = false;
        Return();
        try {
            GotoNextCommand();
            GotoCorrespondingEnd();
        } catch (const ENoCommandAvailableException&) {
            // A loop without its "end": the script ends there.
        }
        throw;
    }
    m_StopProcessing = false;
    Return();
}

bool TScriptProcessor::InLoopPass() const
{
    return !m_LoopPasses.empty() && m_LoopPasses.back() == m_ReturnStack.size();
}

void TScriptProcessor::EndingFunctionBody(TCommandContext& context) const
{
    // Within a loop pass the command ends only the pass (or the "while"
    // that ran it writes its own "cmdRes" afterwards): nothing to spare.
    if (InLoopPass()) return;
    // While a body runs, the script context holds the body's context (the
    // call's lease holds the script's own meanwhile), and the body's context
    // alone holds the body's heap; a share taken by anyone else (a host
    // thread that runs a command there, a context made from that heap) shows
    // in the counts. Between this command and the end of the call the
    // processor's lock is not let go.
    const TCommandContextPtr& body = m_context->CommandContext();
    if (body.Get() != &context || body.LifeTime().use_count() != 1) return;
    if (context.Heap().IsNull() || context.Heap().LifeTime().use_count() != 1) return;
    context.SetCmdResUnread(true);
}

} // namespace kestrun
