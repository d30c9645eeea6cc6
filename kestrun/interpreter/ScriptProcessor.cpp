#include "interpreter/ScriptProcessor.h"

#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/Heap.h"

namespace kestrun {

namespace {

// A flow keyword is the first word of a command, spelt exactly: "end $r"
// counts as "end", while "endless" or "file" count as nothing.
bool IsKeyword(std::u16string_view command, std::u16string_view keyword)
{
    if (!command.starts_with(keyword)) return false;
    return command.size() == keyword.size() || command[keyword.size()] <= u' ';
}

const std::vector<std::u16string> kNoCommands;
const std::u16string kNoCommand;

// Restores a script context's command context when a function body ends,
// also by an exception.
class TCommandContextSwap {
public:
    // The replacement and the context's own change places, and change back
    // at the end: no share of either is taken or dropped meanwhile.
    TCommandContextSwap(const TScriptContextPtr& context, TCommandContextPtr replacement)
        : m_context(context), m_other(std::move(replacement))
    {
        m_context->SwapCommandContext(m_other);
    }
    ~TCommandContextSwap() { m_context->SwapCommandContext(m_other); }
    TCommandContextSwap(const TCommandContextSwap&) = delete;
    TCommandContextSwap& operator=(const TCommandContextSwap&) = delete;

private:
    const TScriptContextPtr& m_context;
    TCommandContextPtr m_other;
};

} // namespace

TScriptProcessor::TScriptProcessor(TScriptContextPtr context, std::vector<std::u16string> lines)
    : m_CurrentScript(std::move(lines)), m_Lines(m_CurrentScript.size()), m_CurrentLine(&kNoCommands),
      m_CurrentCommand(&kNoCommand), m_context(std::move(context))
{
    m_registeredIn = m_context->CommandContext();
    m_previousProcessor = m_registeredIn->ScriptProcessor();
    m_registeredIn->SetScriptProcessor(this);
}

TScriptProcessor::~TScriptProcessor()
{
    try {
        const THeapPtr heap = m_registeredIn->Heap();
        const THeapPtr parent = heap.IsNull() ? THeapPtr() : heap->Parent();
        if (!parent.IsNull()) {
            for (const char16_t* name : {u"result", u"cmdRes", u"scmdRes"}) {
                try {
                    parent->SetVariable(name, heap->GetValue(name));
                } catch (const std::exception&) {
                    // A variable that cannot be read is not handed up.
                }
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

TCommandResult TScriptProcessor::RunScript(const TScriptContextPtr& context, TStream& stream)
{
    return RunScript(context, ReadLines(stream));
}

TCommandResult TScriptProcessor::RunScriptFile(const TScriptContextPtr& context, const std::u16string& fileName)
{
    TStringList lines;
    lines.LoadFromFile(fileName);
    return RunScript(context, lines.TakeStrings());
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
    TStringList lines;
    lines.LoadFromStream(stream);
    return lines.TakeStrings();
}

TCommandResult TScriptProcessor::Run()
{
    TCommandResult result = CRSuccess;
    while (!m_StopProcessing && !m_ExitProcessing && !m_ReturnProcessing) {
        try {
            GotoNextCommand();
        } catch (const ENoCommandAvailableException&) {
            break; // the end of the script
        }
        if (m_context->CommandContext()->Terminating()) {
            m_ExitProcessing = true;
            break;
        }
        const bool walk = TCommandProcessor::Instance().ProcessCommandLine(m_context, *m_CurrentCommand, true, result);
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

const std::vector<std::u16string>& TScriptProcessor::CommandsOf(std::int32_t line)
{
    TLineCommands& entry = m_Lines[static_cast<std::size_t>(line)];
    if (!entry.split) {
        std::u16string& text = m_CurrentScript[static_cast<std::size_t>(line)];
        const std::u16string_view trimmed = TrimView(text);
        if (trimmed.starts_with(u"//")) {
            // a comment: no commands
        } else if (text.size() > 1 && text.find(u';') == std::u16string::npos) {
            // One command: the line's own text, trimmed, moves over; the
            // script keeps no second copy of a line it has split.
            if (trimmed.size() != text.size()) text = std::u16string(trimmed);
            entry.commands.push_back(std::move(text));
        } else {
            TStringList parts;
            SplitString(text, u";", parts, true);
            entry.commands.assign(parts.begin(), parts.end());
        }
        entry.split = true;
    }
    return entry.commands;
}

void TScriptProcessor::LoadLine(std::int32_t line)
{
    m_CurrentLine =
        line >= 0 && line < static_cast<std::int32_t>(m_CurrentScript.size()) ? &CommandsOf(line) : &kNoCommands;
}

void TScriptProcessor::GotoNextCommand()
{
    // A loop, not a recursion: a script of many blank or comment lines must
    // not cost stack.
    const auto lastLine = static_cast<std::int32_t>(m_CurrentScript.size()) - 1;
    for (;;) {
        if (m_CurrentPosition.Command + 1 < static_cast<std::int32_t>(m_CurrentLine->size())) {
            ++m_CurrentPosition.Command;
        } else {
            if (m_CurrentPosition.Line >= lastLine) throw ENoCommandAvailableException(u"no more commands available");
            ++m_CurrentPosition.Line;
            m_CurrentPosition.Command = 0;
            LoadLine(m_CurrentPosition.Line);
            if (m_CurrentLine->empty()) continue; // comment or empty line
        }
        m_CurrentCommand = &(*m_CurrentLine)[static_cast<std::size_t>(m_CurrentPosition.Command)];
        if (!m_CurrentCommand->empty()) return;
    }
}

void TScriptProcessor::GotoPreviousCommand()
{
    for (;;) {
        if (m_CurrentPosition.Command < 1) {
            if (m_CurrentPosition.Line < 1) throw ENoCommandAvailableException(u"already at first command");
            --m_CurrentPosition.Line;
            LoadLine(m_CurrentPosition.Line);
            m_CurrentPosition.Command = static_cast<std::int32_t>(m_CurrentLine->size()) - 1;
        } else {
            --m_CurrentPosition.Command;
        }
        if (m_CurrentPosition.Command < 0) continue; // an empty or comment line
        m_CurrentCommand = &(*m_CurrentLine)[static_cast<std::size_t>(m_CurrentPosition.Command)];
        return;
    }
}

void TScriptProcessor::GotoCorrespondingEnd()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (IsKeyword(*m_CurrentCommand, u"function") || IsKeyword(*m_CurrentCommand, u"while")) ++depth;
        else if (IsKeyword(*m_CurrentCommand, u"end")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::GotoCorrespondingFiOrElse()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (depth == 1 && IsKeyword(*m_CurrentCommand, u"else")) return;
        if (IsKeyword(*m_CurrentCommand, u"if")) ++depth;
        else if (IsKeyword(*m_CurrentCommand, u"fi")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::GotoCorrespondingFi()
{
    int depth = 1;
    do {
        GotoNextCommand();
        if (IsKeyword(*m_CurrentCommand, u"if")) ++depth;
        else if (IsKeyword(*m_CurrentCommand, u"fi")) --depth;
    } while (depth > 0);
}

void TScriptProcessor::RegisterFunction(const std::u16string& name)
{
    for (const auto& function : m_Functions)
        if (SameText(function.Name, name)) return;
    m_Functions.push_back({name, m_CurrentPosition});
}

void TScriptProcessor::StorePosition()
{
    m_ReturnStack.push_back(m_CurrentPosition);
}

void TScriptProcessor::Return()
{
    if (m_ReturnStack.empty()) throw ENoCommandAvailableException(u"no position to return to");
    m_CurrentPosition = m_ReturnStack.back();
    m_ReturnStack.pop_back();
    LoadLine(m_CurrentPosition.Line);
}

void TScriptProcessor::CallFunction(const std::u16string& name)
{
    const TCommandContextPtr context = m_context->CommandContext();
    CallFunction(name, *context);
}

void TScriptProcessor::CallFunction(const std::u16string& name, TCommandContext& context)
{
    const TFunctionPosition* function = nullptr;
    for (const auto& f : m_Functions) {
        if (SameText(f.Name, name)) {
            function = &f;
            break;
        }
    }
    if (!function) throw EFunctionNotFoundException(u"Function with name \"" + name + u"\" not found");

    StorePosition();
    m_CurrentPosition = function->StartPosition;
    LoadLine(m_CurrentPosition.Line);
    {
        const TCommandContext::TCopyLease copy(context);
        const TCommandContextSwap swap(m_context, copy.Copy());
        Run();
        // A "result" that the chain finds in the caller's own heap is already
        // the caller's: storing it there again would change nothing.
        TVariablePtr result;
        const THeap* owner = nullptr;
        if (copy->Heap()->TryFindVariable(u"result", result, &owner) && !result.IsNull() &&
            owner != context.Heap().Get())
            context.WriteLastResult(result);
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
    const TScriptPosition atWhile = m_CurrentPosition;
    const std::vector<std::u16string>* whileLine = m_CurrentLine;
    const std::u16string* whileCommand = m_CurrentCommand;
    try {
        GotoPreviousCommand();
        StorePosition();
        GotoNextCommand();
    } catch (const ENoCommandAvailableException&) {
        m_CurrentPosition = atWhile;
        m_CurrentLine = whileLine;
        m_CurrentCommand = whileCommand;
        m_ReturnStack.push_back(TScriptPosition{});
    }
    // A function called from the body pushes its own return position, so
    // the mark tells a loop body from a function body run within it.
    struct TLoopPass {
        std::vector<std::size_t>& passes;
        TLoopPass(std::vector<std::size_t>& p, std::size_t depth) : passes(p) { passes.push_back(depth); }
        ~TLoopPass() { passes.pop_back(); }
        TLoopPass(const TLoopPass&) = delete;
        TLoopPass& operator=(const TLoopPass&) = delete;
    } pass(m_LoopPasses, m_ReturnStack.size());
    Run();
    m_StopProcessing = false;
    Return();
}

bool TScriptProcessor::InLoopPass() const
{
    return !m_LoopPasses.empty() && m_LoopPasses.back() == m_ReturnStack.size();
}

} // namespace kestrun
