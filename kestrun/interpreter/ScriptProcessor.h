#pragma once
// TScriptProcessor: runs one script, a list of lines of ";"-separated
// commands, command by command through the command processor. It keeps what
// the flow commands steer: the current position, the defined functions, a
// stack of positions to return to, and the flags that end a loop pass, a
// function body or the whole script.

#include "base/Exceptions.h"
#include "interpreter/CommandNode.h"
#include "interpreter/ScriptContext.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

class TStream;

KESTRUN_DECLARE_EXCEPTION(ENoCommandAvailableException, Exception);
KESTRUN_DECLARE_EXCEPTION(EFunctionNotFoundException, Exception);
KESTRUN_DECLARE_EXCEPTION(EScriptTooLargeException, Exception);

struct TScriptPosition {
    std::int32_t Line = -1;   // index of a script line; -1 before the first
    std::int32_t Command = 0; // index of a command within that line
};

struct TFunctionPosition {
    std::u16string Name;
    TScriptPosition StartPosition; // the "function" command that defined it
    // Where the commands of that line stand in the processor's list of split
    // commands, so that a call starts there without loading the line again.
    std::uint32_t LineFirst = 0;
    std::int32_t LineCount = 0;
};

class TScriptProcessor {
public:
    // A script holds at most this many characters, a line end counting as
    // one (a line given on its own counts one for its end): its text and its
    // bookkeeping (12 bytes a line, 40 a command that is not empty) are
    // bounded with it. A longer one is refused before anything of it is
    // split or run (CheckScriptLength).
    static constexpr std::size_t kMaxScriptLength = std::size_t{32} * 1024 * 1024;
    // EScriptTooLargeException "Script too large: <n> characters, more than
    // the 33554432 a script may hold" for a longer script.
    static void CheckScriptLength(std::size_t length);
    // The same for a script file of `bytes` bytes that holds more characters
    // than that whatever its encoding, before it is read.
    static void CheckScriptFileSize(std::int64_t bytes);

    // Registers itself as the script processor of the context's command
    // context; the destructor hands "result", "cmdRes" and "scmdRes" up to the
    // parent heap (a script run in a child context) and unregisters.
    TScriptProcessor(TScriptContextPtr context, std::vector<std::u16string> lines);
    // The lines of `text` (as SplitLines makes them), read in place: the
    // caller keeps the text alive and unchanged while the processor lives.
    TScriptProcessor(TScriptContextPtr context, std::u16string_view text);
    ~TScriptProcessor();
    TScriptProcessor(const TScriptProcessor&) = delete;
    TScriptProcessor& operator=(const TScriptProcessor&) = delete;

    // Runs the lines in the context: 0 after a run that ended without an
    // exception, 1 (CRFailure) when it ended on a command that resolved to
    // nothing. An exception from a command ends the script and passes on.
    static TCommandResult RunScript(const TScriptContextPtr& context, std::vector<std::u16string> lines);
    // The same for the lines of a text, without a copy of each line.
    static TCommandResult RunScriptText(const TScriptContextPtr& context, std::u16string_view text);
    // The lines of a byte stream: a byte-order mark selects UTF-8 or UTF-16,
    // otherwise the 8-bit code page.
    static TCommandResult RunScript(const TScriptContextPtr& context, TStream& stream);

    // Lines end at CR, LF or CR LF; a NUL ends the text.
    static std::vector<std::u16string> SplitLines(std::u16string_view text);
    // The lines of a script file, its length checked (CheckScriptLength)
    // before they are made: a file too long for any script is refused from
    // its size, before it is read.
    static std::vector<std::u16string> ReadLines(TStream& stream);

    // The command loop: runs commands until a flag ends it, the script ends,
    // a command resolves to nothing or the host asks to terminate. Returns the
    // code of the last command run (0 when none ran).
    TCommandResult Run();

    // Steps to the next command; ENoCommandAvailableException "no more
    // commands available" at the end. "//" lines, blank lines and empty parts
    // are passed over.
    void GotoNextCommand();
    // The same without the exception: false at the end (the end of every
    // script, where an exception would be the run's costliest step).
    bool StepToNextCommand();
    // Steps back; "already at first command" at the start.
    void GotoPreviousCommand();
    // Skip forward to the matching "end" ("function"/"while" nest), to the
    // "else" of the same depth or the matching "fi", or to the matching "fi".
    void GotoCorrespondingEnd();
    void GotoCorrespondingFiOrElse();
    void GotoCorrespondingFi();

    // Defines a function at the current position; the first definition of a
    // name (ignoring case) stays.
    void RegisterFunction(const std::u16string& name);
    // The function of that name (ignoring case), or null.
    const TFunctionPosition* FindFunction(std::u16string_view name) const;
    // Pushes the current position onto the return stack.
    void StorePosition();
    // Goes back to the top of the return stack and pops it; with an empty
    // stack ("break" outside a loop) raises ENoCommandAvailableException.
    void Return();

    // Runs a defined function's body in a copy of `context` with a child heap
    // and hands the body's "result" to `context`; EFunctionNotFoundException
    // when no function of that name is defined.
    void CallFunction(const std::u16string& name);
    void CallFunction(const std::u16string& name, TCommandContext& context);

    // One pass of a loop body; afterwards the position is just before the
    // "while", so that the enclosing loop runs the "while" again.
    void HandleLoop();
    // True while the innermost body that runs is a loop pass (not a function
    // body called from within one): where "break" may leave a loop.
    bool InLoopPass() const;
    // Called by a command that ends the innermost body ("end", "return",
    // "exit") as its last step. When that body is a function body, the
    // command ran in the body's own context, and nobody but this processor
    // holds that context or its heap, nobody can read the heap before the
    // call empties or drops it: the command's "cmdRes" is not written
    // there (TCommandContext::SetCmdResUnread).
    void EndingBody(TCommandContext& context) const
    {
        if (m_callDepth != 0) EndingFunctionBody(context);
    }

    // Ends the innermost running Run (a loop pass, a function body, or the
    // script at the top level).
    void StopProcessing() { m_StopProcessing = true; }
    // Ends every running Run of this processor: the whole script.
    void ExitProcessing() { m_ExitProcessing = true; }
    // Ends the innermost function body, also from inside loops within it; at
    // the top level it ends the script.
    void ReturnFromFunction() { m_ReturnProcessing = true; }

    // The script ended because a command resolved to nothing.
    bool EndedOnUnresolvedCommand() const { return m_EndedUnresolved; }

    const TScriptContextPtr& Context() const { return m_context; }

private:
    // Run for a caller that holds the processor's lock.
    TCommandResult RunCommands();
    // The commands of a script line, split at ";" and trimmed, the first time
    // the line is reached; none for a "//" line. The text of a line does not
    // change during a run, so loop passes and calls reuse the split. A
    // line's commands stand together in m_commands from `first` on.
    struct TLineCommands {
        static constexpr std::uint32_t kNotSplit = 0xFFFFFFFFu;
        std::uint32_t start = 0; // where the line starts in m_text (bounded by kMaxScriptLength)
        std::uint32_t first = 0;
        std::uint32_t count = kNotSplit;
    };
    // The lines of m_text as SplitLines finds them.
    void SplitText();
    // A line's text without its line end: it ends where the next line
    // starts, less the CR, LF or CR LF between them in a script's text.
    std::u16string_view LineText(std::size_t line) const;
    std::int32_t LineCount() const { return static_cast<std::int32_t>(m_Lines.size()); }
    void LoadLine(std::int32_t line);
    // The line's commands, split when the line is first reached.
    const TLineCommands& CommandsOf(std::size_t line);
    void SplitLine(std::size_t line);
    // Where GotoPreviousCommand would go from the current command, without
    // going there; the place before the first line when nothing comes
    // before.
    TScriptPosition PositionBefore();
    // EndingBody within a function call.
    void EndingFunctionBody(TCommandContext& context) const;

    // The script: one text, each line a part of it. Lines given one by one
    // are joined into m_ownText with nothing between them.
    std::u16string m_ownText;
    std::u16string_view m_text;
    bool m_joined = false;              // m_text is m_ownText, no line ends between the lines
    std::vector<TLineCommands> m_Lines; // one per script line
    // The commands of the lines split so far, each a part of m_text, so
    // that a command costs no copy of its text, with the plan the command
    // processor made for it: a loop runs its commands without the text
    // looked up again.
    struct TCommand {
        std::u16string_view text;
        TPlanSlot plan{};
        // A line of the one character ";" stays whole, and runs as a line.
        bool line = false;
    };
    std::vector<TCommand> m_commands;
    std::size_t m_lineFirst = 0;          // the current line's first command in m_commands
    std::int32_t m_lineCount = 0;         // and the number of its commands
    std::u16string_view m_CurrentCommand; // the current command
    TScriptPosition m_CurrentPosition;
    // A position to return to, with where its line's commands stand (as
    // m_lineFirst and m_lineCount hold them for the current position), so
    // that a return does not load the line again; a point made without them
    // has the line loaded on return.
    struct TReturnPoint {
        static constexpr std::int32_t kLoadLine = -1;
        TScriptPosition position;
        std::size_t lineFirst = 0;
        std::int32_t lineCount = kLoadLine;
    };
    std::vector<TReturnPoint> m_ReturnStack;
    std::vector<TFunctionPosition> m_Functions;
    // The number of function calls that run, one within the other.
    std::size_t m_callDepth = 0;
    // The size of the return stack while each running loop pass is the
    // innermost body, innermost last.
    std::vector<std::size_t> m_LoopPasses;
    bool m_StopProcessing = false;
    bool m_ExitProcessing = false;
    bool m_ReturnProcessing = false;
    bool m_EndedUnresolved = false;
    TScriptContextPtr m_context;
    TCommandContextPtr m_registeredIn;
    TScriptProcessor* m_previousProcessor = nullptr;
};

} // namespace kestrun
