#include "interpreter/CommandProcessor.h"

#include "archive/ArchiveManager.h"
#include "archive/FileSystemArchive.h"
#include "base/Logger.h"
#include "base/MyThread.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "interpreter/CommandTokenizer.h"
#include "interpreter/Heap.h"

#include "ShownText.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace kestrun {

// ---- TProcessorLock ----

bool TProcessorLock::TryTake(const void* self)
{
    const void* none = nullptr;
    if (!m_owner.compare_exchange_strong(none, self, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    m_count = 1;
    return true;
}

void TProcessorLock::Release()
{
    m_owner.store(nullptr, std::memory_order_seq_cst);
    // A waiter counts itself under the mutex before it tries the lock and
    // sleeps: either it saw the lock free, or it is counted here and the
    // mutex is taken only once it sleeps.
    if (m_waiting.load(std::memory_order_seq_cst) == 0) return;
    {
        const std::lock_guard guard(m_mutex);
    }
    m_free.notify_all();
}

bool TProcessorLock::Take(std::uint32_t timeoutMs)
{
    const void* const self = Self();
    if (TryTake(self)) return true;
    std::unique_lock guard(m_mutex);
    m_waiting.fetch_add(1, std::memory_order_seq_cst);
    const auto taken = [this, self] { return TryTake(self); };
    bool got = true;
    if (timeoutMs == kInfinite) m_free.wait(guard, taken);
    else got = m_free.wait_for(guard, std::chrono::milliseconds(timeoutMs), taken);
    m_waiting.fetch_sub(1, std::memory_order_seq_cst);
    return got;
}

int TProcessorLock::ReleaseAll()
{
    // Within the logging callback the lock stays: the command that logged
    // is under way further up this thread's stack.
    if (m_owner.load(std::memory_order_relaxed) != Self() || InLoggingCallBack()) return 0;
    const int count = m_count;
    m_count = 0;
    Release();
    return count;
}

void TProcessorLock::Reacquire(int count)
{
    if (count <= 0) return;
    Lock(kInfinite);
    m_count += count - 1;
}

void TProcessorLock::HandOver()
{
    if (m_owner.load(std::memory_order_relaxed) != Self() || InLoggingCallBack()) return;
    const int count = ReleaseAll();
    // The lock stays free until a waiter has it: taken back at once, it
    // would mostly come back to this thread before the woken one runs.
    for (int round = 0;
         m_owner.load(std::memory_order_acquire) == nullptr && m_waiting.load(std::memory_order_seq_cst) > 0; ++round) {
        if (round < 64) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    Reacquire(count);
}

bool TProcessorLock::HeldByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == Self();
}

// ---- nesting bound ----

namespace {

// Nested commands, function calls and script runs all pass through
// ProcessCommand on the thread that runs the script, each level a little
// deeper on its stack. The guard ends a runaway recursion with an exception
// while the stack still has room for the handlers and the unwinding.
class TNestingGuard {
public:
    static constexpr int kMaxDepth = 500;
    // The first levels cannot use up a stack, and most scripts nest no
    // deeper: the stack's bounds (for the main thread a read of the process's
    // memory map) are looked up once a script nests past them.
    static constexpr int kUncheckedDepth = 4;

    TNestingGuard() : m_state(t_state)
    {
        // The outermost command is no nesting: up to kMaxDepth levels run
        // below it.
        if (m_state.depth > kMaxDepth) throw ENestingTooDeepException(TooDeepText());
        if (m_state.depth >= kUncheckedDepth && StackNearlyUsed())
            throw ENestingTooDeepException(u"Nesting too deep: the stack of the thread is nearly used up after " +
                                           IntToStr(m_state.depth) +
                                           u" nested commands, function calls or script runs");
        ++m_state.depth;
    }
    ~TNestingGuard() { --m_state.depth; }
    static std::u16string TooDeepText()
    {
        return u"Nesting too deep: more than " + IntToStr(kMaxDepth) +
               u" nested commands, function calls or script runs";
    }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
    // What the guard keeps per thread, in one place: the guard finds it once
    // and keeps its address.
    struct TThreadState {
        int depth = 0;
        bool boundsRead = false;
        std::uintptr_t low = 0;
        std::uintptr_t reserve = 0;
    };

    void ReadStackBounds()
    {
        m_state.boundsRead = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        void* address = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &address, &size) == 0) {
            m_state.low = reinterpret_cast<std::uintptr_t>(address);
            m_state.reserve = std::max<std::size_t>(64 * 1024, size / 8);
        }
        pthread_attr_destroy(&attr);
    }

    bool StackNearlyUsed()
    {
        if (!m_state.boundsRead) ReadStackBounds();
        if (m_state.low == 0) return false;
        // The frame address is on the real stack even where the sanitizer
        // moves local variables elsewhere.
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        return here < m_state.low + m_state.reserve;
    }

    TThreadState& m_state;
    static thread_local TThreadState t_state;
};

// Every command finds its thread's state. In the static TLS block, that is
// a read at a fixed offset from the thread pointer instead of a call into
// the loader (__tls_get_addr) per command. A library loaded by dlopen gets
// its TLS there from the room the loader keeps for that, which the library's
// few dozen bytes of TLS fit in.
__attribute__((tls_model("initial-exec"))) thread_local TNestingGuard::TThreadState TNestingGuard::t_state;

// Each bracket level of a command runs nested and meets the guard, but only
// after the walk has cut out and copied a text per level: a command that
// nests deeper than the guard allows is refused before anything is made of it.
void CheckBracketNesting(std::u16string_view text)
{
    if (BracketDepth(text, TNestingGuard::kMaxDepth) > TNestingGuard::kMaxDepth)
        throw ENestingTooDeepException(TNestingGuard::TooDeepText());
}

std::mutex g_instanceLock;

} // namespace

// ---- TCommandProcessor ----

TCommandProcessor::TCommandProcessor()
    : TCommandNode(u"/", u"Root Command node"), m_Heap(MakeSmart<THeap>(MakeSmart<TSilentLogger>(), THeapPtr()))
{
    SetDefaultCommand(std::make_unique<TDummyCommand>());
}

std::atomic<TCommandProcessor*> TCommandProcessor::s_instance{nullptr};

TCommandProcessor::~TCommandProcessor()
{
    // The plans that callers keep in their slots go with this processor.
    TWalkPlan::TreeChanged();
    m_Heap = {};
    m_archiveManager.reset();
    m_fileSystemArchive.reset();
    m_commandClasses.clear();
    std::lock_guard guard(m_contextsLock);
    // A context that someone still holds keeps its last input as its own
    // text, not as a view of a plan that goes with the processor.
    for (const auto& context : m_namedScriptContext)
        if (!context->CommandContext().IsNull()) context->CommandContext()->UserInput();
    m_namedScriptContext.clear();
}

TCommandProcessor& TCommandProcessor::MakeInstance()
{
    std::lock_guard guard(g_instanceLock);
    if (TCommandProcessor* instance = s_instance.load()) return *instance;
    auto* instance = new TCommandProcessor();
    s_instance.store(instance);
    return *instance;
}

void TCommandProcessor::Deinitialize()
{
    std::unique_ptr<TCommandProcessor> instance;
    {
        std::lock_guard guard(g_instanceLock);
        instance.reset(s_instance.exchange(nullptr));
    }
}

bool TCommandProcessor::Exists()
{
    return s_instance.load() != nullptr;
}

void TCommandProcessor::Initialize(TLoggerPtr logger, TSmartPointer<TThreadParam> threadParam, TCommandSets commandSets)
{
    if (logger.IsNull()) throw EArgumentException(u"TCommandProcessor.Initialize: no logger");
    m_Logger = std::move(logger);
    m_archiveManager = std::make_unique<TArchiveManager>(m_Logger);
    m_fileSystemArchive = std::make_unique<TFileSystemArchive>(m_Logger, u".");
    m_archiveManager->AddArchive(u"file", m_fileSystemArchive.get());
    m_archiveManager->SetDefaultArchive(0);
    m_commandClasses = std::move(commandSets);
    CreateScriptContext(u"", std::move(threadParam));
}

void TCommandProcessor::InitializeCommandTree()
{
    for (const auto& commandClass : m_commandClasses)
        commandClass->Initialize();
}

void TCommandProcessor::AddCommand(std::span<const std::u16string_view> path, std::unique_ptr<TAbstractCommand> command)
{
    TCommandNode::AddCommand(path, std::move(command));
}

TCommandProcessor::TUnlocked::TUnlocked() : m_count(Instance().m_lock.ReleaseAll()) {}

TCommandProcessor::TUnlocked::~TUnlocked()
{
    Instance().m_lock.Reacquire(m_count);
}

TArchiveManager& ArchiveManager()
{
    return *TCommandProcessor::Instance().m_archiveManager;
}

// ---- script contexts ----

std::size_t TCommandProcessor::IndexOfScriptContext(const std::u16string& name) const
{
    for (std::size_t i = 0; i < m_namedScriptContext.size(); ++i)
        if (m_namedScriptContext[i]->Name() == name) return i;
    throw EContextNotFound(u"The context: " + shown_text::Shown(name) + u" can not be found!");
}

TScriptContextPtr TCommandProcessor::GetScriptContext(const std::u16string& name) const
{
    std::lock_guard guard(m_contextsLock);
    return m_namedScriptContext[IndexOfScriptContext(name)];
}

void TCommandProcessor::StoreScriptContext(const TScriptContextPtr& context)
{
    std::lock_guard guard(m_contextsLock);
    for (auto& existing : m_namedScriptContext) {
        if (existing->Name() == context->Name()) {
            existing = context;
            return;
        }
    }
    m_namedScriptContext.push_back(context);
}

TScriptContextPtr TCommandProcessor::CreateScriptContext(const std::u16string& name,
                                                         TSmartPointer<TThreadParam> threadParam)
{
    auto heap = MakeSmart<THeap>(m_Logger, THeapPtr());
    auto context = MakeSmart<TScriptContext>(name, m_archiveManager.get(), heap, m_Logger, std::move(threadParam),
                                             TScriptContextPtr());
    StoreScriptContext(context);
    return context;
}

TScriptContextPtr TCommandProcessor::CreateScriptContext(const std::u16string& name, const std::u16string& parentName)
{
    const TScriptContextPtr parent = GetScriptContext(parentName);
    auto context = MakeSmart<TScriptContext>(name, parent);
    StoreScriptContext(context);
    return context;
}

void TCommandProcessor::DestroyScriptContext(const std::u16string& name)
{
    TScriptContextPtr removed; // released after the list's lock
    std::lock_guard guard(m_contextsLock);
    const std::size_t index = IndexOfScriptContext(name);
    if (index == 0) return;
    removed = m_namedScriptContext[index];
    m_namedScriptContext.erase(m_namedScriptContext.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<TScriptContextPtr> TCommandProcessor::ScriptContexts() const
{
    std::lock_guard guard(m_contextsLock);
    return m_namedScriptContext;
}

// ---- running commands ----

bool TCommandProcessor::ProcessCommand(const std::u16string& contextName, const std::u16string& text,
                                       TCommandResult& result)
{
    const TScriptContextPtr context = GetScriptContext(contextName);
    const TCommandContextPtr commandContext = context->CommandContext();
    return ProcessCommand(*commandContext, text, result);
}

bool TCommandProcessor::ProcessCommand(const TCommandContextPtr& context, const std::u16string& text,
                                       TCommandResult& result)
{
    const TCommandContextPtr keep = context;
    return ProcessCommand(*keep, text, result);
}

bool TCommandProcessor::ProcessCommand(TCommandContext& context, std::u16string_view text, TCommandResult& result)
{
    return ProcessCommand(context, text, nullptr, result);
}

bool TCommandProcessor::ProcessCommand(TCommandContext& context, std::u16string_view text, TPlanSlot* slot,
                                       TCommandResult& result)
{
    const bool walk = Run(context, text, slot, result);
    if (context.CmdResUnread()) context.SetCmdResUnread(false);
    else context.Heap()->SetNumber(TResultName::CmdRes, result);
    return walk;
}

bool TCommandProcessor::ProcessCommandInCopy(const TCommandContextPtr& copy, std::u16string_view text, TPlanSlot* slot,
                                             TCommandResult& result)
{
    const bool walk = Run(*copy, text, slot, result);
    // The caller's share is the only one of the copy, and the copy's the
    // only one of the heap (no child heap of a call still running, no
    // script context that shows the copy): nobody can read "cmdRes" there
    // before the caller empties or drops the copy.
    const THeapPtr& heap = copy->Heap();
    if (copy.LifeTime().use_count() != 1 || heap.LifeTime().use_count() != 1)
        heap->SetNumber(TResultName::CmdRes, result);
    return walk;
}

bool TCommandProcessor::Run(TCommandContext& context, std::u16string_view text, TPlanSlot* slot, TCommandResult& result)
{
    const TNestingGuard nesting;
    const TLocked locked(*this);
    // The stacks of a context are shared by every thread that runs a
    // script in it: they are cleared under the lock, like the walk.
    context.Reset();
    const TWalkPlan* plan = nullptr;
    if (context.HelpWalk()) {
        // the walk itself, which shows the help
    } else if (!slot) {
        plan = PlanOf(text);
    } else {
        // The slot is read and written here only, before the command runs:
        // the command may move the slot's owner (a script's list of
        // commands grows as its lines are reached).
        const std::uint64_t generation = TWalkPlan::TreeGeneration();
        if (slot->generation != generation) {
            slot->plan = PlanOf(text);
            slot->generation = generation;
        }
        plan = slot->plan;
    }
    if (plan) {
        // The plans stay as long as the processor, and with them their
        // texts.
        context.SetLastingUserInput(plan->Input());
        return plan->Run(context, result);
    }
    CheckBracketNesting(text);
    context.SetUserInput(TrimView(text));
    return Execute(context, std::u16string(text), result);
}

const TWalkPlan* TCommandProcessor::PlanOf(std::u16string_view text)
{
    const std::uint64_t generation = TWalkPlan::TreeGeneration();
    // Two places a text's hint may sit in, from a mix of its address: texts
    // whose addresses share a place cannot push each other out for good.
    const std::uint64_t mixed = reinterpret_cast<std::uintptr_t>(text.data()) * 0x9E3779B97F4A7C15ull;
    TPlanHint* const places[2] = {&m_planHints[mixed >> 57], &m_planHints[(mixed >> 50) & 127]};
    for (TPlanHint* hint : places) {
        if (hint->text == text.data() && hint->key->size() == text.size() &&
            std::memcmp(hint->key->data(), text.data(), text.size() * sizeof(char16_t)) == 0 &&
            hint->entry->generation == generation)
            return hint->entry->plan.get();
    }

    m_planKey.assign(text);
    auto found = m_plans.find(m_planKey);
    if (found == m_plans.end()) {
        if (m_plans.size() >= kMaxPlans || m_planChars + text.size() > kMaxPlanChars) return nullptr;
        CheckBracketNesting(text);
        found = m_plans.try_emplace(std::u16string(text)).first;
        found->second.plan = TWalkPlan::Make(*this, found->first);
        found->second.generation = generation;
        m_planChars += text.size() + (found->second.plan ? found->second.plan->Chars() : 0);
    } else if (found->second.generation != generation) {
        if (found->second.plan) m_outdatedPlans.push_back(std::move(found->second.plan));
        found->second.plan = TWalkPlan::Make(*this, found->first);
        found->second.generation = generation;
        if (found->second.plan) m_planChars += found->second.plan->Chars();
    }
    // The map's keys and entries stay in place: nothing is erased from it.
    // The new hint takes the place whose hint came in earlier.
    TPlanHint* place = places[0]->stamp <= places[1]->stamp ? places[0] : places[1];
    *place = {text.data(), &found->first, &found->second, ++m_planStamp};
    return found->second.plan.get();
}

bool TCommandProcessor::ProcessCommandLine(const std::u16string& contextName, const std::u16string& line, bool help,
                                           TCommandResult& result)
{
    return ProcessCommandLine(GetScriptContext(contextName), line, help, result);
}

bool TCommandProcessor::ProcessCommandLine(const TScriptContextPtr& context, std::u16string_view line, bool help,
                                           TCommandResult& result)
{
    const std::u16string_view trimmed = TrimView(line);
    if (trimmed.starts_with(u'#')) {
        result = CRSuccess;
        return true;
    }
    // A line of one command (every command of a script is one) is that
    // command, trimmed, read in place.
    TStringList split;
    const bool single = trimmed.find(u';') == std::u16string_view::npos;
    if (single) {
        if (trimmed.empty()) return false;
    } else {
        SplitString(trimmed, u";", split, true);
    }
    const int count = single ? 1 : split.Count();
    bool walk = false;
    for (int i = 0; i < count; ++i) {
        const std::u16string_view segment = single ? trimmed : std::u16string_view(split.Strings(i));
        walk = ProcessSegment(context, segment, nullptr, help, result);
        if (help && result != CRSuccess) break;
    }
    return walk;
}

bool TCommandProcessor::ProcessScriptCommand(const TScriptContextPtr& context, std::u16string_view command,
                                             TPlanSlot& slot, TCommandResult& result)
{
    if (command.starts_with(u'#')) {
        result = CRSuccess;
        return true;
    }
    if (command.empty()) return false;
    return ProcessSegment(context, command, &slot, true, result);
}

bool TCommandProcessor::ProcessSegment(const TScriptContextPtr& context, std::u16string_view command, TPlanSlot* slot,
                                       bool help, TCommandResult& result)
{
    bool walk = false;
    {
        // The script context holds its command context while the command
        // runs (a function call swaps its copy in and puts this one back),
        // so the command needs no share of its own.
        TCommandContext& commandContext = *context->CommandContext();
        walk = ProcessCommand(commandContext, command, slot, result);
    }
    return help && result != CRSuccess ? LogHelpOf(context, command) : walk;
}

bool TCommandProcessor::LogHelpOf(const TScriptContextPtr& context, std::u16string_view command)
{
    const TCommandContextPtr commandContext = context->CommandContext();

    // The walk again, only to log the help of where the command led. It
    // runs in a throw-away heap and runs no handler, so nothing happens
    // twice and "cmdRes" keeps the failing command's code.
    THeapPtr kept = commandContext->Heap();
    commandContext->SetHeap(MakeSmart<THeap>(m_Logger, THeapPtr()));
    commandContext->SetHelpWalk(true);
    struct TRestore {
        TCommandContext& context;
        THeapPtr heap;
        ~TRestore()
        {
            context.SetHelpWalk(false);
            context.SetHeap(heap);
        }
    } restore{*commandContext, kept};
    TCommandResult helpResult = CRSuccess;
    return ProcessCommand(*commandContext, std::u16string(command) + u" ?", helpResult);
}

void TCommandProcessor::SetVariable(const std::u16string& name, const TVariablePtr& value)
{
    m_Heap->SetVariable(name, value);
}

void TCommandProcessor::GetNextPossibleCommands(const std::u16string& currentCommandLine,
                                                std::vector<std::u16string>& possibleCommands)
{
    std::vector<std::u16string> words;
    {
        const std::u16string line = StripValueMarkers(currentCommandLine);
        std::size_t start = 0;
        while (start <= line.size()) {
            const auto blank = line.find(u' ', start);
            words.push_back(line.substr(start, blank == std::u16string::npos ? std::u16string::npos : blank - start));
            if (blank == std::u16string::npos) break;
            start = blank + 1;
        }
    }
    std::vector<TCommandNode*> stack;
    TCommandNode* current = this;
    std::u16string last;
    for (std::u16string word : words) {
        if (StartsStr(u"(", word)) {
            stack.push_back(current);
            current = this;
            word.erase(0, 1);
        }
        if (EndsStr(u")", word)) {
            if (!stack.empty()) {
                current = stack.back();
                stack.pop_back();
            }
            word = u"$";
        }
        last = word;
        TAbstractCommand* sub = current->GetSubCommand(word);
        if (!sub) break;
        TCommandNode* node = sub->AsNode();
        if (!node) return; // a leaf: nothing to offer
        current = node;
        last.clear();
    }
    std::vector<std::u16string> candidates;
    current->GetPossibleSubCommands(candidates);
    if (!last.empty()) {
        const std::u16string prefix = LowerCase(last);
        std::erase_if(candidates, [&](const std::u16string& c) { return !StartsStr(prefix, LowerCase(c)); });
    }
    std::sort(candidates.begin(), candidates.end());
    possibleCommands = std::move(candidates);
}

} // namespace kestrun
