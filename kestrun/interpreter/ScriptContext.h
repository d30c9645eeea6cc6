#pragma once
// TScriptContext: a named place where scripts run. It owns the heap that
// persists between script runs and the command context in which its commands
// run; named contexts live in the command processor until destroyed.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "interpreter/CommandContext.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrun {

// Raised when a thread would wait for a context whose running script waits,
// directly or through other contexts, for that thread.
KESTRUN_DECLARE_EXCEPTION(EContextDeadlockException, Exception);

class TScriptContext {
public:
    TScriptContext(std::u16string name, TArchive* archive, THeapPtr heap, TLoggerPtr logger,
                   TSmartPointer<TThreadParam> threadParam, TSmartPointer<TScriptContext> parent);
    // A child of `parent`: a new heap whose parent is the parent's heap, and
    // the parent's archive, logger and terminate flag.
    TScriptContext(std::u16string name, const TSmartPointer<TScriptContext>& parent);
    ~TScriptContext();
    TScriptContext(const TScriptContext&) = delete;
    TScriptContext& operator=(const TScriptContext&) = delete;

    // Makes a new command context for this script context.
    void Update();

    const std::u16string& Name() const { return m_name; }
    // Never the same for two contexts of the process, and never 0: the
    // owner of the file changes its calls make (base/HeldFileChanges.h).
    std::uint64_t Id() const { return m_id; }
    const TLoggerPtr& Logger() const { return m_logger; }
    const THeapPtr& Heap() const { return m_heap; }
    TArchive* Archive() const { return m_archive; }
    const TSmartPointer<TThreadParam>& ThreadParam() const { return m_threadParam; }
    // The parent is kept alive by its children, so a child whose parent was
    // destroyed in the processor still reaches it.
    const TSmartPointer<TScriptContext>& Parent() const { return m_parent; }

    // The command context in which this context's commands run; during a
    // function call of the script processor it is, for a while, a copy.
    const TCommandContextPtr& CommandContext() const { return m_commandContext; }
    // Exchanges the command context with `other`.
    void SwapCommandContext(TCommandContextPtr& other) noexcept { m_commandContext.Swap(other); }

    // Scripts of one context take turns: a thread runs a script or a
    // command line in the context while it holds the context's turn. The
    // thread that holds it may take it again (a host callback during a
    // command, the "context" prefix naming its own context); another thread
    // waits until it is given back. Where that wait could never end (the
    // holder waits for the caller, or the caller holds the command
    // processor's lock) EContextDeadlockException is raised instead.
    class TTurn {
    public:
        explicit TTurn(TScriptContext& context);
        ~TTurn();
        TTurn(const TTurn&) = delete;
        TTurn& operator=(const TTurn&) = delete;
        // True when this thread held the turn already (a script that the
        // host's logging callback runs during a command of this context).
        bool Reentered() const { return m_reentered; }

    private:
        TScriptContext& m_context;
        bool m_reentered = false;
    };

    // While it lives, the context's commands run in a command context of
    // their own (TCommandContext::CreateSibling), and the one they ran in
    // before is held aside, whole, for the command in flight there; a
    // dialog driver that the commands meanwhile loaded ("driver dll reset")
    // is the context's afterwards, as it would be without the swap.
    class TOwnCommandContext {
    public:
        explicit TOwnCommandContext(TScriptContext& context);
        ~TOwnCommandContext();
        TOwnCommandContext(const TOwnCommandContext&) = delete;
        TOwnCommandContext& operator=(const TOwnCommandContext&) = delete;

    private:
        TScriptContext& m_context;
        TCommandContextPtr m_aside;
    };

    // True while another thread holds this context's turn: the script that
    // runs here is that thread's, its processor not to be stepped from here.
    bool TurnHeldElsewhere() const;

    // What the end of a child context's script hands to this context (its
    // "result", "cmdRes" and "scmdRes"), as a command of this context would
    // write it: between two of this context's commands. The caller holds the
    // command processor's lock. When no thread runs commands here, or the
    // calling thread does (a script it ran through "run", the "context"
    // prefix or the logging callback), the values are written at once;
    // otherwise they wait for the thread that holds the turn, which writes
    // them before its next command here (TakeHandOvers) or when it gives the
    // turn back, whichever comes first. A later value of a name replaces a
    // waiting one.
    using THandOver = std::vector<std::pair<std::u16string, TVariablePtr>>;
    void HandOver(THandOver values);
    // Writes the values that wait into the heap; the caller holds the turn
    // and the command processor's lock, between two commands. Cheap when
    // none wait.
    void TakeHandOvers()
    {
        if (m_handOversWaiting.load(std::memory_order_acquire)) WriteHandOvers();
    }

private:
    friend class TTurn;
    void WriteHandOvers();
    // Guarded by one lock for all contexts (ScriptContext.cpp), with the
    // values that wait for the turn's holder.
    std::thread::id m_turnOwner;
    int m_turnCount = 0;
    THandOver m_handOvers;
    std::atomic<bool> m_handOversWaiting{false};

    TSmartPointer<TThreadParam> m_threadParam;
    TLoggerPtr m_logger;
    THeapPtr m_heap;
    TArchive* m_archive = nullptr;
    TCommandContextPtr m_commandContext;
    std::u16string m_name;
    TSmartPointer<TScriptContext> m_parent;
    std::uint64_t m_id = 0;
};

using TScriptContextPtr = TSmartPointer<TScriptContext>;

} // namespace kestrun
