#pragma once
// THeap: the named variables of a script context. Names ignore ASCII letter
// case; a lookup that fails goes on in the parent heap, but setting a name
// never writes into a parent. Lookups take member and index paths (a.b[2])
// and names read from variables ($x). The heap stores copies of what it is
// given and hands out the stored variables themselves, so a handler that
// changes a variable it looked up changes the heap's value.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/ShortLock.h"
#include "base/SmartPointer.h"
#include "interpreter/CommandVariable.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EVariableNotFoundException, Exception);

// One entry: the name as first spelled and the stored value.
class THeapVariable {
public:
    // Stores a copy of `value` (null stays null).
    THeapVariable(std::u16string name, const TCommandVariablePtr& value);
    // Stores `value` itself: a new variable that no one else holds, as good
    // as a copy.
    struct TAdopt {};
    THeapVariable(std::u16string name, TCommandVariablePtr value, TAdopt)
        : m_name(std::move(name)), m_key(KeyOf(m_name)), m_value(std::move(value))
    {
    }

    // The first four characters of a name with bit 5 set in each, so that
    // the two cases of an ASCII letter give the same key: a look-up passes
    // every entry of another length or key with two comparisons.
    static std::uint64_t KeyOf(std::u16string_view name)
    {
        std::uint64_t word = 0;
        if (name.size() >= 4) std::memcpy(&word, name.data(), sizeof word);
        else
            for (std::size_t i = 0; i < name.size(); ++i)
                word |= static_cast<std::uint64_t>(name[i]) << (16 * i);
        return word | 0x0020002000200020ull;
    }
    std::uint64_t Key() const { return m_key; }

    const std::u16string& Name() const { return m_name; }
    const TCommandVariablePtr& Value() const { return m_value; }
    // Nothing when `value` is the stored variable itself; otherwise stores a
    // copy of it (null stays null).
    void WriteValue(const TCommandVariablePtr& value);
    // Stores a simple variable holding the decimal text of `value` in place of
    // the stored one, when that is a simple variable that no one else holds
    // (so no holder can tell it from a new copy); false otherwise.
    bool WriteNumberInPlace(std::int64_t value);
    // Stores `value` itself (see TAdopt).
    void Adopt(TCommandVariablePtr value) { m_value = std::move(value); }
    // Takes `name` in place of the entry's name, keeping its room.
    void Rename(std::u16string_view name)
    {
        if (m_name == name) return;
        m_name.assign(name);
        m_key = KeyOf(m_name);
    }
    // Drops the value (an entry kept for reuse holds no other kind).
    void DropValue() { m_value = TCommandVariablePtr(); }
    // True when the stored value is a simple variable (or none): an entry
    // that may be kept for reuse once its heap is emptied.
    bool Reusable() const;

private:
    std::u16string m_name;
    std::uint64_t m_key;
    TCommandVariablePtr m_value;
};

// A name that a heap takes as it stands, in one look-up: not empty, and no
// blanks, "$", quotes, members or indexes in it.
bool IsPlainVariableName(std::u16string_view name);

class THeap;
using THeapPtr = TSmartPointer<THeap>;

// The two names the engine writes after nearly every command: "result" and
// "cmdRes". A heap remembers where their entries are, so that writing and
// reading them again costs no search.
enum class TResultName : std::uint8_t { Result, CmdRes };

class THeap {
public:
    // `parent` may be null; the heap keeps its parent alive.
    THeap(TLoggerPtr logger, THeapPtr parent);
    THeap(const THeap&) = delete;
    THeap& operator=(const THeap&) = delete;

    const THeapPtr& Parent() const { return m_parent; }
    const TLoggerPtr& Logger() const { return m_logger; }

    // Sets the entry of this heap (a copy of `value`), making one when this
    // heap has none of that name; the parents are never looked at.
    void SetVariable(const std::u16string& name, const TCommandVariablePtr& value);
    // SetVariable with a new simple variable holding the decimal text of
    // `value` ("cmdRes", numeric results), without a new variable when the
    // stored one can take the value unseen.
    void SetNumber(std::u16string_view name, std::int64_t value);
    // The same three for "result" or "cmdRes".
    void SetVariable(TResultName name, const TCommandVariablePtr& value);
    void SetNumber(TResultName name, std::int64_t value);
    bool TryFindVariable(TResultName name, TCommandVariablePtr& value, const THeap** owner = nullptr) const;
    // Resolves "$name", quoted names, member and index paths (a.b[2], s.$m,
    // arr[$i]) and returns the variable itself. Unknown names raise
    // EVariableNotFoundException "Variable <name> not found"; a malformed path
    // (an empty name, member or index, a bracket without its partner, text
    // after a "]") EArgumentException "can not parse: <name>"; a missing
    // member the value's own exception.
    TCommandVariablePtr GetValue(std::u16string_view name) const;
    // One plain name, here or in the parent chain.
    TCommandVariablePtr FindVariable(std::u16string_view name) const;
    // The same without an exception: false when no heap of the chain has the
    // name. `owner` (if given) gets the heap that holds it.
    bool TryFindVariable(std::u16string_view name, TCommandVariablePtr& value, const THeap** owner = nullptr) const;
    // Calls `read` with the stored variable of one plain name, found as
    // TryFindVariable finds it, while the lock of the heap that holds it is
    // held, so that the variable is read without taking a share of it; false
    // (and no call) when no heap of the chain has the name. `read` must not
    // look up further variables.
    template <class F>
    bool ReadVariable(std::u16string_view name, F&& read) const
    {
        return VisitVariable(name, [&](const THeapVariable& variable, const THeap&) { read(variable.Value()); });
    }
    // ReadVariable that also hands `read` the heap of the chain that holds
    // the name: `read` takes a `const TCommandVariablePtr&` and a `const
    // THeap&`.
    template <class TName, class F>
    bool ReadVariableWithOwner(const TName& name, F&& read) const
    {
        return VisitVariable(name,
                             [&](const THeapVariable& variable, const THeap& heap) { read(variable.Value(), heap); });
    }
    // How often this heap's "result" entry has been made, written with
    // another value or removed. A reader that finds "result" here (through
    // ReadVariableWithOwner, whose `read` runs under this heap's lock, which
    // this count asks for) tells by it later whether the entry changed,
    // without keeping a share of its value.
    std::uint64_t ResultWrites() const { return m_resultWrites; }
    // Removes the entry from this heap only; an unknown name is ignored.
    void DelVariable(const std::u16string& name);
    // Removes every entry of this heap (the parents keep theirs).
    void Clear();
    // The same for a heap that no other holder can reach any more: up to
    // eight entries stay out of sight for the next new names ("cmdRes" and
    // "result" of a function body or nested command), with their value when
    // it is a simple variable; a kept value is written again only when no one
    // else holds it by then.
    void ClearUnshared();
    // Logs ">> current Heap values are:", the entries indented by three, then
    // the parent's the same way, three further in.
    void PrintAll(TLogger& logger) const;

    // The names of this heap's entries in their order.
    std::vector<std::u16string> Names() const;

private:
    // The variable name a path part stands for ("$x" chains resolved).
    std::u16string ResolveNamePart(const std::u16string& part) const;
    // The position of the entry of that name in this heap, or kNone; the
    // caller holds the lock.
    static constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t PositionOf(std::u16string_view name) const;
    static std::u16string_view TextOf(TResultName name) { return name == TResultName::Result ? u"result" : u"cmdRes"; }
    static std::u16string_view TextOf(std::u16string_view name) { return name; }
    // The entry of that name in this heap, or null; the caller holds the lock.
    const THeapVariable* Find(std::u16string_view name) const;
    // The same for "result" or "cmdRes", remembered until the entries move.
    const THeapVariable* Find(TResultName name) const
    {
        const THeapVariable*& known = m_known[static_cast<std::size_t>(name)];
        // An empty heap (a nested command's or function body's, emptied
        // for its next run) has nothing to search.
        if (!known && m_live != 0) known = Find(TextOf(name));
        Handing(known);
        return known;
    }
    // Calls `visit` with the first entry of the name along the chain and the
    // heap that holds it, under that heap's lock; false when none has it.
    template <class TName, class F>
    bool VisitVariable(const TName& name, F&& visit) const
    {
        for (const THeap* heap = this; heap; heap = heap->m_parent.Get()) {
            // An empty heap (a nested command's before its first write) is
            // passed without its lock.
            if (heap->m_count.load(std::memory_order_acquire) == 0) continue;
            const TShortGuard guard(heap->m_lock);
            if (const THeapVariable* variable = heap->Find(name)) {
                visit(*variable, *heap);
                return true;
            }
        }
        return false;
    }
    template <class TName>
    THeapVariable* FindEntry(const TName& name)
    {
        return const_cast<THeapVariable*>(static_cast<const THeap*>(this)->Find(name));
    }
    // The entry of that name, a new one when this heap has none.
    template <class TName>
    THeapVariable& Entry(const TName& name);
    // Appends an entry for `name`, a kept one when there is one; the caller
    // holds the lock and sets the value.
    THeapVariable* AddEntry(std::u16string_view name);
    // Publishes the number of entries, under the lock: a reader that
    // sees none passes the heap without taking its lock.
    void CountEntries() { m_count.store(m_live, std::memory_order_release); }
    // The name index: filled once the heap holds more than kIndexFrom
    // entries, so that a look-up in a large heap costs what it costs in a
    // small one; a small heap is searched entry by entry. Each slot holds the
    // name's hash (high half) and the entry's position plus one (low half);
    // 0 is a free slot. The caller holds the lock.
    static constexpr std::size_t kIndexFrom = 16;
    void IndexEntry(std::size_t position);
    void Reindex();

    TLoggerPtr m_logger;
    // The entries: the first m_live are the heap's; those after them are
    // kept for reuse (see ClearUnshared). A deque, so that a growing heap
    // never moves the entries it has.
    std::deque<THeapVariable> m_variables;
    std::size_t m_live = 0;
    std::atomic<std::size_t> m_count{0};
    // Open addressing, linear probing, at most three quarters full; empty
    // while the heap is small.
    std::vector<std::uint64_t> m_index;
    // The entries of "result" and "cmdRes" (null: not known, to be
    // searched). A known entry stays the one of its name while no entry
    // before m_live is removed or renamed: only DelVariable, Clear and
    // ClearUnshared do that, and they forget the entries (a deque's entries
    // stay where they are while it grows). Guarded by m_lock.
    mutable const THeapVariable* m_known[2] = {nullptr, nullptr};
    // The same holds for the entry that Find found last, of any name.
    mutable const THeapVariable* m_lastFound = nullptr;
    void ForgetPositions()
    {
        m_known[0] = m_known[1] = m_lastFound = nullptr;
        m_cmdResNumber.store(kNoNumber, std::memory_order_release);
    }

    // The number that "cmdRes" holds while nobody has been handed its
    // entry since SetNumber wrote it, or kNoNumber. Nearly every command
    // writes the same "cmdRes" (0) again; such a write changes nothing and
    // is told from this without the lock. It holds because the stored
    // variable is then one that only the heap holds (SetNumber leaves it
    // so), and nothing reaches it but through Find, which forgets the number
    // before it hands out the entry, as ForgetPositions does before entries
    // move. A write that skips on a number read just before another thread
    // forgets it counts as made before that thread's look-up. Written under
    // m_lock, read without it.
    static constexpr std::int64_t kNoNumber = INT64_MIN;
    mutable std::atomic<std::int64_t> m_cmdResNumber{kNoNumber};
    // Forgets the number when `found` is the entry of "cmdRes".
    void Handing(const THeapVariable* found) const
    {
        if (found && found == m_known[static_cast<std::size_t>(TResultName::CmdRes)])
            m_cmdResNumber.store(kNoNumber, std::memory_order_release);
    }

    // See ResultWrites; guarded by m_lock.
    std::uint64_t m_resultWrites = 0;
    // Whether a name is "result" (as ResultWrites counts its writes).
    static bool IsResult(TResultName name) { return name == TResultName::Result; }
    static bool IsResult(std::u16string_view name);

    THeapPtr m_parent;
    // Held for each look-up or change, one heap at a time, or a heap and
    // then its parents.
    mutable TShortLock m_lock;
};

} // namespace kestrun
