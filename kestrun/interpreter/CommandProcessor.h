#pragma once
// TCommandProcessor: the one command processor of the library. It is the root
// "/" of the command tree, owns the command sets, the archive manager and the
// named script contexts, and holds the lock under which every command runs.
// It runs single commands and ";"-separated lines, stores each command's
// result code in "cmdRes" and, in scripts, logs the help of a failed command.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "interpreter/CommandNode.h"
#include "interpreter/ScriptContext.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrun {

class TArchiveManager;
class TFileSystemArchive;

KESTRUN_DECLARE_EXCEPTION(EContextNotFound, Exception);

// A lock that one thread may take several times (a host's logging callback may
// read variables on the thread that runs a command) and that a handler can let
// go of entirely while it runs further commands, then take back as often as
// it held it.
class TProcessorLock {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    // True when taken within `timeoutMs` milliseconds (kInfinite: no limit).
    // A thread that holds the lock (every command within a command) takes
    // it again where it stands, without a call.
    bool Lock(std::uint32_t timeoutMs)
    {
        if (m_owner.load(std::memory_order_relaxed) == Self()) {
            ++m_count;
            return true;
        }
        return Take(timeoutMs);
    }
    // Releases one hold of the calling thread; nothing when it holds none.
    void UnLock()
    {
        if (m_owner.load(std::memory_order_relaxed) != Self()) return;
        if (--m_count == 0) Release();
    }
    // Releases every hold of the calling thread; returns how many it had.
    int ReleaseAll();
    // Takes the lock `count` times, waiting without limit.
    void Reacquire(int count);
    // Hands the lock over to a thread that waits for it, if one does: every
    // hold of the calling thread is let go until another thread has taken
    // the lock or none waits any more, and then taken back. Nothing when the
    // calling thread does not hold the lock or nobody waits; when nobody
    // waits the cost is one read, made where the caller stands.
    void Yield()
    {
        if (m_waiting.load(std::memory_order_seq_cst) != 0) HandOver();
    }
    bool HeldByCurrentThread() const;

private:
    // The calling thread's token: distinct among the threads alive, read
    // without a call (the thread pointer).
    static const void* Self() { return __builtin_thread_pointer(); }
    // Lock for a thread that does not hold the lock.
    bool Take(std::uint32_t timeoutMs);
    // Takes the lock when it is free; the caller does not hold it.
    bool TryTake(const void* self);
    // Frees the lock and wakes the threads that wait for it, if any.
    void Release();
    // Yield once a thread waits.
    void HandOver();

    // A thread takes and frees an uncontended lock with one atomic operation
    // each; the mutex and the condition serve only threads that wait. Only
    // the holder writes its own token into m_owner, so a thread reading its
    // own token there holds the lock, and m_count is touched by the holder
    // alone.
    std::atomic<const void*> m_owner{nullptr};
    int m_count = 0;
    std::atomic<int> m_waiting{0};
    std::mutex m_mutex;
    std::condition_variable m_free;
};

class TCommandProcessor : public TCommandNode {
public:
    ~TCommandProcessor() override;

    // The singleton, made on first use. Every command asks for it a few
    // times: once it exists, the answer is one read where the caller stands.
    static TCommandProcessor& Instance()
    {
        if (TCommandProcessor* instance = s_instance.load()) return *instance;
        return MakeInstance();
    }
    // Frees the singleton with its contexts, command sets and archives.
    static void Deinitialize();
    static bool Exists();

    // Archive manager, the command sets (in their order; the library's face
    // names them) and the default context "".
    void Initialize(TLoggerPtr logger, TSmartPointer<TThreadParam> threadParam, TCommandSets commandSets = {});
    // Every command set registers its commands, in the order of the sets.
    void InitializeCommandTree();

    // Registration along path words from the root.
    void AddCommand(std::span<const std::u16string_view> path, std::unique_ptr<TAbstractCommand> command);

    bool Lock(std::uint32_t timeoutMs) { return m_lock.Lock(timeoutMs); }
    void UnLock() { m_lock.UnLock(); }
    bool LockHeldByCurrentThread() const { return m_lock.HeldByCurrentThread(); }

    // Holds the processor's lock for as long as it lives. With a timeout the
    // lock may not be taken: `Held()` tells, and only a held lock is released.
    class TLocked {
    public:
        explicit TLocked(TCommandProcessor& processor, std::uint32_t timeoutMs = TProcessorLock::kInfinite)
            : m_processor(processor), m_held(processor.Lock(timeoutMs))
        {
        }
        ~TLocked()
        {
            if (m_held) m_processor.UnLock();
        }
        TLocked(const TLocked&) = delete;
        TLocked& operator=(const TLocked&) = delete;
        bool Held() const { return m_held; }

    private:
        TCommandProcessor& m_processor;
        bool m_held;
    };

    // Lets go of the processor's lock for as long as it lives (a handler that
    // waits, or runs commands in another script context) and takes it back as
    // often as the thread held it, also when an exception passes.
    class TUnlocked {
    public:
        TUnlocked();
        ~TUnlocked();
        TUnlocked(const TUnlocked&) = delete;
        TUnlocked& operator=(const TUnlocked&) = delete;

    private:
        int m_count;
    };

    // A handler that runs further commands in its own script context (a
    // nested command, the command after "=", a loop body, a function body):
    // they take the lock again without waiting, since the thread keeps it.
    // A thread that waits for the lock gets it when the scope starts and
    // when it ends, and between the commands of a body (YieldLock), so
    // scripts in other contexts and a host's reads interleave with these
    // commands as with the script's own. Anything that waits within them
    // lets go of every hold through TUnlocked.
    class TInnerCommands {
    public:
        TInnerCommands() { Instance().YieldLock(); }
        ~TInnerCommands() { Instance().YieldLock(); }
        TInnerCommands(const TInnerCommands&) = delete;
        TInnerCommands& operator=(const TInnerCommands&) = delete;
    };
    // Between two commands: a thread that waits for the lock takes its turn
    // (see TProcessorLock::Yield).
    void YieldLock() { m_lock.Yield(); }

    const TLoggerPtr& Logger() const { return m_Logger; }

    // Contexts are found by their exact name; EContextNotFound "The context:
    // NAME can not be found!" otherwise.
    TScriptContextPtr GetScriptContext(const std::u16string& name = {}) const;
    TScriptContextPtr CreateScriptContext(const std::u16string& name, TSmartPointer<TThreadParam> threadParam);
    TScriptContextPtr CreateScriptContext(const std::u16string& name, const std::u16string& parentName);
    // The default context "" is never removed.
    void DestroyScriptContext(const std::u16string& name);
    std::vector<TScriptContextPtr> ScriptContexts() const;

    // One command. True when the text resolved to a command; `result` is the
    // command's code, also stored as "cmdRes" in the context's heap. On a walk
    // that resolves nothing `result` keeps its value.
    bool ProcessCommand(const std::u16string& contextName, const std::u16string& text, TCommandResult& result);
    bool ProcessCommand(const TCommandContextPtr& context, const std::u16string& text, TCommandResult& result);
    bool ProcessCommand(TCommandContext& context, std::u16string_view text, TCommandResult& result);
    // The same for a caller that runs `text` again and again and keeps its
    // plan in `slot` (null: the plan is found by the text). Nothing but the
    // processor touches the slot, and only before the command runs.
    bool ProcessCommand(TCommandContext& context, std::u16string_view text, TPlanSlot* slot, TCommandResult& result);
    // The same in `copy`, a copy that the caller alone holds and empties or
    // drops afterwards (a TCommandContext::TCopyLease's): its "cmdRes" is
    // written only when someone else holds the copy or its heap by the end
    // of the command, since nobody else could ever read it.
    bool ProcessCommandInCopy(const TCommandContextPtr& copy, std::u16string_view text, TPlanSlot* slot,
                              TCommandResult& result);

    // A ";"-separated line. With `help` a failing command gets its help
    // logged and the rest of the line is skipped.
    bool ProcessCommandLine(const std::u16string& contextName, const std::u16string& line, bool help,
                            TCommandResult& result);
    bool ProcessCommandLine(const TScriptContextPtr& context, std::u16string_view line, bool help,
                            TCommandResult& result);
    // One command of a script, trimmed, with no ";" in it, whose plan the
    // script keeps in `slot`: what ProcessCommandLine(context, command, true,
    // result) does.
    bool ProcessScriptCommand(const TScriptContextPtr& context, std::u16string_view command, TPlanSlot& slot,
                              TCommandResult& result);

    void SetVariable(const std::u16string& name, const TVariablePtr& value);

    // Completion list for a partly typed command.
    void GetNextPossibleCommands(const std::u16string& currentCommandLine,
                                 std::vector<std::u16string>& possibleCommands);

private:
    friend TArchiveManager& ArchiveManager();
    TCommandProcessor();
    static TCommandProcessor& MakeInstance();
    // The command under the lock, its "cmdRes" not yet written.
    bool Run(TCommandContext& context, std::u16string_view text, TPlanSlot* slot, TCommandResult& result);
    // One command of a line in the script context's command context; with
    // `help` a failed one gets its help logged (LogHelpOf).
    bool ProcessSegment(const TScriptContextPtr& context, std::u16string_view command, TPlanSlot* slot, bool help,
                        TCommandResult& result);
    // Logs the help of a failed command of a script line: the walk again in a
    // throw-away heap, running nothing.
    bool LogHelpOf(const TScriptContextPtr& context, std::u16string_view command);
    void StoreScriptContext(const TScriptContextPtr& context);
    std::size_t IndexOfScriptContext(const std::u16string& name) const;
    // The walk plan of a command text, made on its first run; null for a text
    // that takes the walk itself. The caller holds the processor's lock.
    const TWalkPlan* PlanOf(std::u16string_view text);

    static std::atomic<TCommandProcessor*> s_instance;

    TLoggerPtr m_Logger;
    THeapPtr m_Heap;
    std::unique_ptr<TArchiveManager> m_archiveManager;
    std::unique_ptr<TFileSystemArchive> m_fileSystemArchive;
    std::vector<std::unique_ptr<TAbstractCommandClass>> m_commandClasses;
    std::vector<TScriptContextPtr> m_namedScriptContext;
    mutable std::mutex m_contextsLock; // the list of contexts; taken briefly
    TProcessorLock m_lock;
    // Walk plans by command text, guarded by m_lock. A plan stays until the
    // processor goes, also when the tree outdates it (a replay of it may still
    // run further up the stack or on another thread); the number of texts
    // planned is bounded.
    struct TPlanEntry {
        std::unique_ptr<TWalkPlan> plan;
        std::uint64_t generation = 0;
    };
    // At most this many texts, and at most this many characters kept for
    // them (texts and their plans' texts); others take the walk each time.
    static constexpr std::size_t kMaxPlans = 4096;
    static constexpr std::size_t kMaxPlanChars = std::size_t{1} << 20;
    std::size_t m_planChars = 0;
    std::unordered_map<std::u16string, TPlanEntry> m_plans;
    // The text looked up in m_plans, kept so that its room serves every
    // look-up (guarded by m_lock).
    std::u16string m_planKey;
    // The entries of recent look-ups by the address of the text looked up:
    // a script runs its commands from texts that stay in place, so a loop
    // finds its plans without hashing the texts again. A hint serves only
    // when the text there still reads as the entry's key.
    struct TPlanHint {
        const char16_t* text = nullptr;
        const std::u16string* key = nullptr;
        TPlanEntry* entry = nullptr;
        std::uint64_t stamp = 0; // when it came in
    };
    std::array<TPlanHint, 128> m_planHints{};
    std::uint64_t m_planStamp = 0;
    std::vector<std::unique_ptr<TWalkPlan>> m_outdatedPlans;
};

// The archive manager of the one command processor, to which the commands
// that mount archives hand them.
TArchiveManager& ArchiveManager();

} // namespace kestrun
