#include "interpreter/CommandContext.h"

#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/Heap.h"
#include "interpreter/ScriptRun.h"
#include "interpreter/SimpleCommandVariable.h"
#include "padcom/PadCom.h"
#include "padcom/PadComManager.h"
#include "tools/MyThread.h"
#include "tools/Text.h"
#include "tools/MyTools.h"

namespace kestrun {

namespace {

// Every command context made in this process gets the next number.
std::atomic<std::int32_t> g_nextCommandContextId{0};

} // namespace

TVariablePtr MakeSimpleVariable(std::u16string value)
{
    return MakeSmart<TSimpleCommandVariable>(std::move(value));
}

TCommandContext::TCommandContext(std::u16string scriptContextName, TArchive* archive, THeapPtr heap,
                                 TLoggerPtr logger, TSmartPointer<TThreadParam> threadParam)
    : m_Logger(std::move(logger)),
      m_Heap(std::move(heap)),
      m_ThreadParam(std::move(threadParam)),
      m_archive(archive),
      m_scriptContextName(std::move(scriptContextName)),
      m_id(g_nextCommandContextId.fetch_add(1))
{
}

TCommandContext::~TCommandContext() = default;

TSmartPointer<TCommandContext> TCommandContext::CreateCopy(const TCommandContext& toCopy)
{
    auto heap = MakeSmart<THeap>(toCopy.m_Logger, toCopy.m_Heap);
    auto copy = MakeSmart<TCommandContext>(toCopy.m_scriptContextName, toCopy.m_archive, heap,
                                           toCopy.m_Logger, toCopy.m_ThreadParam);
    copy->m_jxUiDriver = toCopy.m_jxUiDriver;
    copy->m_defaultPad = toCopy.m_defaultPad;
    copy->m_ScriptProcessor = toCopy.m_ScriptProcessor;
    return copy;
}

void TCommandContext::Reset()
{
    ClearVariableStack();
    m_CallStack.clear();
}

void TCommandContext::ClearVariableStack()
{
    m_VariableStack.clear();
    m_TemporaryVariableStack.clear();
}

int TCommandContext::AddVariableToStack(const std::u16string& value)
{
    return AddVariableToStack(MakeSimpleVariable(StripQuotes(value)));
}

int TCommandContext::AddVariableToStack(TVariablePtr value)
{
    m_VariableStack.push_back(std::move(value));
    return static_cast<int>(m_VariableStack.size()) - 1;
}

int TCommandContext::AddVariableToTemporaryStack(TVariablePtr value)
{
    m_TemporaryVariableStack.push_back(std::move(value));
    return static_cast<int>(m_TemporaryVariableStack.size()) - 1;
}

TVariablePtr TCommandContext::ReadVariableStack(int index)
{
    const int count = static_cast<int>(m_VariableStack.size());
    // A negative index is as unknown as one too large; both get one message.
    if (index < 0 || index >= count)
        throw Exception(u"VariableStack> Index unknown: " + IntToStr(index) + u" maximum: " +
                        IntToStr(count - 1));
    TVariablePtr value = m_VariableStack[static_cast<std::size_t>(index)];
    if (value.IsNull()) return value;
    const std::u16string text = value->GetValueAsString();
    if (text.size() <= 1 || text[0] != u'$') return value;
    try {
        if (text.size() > 1 && text[1] == u'#') {
            const std::u16string reference = text.substr(2);
            const auto dot = reference.find(u'.');
            const std::int32_t entry = StrToInt(reference.substr(0, dot));
            if (entry < 0 || entry >= static_cast<std::int32_t>(m_TemporaryVariableStack.size()))
                return value;
            TVariablePtr nested = m_TemporaryVariableStack[static_cast<std::size_t>(entry)];
            if (dot != std::u16string::npos && !nested.IsNull()) {
                TVariablePtr member = nested->GetNestedValue(reference);
                if (!member.IsNull()) return member;
            }
            return nested.IsNull() ? value : nested;
        }
        return m_Heap->GetValue(StripDollarPrefix(text));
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
    m_Heap->SetVariable(u"result", lastResult);
}

TVariablePtr TCommandContext::ReadLastResult()
{
    try {
        return m_Heap->GetValue(u"result");
    } catch (const EVariableNotFoundException&) {
        return {};
    }
}

std::u16string TCommandContext::GetCallLine() const
{
    std::u16string line;
    for (const auto& name : m_CallStack) {
        if (!line.empty()) line += u' ';
        line += name;
    }
    return line;
}

TSmartPointer<TPadComManager> TCommandContext::ReadPadComManager() const
{
    return TPadComManager::Instance();
}

TSmartPointer<TPadCom> TCommandContext::ReadDefaultPadCom() const
{
    return TPadComManager::Instance()->ReadIndexedSignPad(m_defaultPad)->PadCom();
}

bool TCommandContext::Terminating() const
{
    // Within a host's run the run's own request count answers; elsewhere
    // (a tree driven without the exports) the flag of the thread parameter.
    if (const TScriptRun* run = TScriptRun::Current()) return run->TerminateRequested();
    return !m_ThreadParam.IsNull() && m_ThreadParam->Terminate();
}

} // namespace kestrun
