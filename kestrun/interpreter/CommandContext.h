#pragma once
// TCommandContext: what every command handler receives. It carries the
// parameters of the running command, the results of its nested commands, the
// path walked through the command tree, and the shared state of its script
// context: heap, archive, logger, terminate flag, default pad, the running
// script processor and the dialog driver.

#include "base/Logger.h"
#include "base/MyThread.h"
#include "base/ScriptRun.h"
#include "base/SmartPointer.h"
#include "interpreter/CommandVariable.h"
#include "interpreter/Heap.h"
#include "interpreter/SimpleCommandVariable.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace kestrun {

class TArchive;
class THeap;
class TJxUiDriver;
class TScriptProcessor;
class TThreadParam;

using THeapPtr = TSmartPointer<THeap>;
using TVariablePtr = TCommandVariablePtr;

// A new "simple" variable holding the text.
TVariablePtr MakeSimpleVariable(std::u16string value);

class TCommandContext {
public:
    TCommandContext(std::u16string scriptContextName, TArchive* archive, THeapPtr heap, TLoggerPtr logger,
                    TSmartPointer<TThreadParam> threadParam);
    ~TCommandContext();
    TCommandContext(const TCommandContext&) = delete;
    TCommandContext& operator=(const TCommandContext&) = delete;

    // The copy in which a nested command, a function call or a prefixed
    // command runs: shares the dialog driver, name, logger, terminate flag and
    // archive, takes the default pad and script processor, and gets empty
    // stacks and a new heap whose parent is `toCopy`'s heap.
    static TSmartPointer<TCommandContext> CreateCopy(const TCommandContext& toCopy);
    // A command context beside `other` for a script that the host's logging
    // callback runs in the same script context while a command of `other` is
    // in flight: the same heap (so its variables are the context's), dialog
    // driver, name, logger, terminate flag, archive and default pad, with
    // stacks of its own, so that the command in flight keeps its parameters
    // and nested results.
    static TSmartPointer<TCommandContext> CreateSibling(const TCommandContext& other);

    // A copy for a nested command or a function call that runs now: the same
    // as CreateCopy, but when the copy that the last such run of `toCopy` used
    // came back untouched by anyone else (no other holder of the copy or of
    // its heap), that one is emptied and handed out again, so a loop does not
    // make and free a context and a heap on every pass.
    class TCopyLease {
    public:
        explicit TCopyLease(TCommandContext& toCopy);
        ~TCopyLease();
        TCopyLease(const TCopyLease&) = delete;
        TCopyLease& operator=(const TCopyLease&) = delete;
        const TSmartPointer<TCommandContext>& Copy() const { return m_copy; }
        TCommandContext* operator->() const { return m_copy.Get(); }
        // The lease's own pointer, for a holder that exchanges it with
        // another for a while without taking a share; it must be exchanged
        // back before the lease ends.
        TSmartPointer<TCommandContext>& Slot() { return m_copy; }

    private:
        TCommandContext& m_toCopy;
        TSmartPointer<TCommandContext> m_copy;
    };

    // Empties the parameter, temporary and call stacks.
    void Reset();
    // Empties the parameter and temporary stacks. The parameters stay in
    // place for the next walk's (a loop passes the same texts again, and a
    // text that stays keeps the number read from it); a command of many
    // parameters leaves no more than kMaxKeptParameters behind. Inline: every
    // command runs it once or twice.
    void ClearVariableStack()
    {
        m_parameterCount = 0;
        if (m_VariableStack.size() > kMaxKeptParameters) m_VariableStack.resize(kMaxKeptParameters);
        if (!m_TemporaryVariableStack.empty()) m_TemporaryVariableStack.clear();
    }

    // Appends a "simple" parameter made from the text without its surrounding
    // double quotes; returns its index.
    int AddVariableToStack(std::u16string_view value);
    // The same for a text already trimmed and unquoted (a walk plan's
    // parameter, made ready once when the plan is made). Inline: a loop pass
    // pushes several, nearly always into a kept variable. Only a simple
    // variable that no one else holds can be written unseen.
    int AddReadyParameter(std::u16string_view text)
    {
        if (m_parameterCount < m_VariableStack.size()) {
            TVariablePtr& kept = m_VariableStack[m_parameterCount];
            if (!kept.IsNull() && kept.Sole() && typeid(*kept) == typeid(TSimpleCommandVariable)) {
                static_cast<TSimpleCommandVariable&>(*kept).SetText(text);
                return static_cast<int>(m_parameterCount++);
            }
        }
        return AddNewParameter(text);
    }
    // The text AddVariableToStack takes from `value`: without the blanks
    // around it and without its enclosing quotes (the last character goes
    // with the first quote, as StripQuotes does).
    static std::u16string_view ParameterText(std::u16string_view value);
    int AddVariableToStack(TVariablePtr value);
    int AddVariableToTemporaryStack(TVariablePtr value);
    int VariableStackSize() const { return static_cast<int>(m_parameterCount); }

    // The index-th parameter, resolved: "$#N.path" reaches the result of the
    // N-th nested command (and its members), "$name" a heap variable; what
    // cannot be resolved stays the literal text. An index outside the
    // parameters raises "VariableStack> Index unknown: i maximum: count-1".
    TVariablePtr ReadVariableStack(int index);
    // What `read` returns for the index-th parameter, resolved as
    // ReadVariableStack resolves it, without a share of the value taken where
    // none is needed: a literal parameter or a heap variable of a plain name
    // is read in place (the heap's lock held meanwhile, so `read` must look
    // up nothing). `read` takes a `const TAbstractCommandVariable&` and
    // returns a value.
    template <class F>
    std::decay_t<std::invoke_result_t<F&, const TAbstractCommandVariable&>> ReadParameter(int index, F&& read);
    // The failure of ReadVariableStack for an index outside the parameters,
    // without reading the parameter.
    void RequireParameter(int index) const;
    // A new variable of kind `varType` built from the text of parameter `index`.
    TVariablePtr GetVariableAs(const std::u16string& varType, int index);

    // "result" in this context's own heap.
    void WriteLastResult(const TVariablePtr& lastResult);
    // The same for a simple variable holding the decimal text of `value`.
    void WriteLastNumber(std::int64_t value);
    // "result" as the heap chain finds it; null when no heap holds one.
    TVariablePtr ReadLastResult();

    // The call stack joined with single blanks: "/" and the node names.
    std::u16string GetCallLine() const;

    // The names of the nodes the walk passed, as the command tree holds them.
    std::vector<const std::u16string*>& CallStack() { return m_CallStack; }
    std::span<const TVariablePtr> ParameterStack() const { return {m_VariableStack.data(), m_parameterCount}; }
    const TSmartPointerArray<TAbstractCommandVariable>& TemporaryVariableStack() const
    {
        return m_TemporaryVariableStack;
    }

    // The text of the running command, trimmed.
    const std::u16string& UserInput() const
    {
        if (m_lastingInput) {
            m_UserInput.assign(*m_lastingInput);
            m_lastingInput.reset();
        }
        return m_UserInput;
    }
    void SetUserInput(std::u16string_view value)
    {
        m_lastingInput.reset();
        m_UserInput.assign(value);
    }
    // The same for a text that outlives the context (a walk plan's): only
    // its view is kept, and the text is copied when first asked for.
    void SetLastingUserInput(std::u16string_view value) { m_lastingInput = value; }

    const TLoggerPtr& Logger() const { return m_Logger; }
    void SetLogger(TLoggerPtr logger) { m_Logger = std::move(logger); }
    const THeapPtr& Heap() const { return m_Heap; }
    void SetHeap(THeapPtr heap) { m_Heap = std::move(heap); }
    const TSmartPointer<TThreadParam>& ThreadParam() const { return m_ThreadParam; }
    // True when the host asked running scripts to stop. Within a host's run
    // the run's own request count answers; elsewhere (a tree driven without
    // the exports) the flag of the thread parameter. A script asks before
    // every command, so the answer is read where the caller stands.
    bool Terminating() const
    {
        if (const TScriptRun* run = TScriptRun::Current()) return run->TerminateRequested();
        return !m_ThreadParam.IsNull() && m_ThreadParam->Terminate();
    }
    TArchive* Archive() const { return m_archive; }
    TScriptProcessor* ScriptProcessor() const { return m_ScriptProcessor; }
    void SetScriptProcessor(TScriptProcessor* processor) { m_ScriptProcessor = processor; }
    const TSmartPointer<TJxUiDriver>& JxUiDriver() const { return m_jxUiDriver; }
    void SetJxUiDriver(TSmartPointer<TJxUiDriver> driver) { m_jxUiDriver = std::move(driver); }
    std::int32_t DefaultPad() const { return m_defaultPad; }
    const std::u16string& ScriptContextName() const { return m_scriptContextName; }
    std::int32_t Id() const { return m_id; }

    // Set while the processor walks a failed command again only to log its
    // help: leaves and nested commands then run nothing.
    bool HelpWalk() const { return m_helpWalk; }
    void SetHelpWalk(bool value) { m_helpWalk = value; }

    // Set by the command that ends a function body, run in the body's own
    // context, when the script processor has found that nobody but itself
    // holds that context or its heap: the heap is emptied or dropped right
    // after the body, so nobody could ever read the command's "cmdRes"
    // there, and it is not written. The command processor clears it as it
    // passes the write over.
    bool CmdResUnread() const { return m_cmdResUnread; }
    void SetCmdResUnread(bool value) { m_cmdResUnread = value; }

private:
    TLoggerPtr m_Logger;
    // The parameters are the first m_parameterCount variables; those after
    // them are the parameters of an earlier walk, kept so that the next
    // parameters take their room: a parameter that only the stack holds
    // takes the next text in place (no holder can tell it from a new
    // variable), any other is replaced.
    TSmartPointerArray<TAbstractCommandVariable> m_VariableStack;
    std::size_t m_parameterCount = 0;
    static constexpr std::size_t kMaxKeptParameters = 16;
    TSmartPointerArray<TAbstractCommandVariable> m_TemporaryVariableStack;
    std::vector<const std::u16string*> m_CallStack;
    mutable std::u16string m_UserInput;
    mutable std::optional<std::u16string_view> m_lastingInput;
    THeapPtr m_Heap;
    TSmartPointer<TThreadParam> m_ThreadParam;
    TArchive* m_archive = nullptr;
    TScriptProcessor* m_ScriptProcessor = nullptr;
    TSmartPointer<TJxUiDriver> m_jxUiDriver;
    std::int32_t m_defaultPad = 0;
    std::u16string m_scriptContextName;
    std::int32_t m_id;
    bool m_helpWalk = false;
    bool m_cmdResUnread = false;
    // The copy that the last TCopyLease of this context gave back. A lease
    // starts and ends within a command (a nested command, a function call),
    // so under the command processor's lock, which orders the swaps of
    // threads that run commands in this context one after another.
    TSmartPointer<TCommandContext> m_spareCopy;
    void SwapSpare(TSmartPointer<TCommandContext>& copy);
    // AddReadyParameter in a new variable.
    int AddNewParameter(std::u16string_view text);
};

template <class F>
std::decay_t<std::invoke_result_t<F&, const TAbstractCommandVariable&>> TCommandContext::ReadParameter(int index,
                                                                                                       F&& read)
{
    if (index < 0 || index >= static_cast<int>(m_parameterCount)) RequireParameter(index);
    const TVariablePtr& value = m_VariableStack[static_cast<std::size_t>(index)];
    if (!value.IsNull() && typeid(*value) == typeid(TSimpleCommandVariable)) {
        const std::u16string& text = static_cast<const TSimpleCommandVariable&>(*value).Text();
        if (text.size() <= 1 || text[0] != u'$') return read(*value);
        const std::u16string_view name = std::u16string_view(text).substr(1);
        if (name[0] == u'#') {
            // "$#N": the result of a nested command, when N is a number of
            // up to four digits that has one.
            std::size_t entry = 0;
            bool digits = name.size() >= 2 && name.size() <= 5;
            for (std::size_t i = 1; digits && i < name.size(); ++i) {
                digits = name[i] >= u'0' && name[i] <= u'9';
                entry = entry * 10 + static_cast<std::size_t>(name[i] - u'0');
            }
            if (digits && entry < m_TemporaryVariableStack.size() && !m_TemporaryVariableStack[entry].IsNull())
                return read(*m_TemporaryVariableStack[entry]);
        } else if (IsPlainVariableName(name)) {
            // A name that no heap holds reads as the typed text; a variable
            // without a value takes the general path.
            std::optional<std::decay_t<std::invoke_result_t<F&, const TAbstractCommandVariable&>>> got;
            const bool found = m_Heap->ReadVariable(name, [&](const TVariablePtr& variable) {
                if (!variable.IsNull()) got.emplace(read(*variable));
            });
            if (!found) return read(*value);
            if (got) return *got;
        }
    }
    const TVariablePtr resolved = ReadVariableStack(index);
    return read(*resolved);
}

using TCommandContextPtr = TSmartPointer<TCommandContext>;

} // namespace kestrun
