#include "interpreter/CommandContext.h"

#include "base/MyThread.h"
#include "base/MyTools.h"
#include "base/ScriptRun.h"
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/Heap.h"
#include "interpreter/SimpleCommandVariable.h"

#include <optional>
#include <typeinfo>

namespace kestrun {

namespace {

// Every command context made in this process gets the next number.
std::atomic<std::int32_t> g_nextCommandContextId{0};

// `to` takes `from` unless it holds the same share already, which spares
// the reference count two atomic operations.
template <class T>
void ShareOf(TSmartPointer<T>& to, const TSmartPointer<T>& from)
{
    if (to.Get() != from.Get() || to.LifeTime() != from.LifeTime()) to = from;
}

// The number of a "$#N" reference written in plain decimal digits.
std::optional<std::int32_t> ReferenceNumber(std::u16string_view digits)
{
    if (digits.empty() || digits.size() > 9) return TryStrToInt(digits);
    std::int32_t number = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return TryStrToInt(digits);
        number = number * 10 + (c - u'0');
    }
    return number;
}

} // namespace

TVariablePtr MakeSimpleVariable(std::u16string value)
{
    return MakeSmart<TSimpleCommandVariable>(std::move(value));
}

TCommandContext::TCommandContext(std::u16string scriptContextName, TArchive* archive, THeapPtr heap, TLoggerPtr logger,
                                 TSmartPointer<TThreadParam> threadParam)
    : m_Logger(std::move(logger)), m_Heap(std::move(heap)), m_ThreadParam(std::move(threadParam)), m_archive(archive),
      m_scriptContextName(std::move(scriptContextName)), m_id(g_nextCommandContextId.fetch_add(1))
{
}

TCommandContext::~TCommandContext() = default;

TSmartPointer<TCommandContext> TCommandContext::CreateCopy(const TCommandContext& toCopy)
{
    auto heap = MakeSmart<THeap>(toCopy.m_Logger, toCopy.m_Heap);
    auto copy = MakeSmart<TCommandContext>(toCopy.m_scriptContextName, toCopy.m_archive, heap, toCopy.m_Logger,
                                           toCopy.m_ThreadParam);
    copy->m_jxUiDriver = toCopy.m_jxUiDriver;
    copy->m_defaultPad = toCopy.m_defaultPad;
    copy->m_ScriptProcessor = toCopy.m_ScriptProcessor;
    return copy;
}

TSmartPointer<TCommandContext> TCommandContext::CreateSibling(const TCommandContext& other)
{
    auto sibling = MakeSmart<TCommandContext>(other.m_scriptContextName, other.m_archive, other.m_Heap, other.m_Logger,
                                              other.m_ThreadParam);
    sibling->m_jxUiDriver = other.m_jxUiDriver;
    sibling->m_defaultPad = other.m_defaultPad;
    return sibling;
}

TCommandContext::TCopyLease::TCopyLease(TCommandContext& toCopy) : m_toCopy(toCopy)
{
    toCopy.SwapSpare(m_copy);
    // A spare serves only while it matches what CreateCopy would make now.
    if (!m_copy.IsNull()) {
        THeap& heap = *m_copy->m_Heap;
        if (heap.Parent().Get() != toCopy.m_Heap.Get() || heap.Logger().Get() != toCopy.m_Logger.Get()) m_copy = {};
    }
    if (m_copy.IsNull()) {
        m_copy = CreateCopy(toCopy);
        return;
    }
    TCommandContext& copy = *m_copy;
    ShareOf(copy.m_Logger, toCopy.m_Logger);
    ShareOf(copy.m_ThreadParam, toCopy.m_ThreadParam);
    copy.m_archive = toCopy.m_archive;
    if (copy.m_scriptContextName != toCopy.m_scriptContextName) copy.m_scriptContextName = toCopy.m_scriptContextName;
    ShareOf(copy.m_jxUiDriver, toCopy.m_jxUiDriver);
    copy.m_defaultPad = toCopy.m_defaultPad;
    copy.m_ScriptProcessor = toCopy.m_ScriptProcessor;
}

TCommandContext::TCopyLease::~TCopyLease()
{
    // Only a copy that nobody else holds, with a heap that nobody else holds,
    // can be emptied unseen; any other goes when its last holder lets go.
    if (!m_copy.Sole() || m_copy->m_Heap.IsNull() || !m_copy->m_Heap.Sole()) return;
    TCommandContext& copy = *m_copy;
    try {
        copy.m_Heap->ClearUnshared();
        copy.Reset();
        copy.m_lastingInput.reset();
        copy.m_UserInput.clear();
        copy.m_helpWalk = false;
        copy.m_cmdResUnread = false;
    } catch (...) {
        return; // a value that failed to go: the copy is not used again
    }
    // A spare given back meanwhile (a call nested in this run) goes with
    // the lease.
    m_toCopy.SwapSpare(m_copy);
}

void TCommandContext::SwapSpare(TSmartPointer<TCommandContext>& copy)
{
    copy.Swap(m_spareCopy);
}

void TCommandContext::Reset()
{
    ClearVariableStack();
    m_CallStack.clear();
}

std::u16string_view TCommandContext::ParameterText(std::u16string_view value)
{
    std::u16string_view text = TrimView(value);
    if (!text.empty() && text[0] == u'"')
        text = text.size() < 2 ? std::u16string_view() : text.substr(1, text.size() - 2);
    return text;
}

int TCommandContext::AddVariableToStack(std::u16string_view value)
{
    return AddReadyParameter(ParameterText(value));
}

int TCommandContext::AddNewParameter(std::u16string_view text)
{
    return AddVariableToStack(MakeSimpleVariable(std::u16string(text)));
}

int TCommandContext::AddVariableToStack(TVariablePtr value)
{
    if (m_parameterCount < m_VariableStack.size()) m_VariableStack[m_parameterCount] = std::move(value);
    else m_VariableStack.push_back(std::move(value));
    return static_cast<int>(m_parameterCount++);
}

int TCommandContext::AddVariableToTemporaryStack(TVariablePtr value)
{
    m_TemporaryVariableStack.push_back(std::move(value));
    return static_cast<int>(m_TemporaryVariableStack.size()) - 1;
}

void TCommandContext::RequireParameter(int index) const
{
    const int count = static_cast<int>(m_parameterCount);
    // A negative index is as unknown as one too large; both get one message.
    if (index < 0 || index >= count)
        throw Exception(u"VariableStack> Index unknown: " + IntToStr(index) + u" maximum: " + IntToStr(count - 1));
}

TVariablePtr TCommandContext::ReadVariableStack(int index)
{
    if (index < 0 || index >= static_cast<int>(m_parameterCount)) RequireParameter(index);
    const TVariablePtr& value = m_VariableStack[static_cast<std::size_t>(index)];
    if (value.IsNull()) return value;
    // The parameters the walk pushed are simple variables: their text is
    // read without a copy.
    std::u16string copied;
    const std::u16string* textOf = nullptr;
    if (typeid(*value) == typeid(TSimpleCommandVariable)) {
        textOf = &static_cast<const TSimpleCommandVariable&>(*value).Text();
    } else {
        copied = value->GetValueAsString();
        textOf = &copied;
    }
    const std::u16string_view text = *textOf;
    if (text.size() <= 1 || text[0] != u'$') return value;
    try {
        if (text[1] == u'#') {
            const std::u16string_view reference = text.substr(2);
            const auto dot = reference.find(u'.');
            const std::optional<std::int32_t> entry = ReferenceNumber(reference.substr(0, dot));
            if (!entry || *entry < 0 || *entry >= static_cast<std::int32_t>(m_TemporaryVariableStack.size()))
                return value;
            const TVariablePtr& nested = m_TemporaryVariableStack[static_cast<std::size_t>(*entry)];
            if (dot != std::u16string_view::npos && !nested.IsNull()) {
                TVariablePtr member = nested->GetNestedValue(std::u16string(reference));
                if (!member.IsNull()) return member;
            }
            return nested.IsNull() ? value : nested;
        }
        // The name after the "$" (the text starts with it), blanks at its end
        // dropped; a plain name is one look-up, as the heap would make it.
        const std::u16string_view name = text.substr(1);
        if (IsPlainVariableName(name)) return m_Heap->FindVariable(name);
        return m_Heap->GetValue(TrimView(name));
    } catch (const std::exception&) {
        // Whatever cannot be resolved is passed on as typed, "$" included.
        return value;
    }
}

TVariablePtr TCommandContext::GetVariableAs(const std::u16string& varType, int index)
{
    return TCommandVariableBuilder::Build(varType, ReadVariableStack(index)->GetValueAsString());
}

void TCommandContext::WriteLastResult(const TVariablePtr& lastResult)
{
    m_Heap->SetVariable(TResultName::Result, lastResult);
}

void TCommandContext::WriteLastNumber(std::int64_t value)
{
    m_Heap->SetNumber(TResultName::Result, value);
}

TVariablePtr TCommandContext::ReadLastResult()
{
    TVariablePtr result;
    m_Heap->TryFindVariable(TResultName::Result, result);
    return result;
}

std::u16string TCommandContext::GetCallLine() const
{
    std::u16string line;
    for (const std::u16string* name : m_CallStack) {
        if (!line.empty()) line += u' ';
        line += *name;
    }
    return line;
}

} // namespace kestrun
