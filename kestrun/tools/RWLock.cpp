/*
 * A readers-writer lock built from a fixed number of slots: a read takes one slot and a write
 * takes them all, so a writer excludes the other threads. Slots are owned and counted per thread,
 * which lets a thread take the lock again while it holds it. One mutex guards the slots, and one
 * condition variable wakes waiters when a slot becomes free. With write precedence on, a waiting
 * writer also holds a gate that new reads queue behind. A thread-local list of used locks lets a
 * thread's end free what it still held and mark it abandoned.
 */
#include "tools/RWLock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrun {

namespace {

// Owned while count is above 0. The abandoned mark belongs to a free slot: it stays until the next
// Take, which clears and reports it.
struct Slot {
    std::thread::id owner;
    std::uint32_t count = 0;
    bool abandoned = false;

    bool FreeFor(std::thread::id me) const { return count == 0 || owner == me; }
};

} // namespace

struct TRWLock::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    // The gate held by a writer while it waits for the slots; readers wait for it to be free but
    // do not take it.
    Slot precedence;
    // Per thread, the slots its open reads took, latest last.
    std::map<std::thread::id, std::vector<std::size_t>> reads;
    // Atomic because the property is read and set without the mutex.
    std::atomic<bool> writePrecedence{false};

    // Takes a slot that is free for `me`; true when it had been abandoned.
    bool Take(Slot& slot, std::thread::id me);
    void Release(Slot& slot, std::thread::id me);
    // Every slot `me` holds becomes free and abandoned: `me` is ending.
    void Abandon(std::thread::id me);
    template <class Pred>
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::uint32_t timeOut, Pred pred);
};

namespace {

// Remembers the locks a thread has held, so that its slots can be marked
// abandoned when the thread ends while still holding them.
// Set when the thread's list is gone: a thread that still takes locks while
// it ends (the main thread in the process's exit handlers) notes nothing.
thread_local bool t_holdsGone = false;

class TThreadHolds {
public:
    ~TThreadHolds()
    {
        // Set before anything else; a plain bool has no destructor, so it stays readable after the
        // list is gone.
        t_holdsGone = true;
        const std::thread::id me = std::this_thread::get_id();
        for (auto& weak : m_locks) {
            // A lock destroyed meanwhile is skipped; otherwise the reference keeps its state alive
            // during Abandon.
            if (auto state = weak.lock()) state->Abandon(me);
        }
    }
    void Note(const std::shared_ptr<TRWLock::State>& state)
    {
        for (auto& weak : m_locks) {
            if (weak.lock() == state) return;
        }
        // Dropping destroyed locks before adding a new one keeps a long-lived thread's list from
        // growing without end.
        std::erase_if(m_locks, [](const auto& weak) { return weak.expired(); });
        m_locks.push_back(state);
    }

private:
    std::vector<std::weak_ptr<TRWLock::State>> m_locks;
};

thread_local TThreadHolds t_holds;

void NoteHeld(const std::shared_ptr<TRWLock::State>& state)
{
    if (!t_holdsGone) t_holds.Note(state);
}

} // namespace

bool TRWLock::State::Take(Slot& slot, std::thread::id me)
{
    bool wasAbandoned = false;
    if (slot.count == 0) {
        slot.owner = me;
        wasAbandoned = slot.abandoned;
        slot.abandoned = false;
    }
    ++slot.count;
    return wasAbandoned;
}

void TRWLock::State::Release(Slot& slot, std::thread::id me)
{
    // A slot that is free or held by another thread is left alone.
    if (slot.count == 0 || slot.owner != me) return;
    if (--slot.count == 0) {
        slot.owner = {};
        // Only a count reaching 0 can help another thread. All waiters are woken because readers,
        // writers and the gate's queue share this condition variable but wait for different
        // things.
        changed.notify_all();
    }
}

void TRWLock::State::Abandon(std::thread::id me)
{
    std::lock_guard lock(mutex);
    bool any = false;
    auto abandon = [&](Slot& slot) {
        if (slot.count > 0 && slot.owner == me) {
            // Drops every nested hold at once, since no matching End call can follow.
            slot.count = 0;
            slot.owner = {};
            slot.abandoned = true;
            any = true;
        }
    };
    for (auto& slot : slots) abandon(slot);
    abandon(precedence);
    // Thread ids may be reused, so a later thread must not inherit this one's open reads.
    reads.erase(me);
    if (any) changed.notify_all();
}

template <class Pred>
bool TRWLock::State::WaitFor(std::unique_lock<std::mutex>& lock, std::uint32_t timeOut, Pred pred)
{
    // Handled apart so that the constant is not taken as a number of milliseconds. In the timed
    // wait the result is the predicate's last value, so a slot freed right at the limit still
    // counts.
    if (timeOut == kInfinite) {
        changed.wait(lock, pred);
        return true;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(timeOut), pred);
}

TRWLock::TRWLock(std::uint32_t count) : m_state(std::make_shared<State>())
{
    // 0 means 4 slots and anything above 64 is cut to 64. The number stays fixed afterwards, so
    // ConcurrentReads needs no mutex.
    if (count == 0) count = 4;
    if (count > 64) count = 64;
    m_state->slots.resize(count);
}

TRWLock::~TRWLock()
{
    // New reads now queue behind the destructor's write, which waits without limit until no other
    // thread holds a slot.
    m_state->writePrecedence = true;
    BeginWrite();
    // The state goes with the last reference; the thread registries hold
    // only weak ones.
}

std::uint32_t TRWLock::ConcurrentReads() const
{
    return static_cast<std::uint32_t>(m_state->slots.size());
}

bool TRWLock::WritePrecedence() const { return m_state->writePrecedence; }
void TRWLock::SetWritePrecedence(bool value) { m_state->writePrecedence = value; }

void TRWLock::BeginWrite() { BeginWrite(kInfinite); }

TWaitResult TRWLock::BeginWrite(std::uint32_t timeOut)
{
    State& s = *m_state;
    const std::thread::id me = std::this_thread::get_id();
    NoteHeld(m_state);
    std::unique_lock lock(s.mutex);
    // Remembers whether this call took the gate, because writePrecedence may change while the
    // waits below release the mutex.
    bool tookPrecedence = false;
    if (s.writePrecedence) {
        if (!s.WaitFor(lock, timeOut, [&] { return s.precedence.FreeFor(me); })) return TWaitResult::wrTimeout;
        s.Take(s.precedence, me);
        tookPrecedence = true;
    }
    const bool all = s.WaitFor(lock, timeOut, [&] {
        // Slots this thread already holds count as free, so its own reads do not block its write.
        return std::all_of(s.slots.begin(), s.slots.end(), [&](const Slot& slot) { return slot.FreeFor(me); });
    });
    bool abandoned = false;
    if (all) {
        // The mutex is held from the successful test to here, so all slots are taken as one step.
        // The |= still calls Take for each slot after one was found abandoned.
        for (auto& slot : s.slots) abandoned |= s.Take(slot, me);
    }
    // Opened after a timeout too, or queued readers would go on waiting. On success the slots are
    // already taken, so woken readers still find none free.
    if (tookPrecedence) s.Release(s.precedence, me);
    if (!all) return TWaitResult::wrTimeout;
    return abandoned ? TWaitResult::wrAbandoned : TWaitResult::wrSignaled;
}

void TRWLock::EndWrite()
{
    State& s = *m_state;
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard lock(s.mutex);
    // Takes one hold off each slot; after two nested writes the counts go from 2 to 1 and the lock
    // stays held.
    for (auto& slot : s.slots) s.Release(slot, me);
}

void TRWLock::BeginRead() { BeginRead(kInfinite); }

TWaitResult TRWLock::BeginRead(std::uint32_t timeOut)
{
    State& s = *m_state;
    const std::thread::id me = std::this_thread::get_id();
    NoteHeld(m_state);
    std::unique_lock lock(s.mutex);
    if (s.writePrecedence) {
        // Queue behind a writer that waits for the slots.
        if (!s.WaitFor(lock, timeOut, [&] { return s.precedence.FreeFor(me); })) return TWaitResult::wrTimeout;
    }
    std::size_t index = 0;
    // The predicate leaves index on the slot it found, and the mutex stays held until Take, so
    // that slot is still free.
    const bool got = s.WaitFor(lock, timeOut, [&] {
        for (index = 0; index < s.slots.size(); ++index) {
            if (s.slots[index].FreeFor(me)) return true;
        }
        return false;
    });
    if (!got) return TWaitResult::wrTimeout;
    const bool abandoned = s.Take(s.slots[index], me);
    // The slot must be noted because nested reads can use different ones: a thread holding slot 1
    // takes slot 0 next if that has become free, giving the list 1, 0.
    s.reads[me].push_back(index);
    return abandoned ? TWaitResult::wrAbandoned : TWaitResult::wrSignaled;
}

void TRWLock::EndRead()
{
    State& s = *m_state;
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard lock(s.mutex);
    auto it = s.reads.find(me);
    // Without an open read of this thread the call does nothing. A list is erased once it empties,
    // so back() below has an element.
    if (it == s.reads.end()) return;
    const std::size_t index = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) s.reads.erase(it);
    s.Release(s.slots[index], me);
}

} // namespace kestrun
