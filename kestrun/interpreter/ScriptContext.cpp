#include "interpreter/ScriptContext.h"

#include "base/HeldFileChanges.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/Heap.h"

#include "ShownText.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrun {

namespace {

// The turns of all contexts, and which context each waiting thread waits
// for, under one lock: enough to see a cycle of waits before it forms.
std::mutex g_turnLock;
std::condition_variable g_turnGiven;
std::map<std::thread::id, const TScriptContext*>& WaitingThreads()
{
    // Never freed: a host thread may still wait while the process ends.
    static auto* waiting = new std::map<std::thread::id, const TScriptContext*>();
    return *waiting;
}

} // namespace

TScriptContext::TTurn::TTurn(TScriptContext& context) : m_context(context)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(g_turnLock);
    if (m_context.m_turnCount > 0 && m_context.m_turnOwner != self) {
        const auto deadlock = [&](const std::u16string& why) {
            return EContextDeadlockException(u"The context: " + shown_text::Shown(m_context.Name()) +
                                             u" runs a script on another thread " + why +
                                             u"; waiting for it would never end");
        };
        // Its holder can only go on with the command processor's lock.
        if (TCommandProcessor::Exists() && TCommandProcessor::Instance().LockHeldByCurrentThread())
            throw deadlock(u"while this thread runs a command");
        auto& waiting = WaitingThreads();
        // Follow the holder's own wait, and its holder's, back to us.
        const TScriptContext* next = &m_context;
        for (std::size_t steps = 0; next && next->m_turnCount > 0 && steps <= waiting.size(); ++steps) {
            if (next->m_turnOwner == self) throw deadlock(u"that waits for this one");
            const auto found = waiting.find(next->m_turnOwner);
            next = found == waiting.end() ? nullptr : found->second;
        }
        waiting[self] = &m_context;
        g_turnGiven.wait(lock, [&] { return m_context.m_turnCount == 0; });
        waiting.erase(self);
    }
    m_reentered = m_context.m_turnCount > 0;
    m_context.m_turnOwner = self;
    ++m_context.m_turnCount;
}

TScriptContext::TOwnCommandContext::TOwnCommandContext(TScriptContext& context)
    : m_context(context), m_aside(TCommandContext::CreateSibling(*context.CommandContext()))
{
    m_context.SwapCommandContext(m_aside);
}

TScriptContext::TOwnCommandContext::~TOwnCommandContext()
{
    m_context.SwapCommandContext(m_aside);
    // m_aside holds the commands' own context now.
    const TCommandContextPtr& restored = m_context.CommandContext();
    if (m_aside->JxUiDriver().Get() != restored->JxUiDriver().Get()) restored->SetJxUiDriver(m_aside->JxUiDriver());
}

TScriptContext::TTurn::~TTurn()
{
    {
        std::unique_lock lock(g_turnLock);
        if (m_context.m_turnCount > 1 || m_context.m_handOvers.empty()) {
            if (--m_context.m_turnCount == 0) m_context.m_turnOwner = {};
            lock.unlock();
            g_turnGiven.notify_all();
            return;
        }
    }
    // The last hold, with values of children waiting: they are written
    // before the turn is free, under the processor's lock, which every child
    // that hands over holds, so none can come in between.
    try {
        const TCommandProcessor::TLocked locked(TCommandProcessor::Instance());
        try {
            m_context.WriteHandOvers();
        } catch (...) {
            // A value that cannot be written is not handed over.
        }
        std::lock_guard lock(g_turnLock);
        if (--m_context.m_turnCount == 0) m_context.m_turnOwner = {};
    } catch (...) {
        // Nothing may leave a destructor; the turn is given back all the same.
        std::lock_guard lock(g_turnLock);
        if (m_context.m_turnCount > 0 && --m_context.m_turnCount == 0) m_context.m_turnOwner = {};
    }
    g_turnGiven.notify_all();
}

bool TScriptContext::TurnHeldElsewhere() const
{
    std::lock_guard lock(g_turnLock);
    return m_turnCount > 0 && m_turnOwner != std::this_thread::get_id();
}

void TScriptContext::HandOver(THandOver values)
{
    {
        std::lock_guard lock(g_turnLock);
        if (m_turnCount > 0 && m_turnOwner != std::this_thread::get_id()) {
            // Another thread runs commands here: its next step takes them.
            for (auto& [name, value] : values) {
                if (value.IsNull()) continue;
                TVariablePtr copy = value->Copy();
                bool replaced = false;
                for (auto& waiting : m_handOvers)
                    if (waiting.first == name) {
                        waiting.second = copy;
                        replaced = true;
                    }
                if (!replaced) m_handOvers.emplace_back(name, std::move(copy));
            }
            m_handOversWaiting.store(!m_handOvers.empty(), std::memory_order_release);
            return;
        }
    }
    // Nobody runs a command here but, perhaps, this thread: no other thread
    // can start one while the caller holds the processor's lock.
    for (const auto& [name, value] : values)
        m_heap->SetVariable(name, value);
}

void TScriptContext::WriteHandOvers()
{
    THandOver values;
    {
        std::lock_guard lock(g_turnLock);
        values.swap(m_handOvers);
        m_handOversWaiting.store(false, std::memory_order_release);
    }
    for (const auto& [name, value] : values)
        m_heap->SetVariable(name, value);
}

TScriptContext::TScriptContext(std::u16string name, TArchive* archive, THeapPtr heap, TLoggerPtr logger,
                               TSmartPointer<TThreadParam> threadParam, TSmartPointer<TScriptContext> parent)
    : m_threadParam(std::move(threadParam)), m_logger(std::move(logger)), m_heap(std::move(heap)), m_archive(archive),
      m_name(std::move(name)), m_parent(std::move(parent)), m_id(NewChangeOwner())
{
    Update();
}

TScriptContext::TScriptContext(std::u16string name, const TSmartPointer<TScriptContext>& parent)
    : TScriptContext(std::move(name), parent->m_archive, MakeSmart<THeap>(parent->m_logger, parent->m_heap),
                     parent->m_logger, parent->m_threadParam, parent)
{
}

TScriptContext::~TScriptContext() = default;

void TScriptContext::Update()
{
    m_commandContext = MakeSmart<TCommandContext>(m_name, m_archive, m_heap, m_logger, m_threadParam);
}

} // namespace kestrun
