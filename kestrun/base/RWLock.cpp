#include "base/RWLock.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrun {

namespace {

// The mutex that guards a lock's state. Taking and freeing it costs one
// atomic operation each while no other thread wants it; a thread that finds
// it taken marks it contended and sleeps until the holder frees it.
// States: 0 free, 1 taken, 2 taken and perhaps wanted by a sleeping thread.
class TStateMutex {
public:
    void lock()
    {
        int seen = 0;
        if (m_state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
        if (seen != 2) seen = m_state.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            m_state.wait(2, std::memory_order_relaxed);
            seen = m_state.exchange(2, std::memory_order_acquire);
        }
    }
    void unlock()
    {
        if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
    }

private:
    std::atomic<int> m_state{0};
};

struct TSlot {
    std::thread::id owner;
    std::uint32_t count = 0;
    bool abandoned = false;

    bool FreeFor(std::thread::id me) const { return count == 0 || owner == me; }
};

struct THeldLock;

// A lock that nobody else holds or waits for is taken and freed without its
// state mutex: one word holds a single thread's plain read or write, tagged
// with that thread's id, and a "slow" bit set while the slots, the write side
// or the precedence gate are in use, while threads wait or while a slot is
// left abandoned. Such a hold stands for slot 0 (a read) or the write side (a
// write); it is moved into the slots by its own thread when that thread needs
// more of the lock, and otherwise ends as it began.
constexpr std::uint64_t kFastRead = 1;
constexpr std::uint64_t kFastWrite = 2;
constexpr std::uint64_t kSlow = 4;
constexpr std::uint64_t kFastKinds = kFastRead | kFastWrite;

// A thread's tag in the fast word: its id, whose low bits are free (it is
// the address of the thread's aligned control block); 0 for an id that does
// not leave them free, which keeps that thread on the slow path.
static_assert(sizeof(std::thread::id) == sizeof(std::uint64_t));
inline std::uint64_t TagOf(std::thread::id id)
{
    const auto value = std::bit_cast<std::uint64_t>(id);
    return (value & (kFastKinds | kSlow)) ? 0 : value;
}

} // namespace

// The write side holds every slot at once. It is kept as one hold of its own
// beside the read slots, so that taking and ending a write costs the same for
// 4 slots as for 64: a slot counts as taken by the writer while `writer` is
// held, and a read slot is free for a thread only when the writer is absent
// or that thread itself.
struct TRWLock::State {
    std::atomic<std::uint64_t> word{0}; // fast hold (tag | kFast...) and kSlow
    // The tag of `cachedThread`: a thread whose list has an entry for this
    // lock, so that it may take fast holds, which its list gives up as
    // abandoned if it ends holding one. Written under the mutex.
    std::atomic<std::uint64_t> fastThread{0};
    TStateMutex mutex;
    std::condition_variable_any changed;
    std::vector<TSlot> slots;      // the read slots
    TSlot writer;                  // the write side
    TSlot precedence;              // the write-precedence gate
    std::size_t readSlotsHeld = 0; // slots with count > 0
    std::size_t abandonedSlots = 0;
    std::size_t waiting = 0; // threads waiting on `changed`
    bool writePrecedence = false;
    // The entry of the thread that took the lock last in that thread's list
    // of held locks, so that a thread taking the lock again and again finds
    // its entry without searching its list. Cleared when the entry goes to
    // another lock or the thread's list goes.
    std::thread::id cachedThread;
    THeldLock* cachedHeld = nullptr;

    THeldLock* CachedHold(std::thread::id me) const { return cachedThread == me ? cachedHeld : nullptr; }
    void Cache(std::thread::id me, THeldLock* held)
    {
        if (!held) return;
        cachedThread = me;
        cachedHeld = held;
        fastThread.store(TagOf(me), std::memory_order_relaxed);
    }
    // Drops the cached entry when it is `held`.
    void Forget(const THeldLock* held)
    {
        std::lock_guard lock(mutex);
        if (cachedHeld == held) {
            cachedHeld = nullptr;
            cachedThread = {};
            fastThread.store(0, std::memory_order_relaxed);
        }
    }

    // The hold in the fast word (tag | kFastRead or kFastWrite), or 0.
    std::uint64_t FastHold() const { return word.load(std::memory_order_relaxed) & ~kSlow; }
    // Under the mutex: keeps fast holds from being taken or freed without it.
    void EnterSlow() { word.fetch_or(kSlow, std::memory_order_acq_rel); }
    // Under the mutex: lets fast holds be taken again once nothing is held
    // or awaited here and no slot waits to be reported abandoned.
    void LeaveSlow()
    {
        if (readSlotsHeld == 0 && writer.count == 0 && precedence.count == 0 && waiting == 0 && abandonedSlots == 0)
            word.fetch_and(~kSlow, std::memory_order_release);
    }
    // Under the mutex in the slow state: this thread's fast hold, if any,
    // becomes slot 0 or the write side, recorded in `held`.
    void Inflate(std::uint64_t tag, std::thread::id me, THeldLock* held);
    // Under the mutex in the slow state: frees this thread's fast hold of
    // kind `kind`; false when it has none.
    bool ReleaseOwnFast(std::uint64_t tag, std::uint64_t kind);
    // True when the thread tagged `tag` holds the fast word.
    bool FastHeldBy(std::uint64_t tag) const { return tag != 0 && (FastHold() & ~kFastKinds) == tag; }

    bool WriterFreeFor(std::thread::id me) const { return writer.FreeFor(me); }
    bool AllFreeFor(std::thread::id me) const;
    // The lowest slot free for `me`, or slots.size().
    std::size_t FreeSlotFor(std::thread::id me) const;
    // Takes a slot that is free for `me`; true when it had been abandoned.
    bool TakeSlot(std::size_t index, std::thread::id me);
    void ReleaseSlot(std::size_t index, std::thread::id me);
    // True when the write side had been abandoned (any slot was).
    bool TakeWriter(std::thread::id me);
    void ReleaseWriter(std::thread::id me);
    // Every hold of `me`, its fast hold included, becomes free and
    // abandoned: `me` is ending.
    void Abandon(std::thread::id me);
    void Wake()
    {
        if (waiting > 0) changed.notify_all();
    }
    template <class Pred>
    bool WaitFor(std::unique_lock<TStateMutex>& lock, std::uint32_t timeOut, Pred pred);
};

namespace {

// Keeps a lock in its slow state while the scope runs; declared after the
// lock on the state mutex, so that it ends first.
class TSlowSection {
public:
    explicit TSlowSection(TRWLock::State& s) : m_s(s) { m_s.EnterSlow(); }
    ~TSlowSection() { m_s.LeaveSlow(); }
    TSlowSection(const TSlowSection&) = delete;
    TSlowSection& operator=(const TSlowSection&) = delete;

private:
    TRWLock::State& m_s;
};

} // namespace

namespace {

// What one thread holds of the locks it uses: how many holds it has open on
// a lock and, latest last, the slots its open reads took. A thread that ends
// while it still holds a lock leaves its slots abandoned for the next taker.
//
// A thread holds one or two locks at a time in the common case, so the list
// stays short and is searched by address. An entry outlives the holds it
// records and is reused by the next lock the thread takes; its weak
// reference keeps the lock's state storage allocated (the state is made with
// make_shared), so no other lock can appear at a recorded address.
struct THeldLock {
    TRWLock::State* state = nullptr;
    std::weak_ptr<TRWLock::State> weak;
    std::uint32_t holds = 0;
    std::vector<std::uint32_t> reads;
};

// Set when the thread's list is gone: a thread that still takes locks while
// it ends (the main thread in the process's exit handlers) notes nothing.
thread_local bool t_holdsGone = false;

class TThreadHolds {
public:
    ~TThreadHolds()
    {
        t_holdsGone = true;
        const std::thread::id me = std::this_thread::get_id();
        for (auto& held : m_locks) {
            auto state = held->weak.lock();
            if (!state) continue;
            // From here on this thread takes the lock the slow way.
            state->Forget(held.get());
            if (held->holds > 0 || state->FastHeldBy(TagOf(me))) state->Abandon(me);
        }
    }

    // The entry of a lock the thread holds or held, or nullptr.
    THeldLock* Find(const TRWLock::State* state)
    {
        for (auto& held : m_locks)
            if (held->state == state) return held.get();
        return nullptr;
    }

    // The entry of a lock the thread is about to hold.
    THeldLock& Note(const std::shared_ptr<TRWLock::State>& state)
    {
        if (THeldLock* held = Find(state.get())) return *held;
        // An entry of a lock that is gone serves first; the entry of a live
        // lock only once the list is long, as that lock loses its cached
        // entry and searches again next time.
        // A lock this thread holds keeps its entry, fast holds included:
        // the entry is what reports them abandoned if the thread ends.
        THeldLock* reused = nullptr;
        const std::uint64_t tag = TagOf(std::this_thread::get_id());
        for (auto& held : m_locks) {
            if (held->holds != 0) continue;
            if (held->weak.expired()) {
                reused = held.get();
                break;
            }
            if (!reused && m_locks.size() >= kShortList) {
                const auto live = held->weak.lock();
                if (!live || !live->FastHeldBy(tag)) reused = held.get();
            }
        }
        if (reused) {
            // The lock this entry served must no longer find it.
            if (auto previous = reused->weak.lock()) previous->Forget(reused);
            reused->state = state.get();
            reused->weak = state;
            reused->reads.clear();
            return *reused;
        }
        m_locks.push_back(std::make_unique<THeldLock>(THeldLock{state.get(), state, 0, {}}));
        return *m_locks.back();
    }

private:
    static constexpr std::size_t kShortList = 16;
    // Entries keep their address while the list grows: locks cache them.
    std::vector<std::unique_ptr<THeldLock>> m_locks;
};

thread_local TThreadHolds t_holds;

THeldLock* NoteHold(const std::shared_ptr<TRWLock::State>& state)
{
    return t_holdsGone ? nullptr : &t_holds.Note(state);
}

THeldLock* FindHold(const TRWLock::State* state)
{
    return t_holdsGone ? nullptr : t_holds.Find(state);
}

} // namespace

// A fast hold here is another thread's: the owner moves its own into the
// slots before it looks for free ones.
bool TRWLock::State::AllFreeFor(std::thread::id me) const
{
    if (!writer.FreeFor(me) || FastHold() != 0) return false;
    if (readSlotsHeld == 0) return true;
    for (const TSlot& slot : slots)
        if (!slot.FreeFor(me)) return false;
    return true;
}

std::size_t TRWLock::State::FreeSlotFor(std::thread::id me) const
{
    if (!writer.FreeFor(me)) return slots.size();
    const std::uint64_t fast = FastHold();
    if (fast & kFastWrite) return slots.size();
    // Another thread's fast read holds slot 0.
    std::size_t index = (fast & kFastRead) ? 1 : 0;
    while (index < slots.size() && !slots[index].FreeFor(me))
        ++index;
    return index;
}

bool TRWLock::State::TakeSlot(std::size_t index, std::thread::id me)
{
    TSlot& slot = slots[index];
    bool wasAbandoned = false;
    if (slot.count == 0) {
        slot.owner = me;
        ++readSlotsHeld;
        if (slot.abandoned) {
            wasAbandoned = true;
            slot.abandoned = false;
            --abandonedSlots;
        }
    }
    ++slot.count;
    return wasAbandoned;
}

void TRWLock::State::ReleaseSlot(std::size_t index, std::thread::id me)
{
    TSlot& slot = slots[index];
    if (slot.count == 0 || slot.owner != me) return;
    if (--slot.count == 0) {
        slot.owner = {};
        --readSlotsHeld;
        Wake();
    }
}

bool TRWLock::State::TakeWriter(std::thread::id me)
{
    bool wasAbandoned = false;
    if (writer.count == 0) {
        writer.owner = me;
        if (abandonedSlots > 0) {
            // The write side takes every slot, abandoned ones included.
            wasAbandoned = true;
            for (TSlot& slot : slots)
                slot.abandoned = false;
            abandonedSlots = 0;
        }
    }
    ++writer.count;
    return wasAbandoned;
}

void TRWLock::State::ReleaseWriter(std::thread::id me)
{
    if (writer.count == 0 || writer.owner != me) return;
    if (--writer.count == 0) {
        writer.owner = {};
        Wake(); // once for all slots
    }
}

void TRWLock::State::Inflate(std::uint64_t tag, std::thread::id me, THeldLock* held)
{
    if (!FastHeldBy(tag)) return;
    const std::uint64_t fast = FastHold();
    // The fast hold was taken with every slot free and none abandoned, and
    // no other thread takes slot 0 or the write side while it lasts.
    if (fast & kFastRead) {
        TakeSlot(0, me);
        if (held) held->reads.push_back(0);
    } else {
        TakeWriter(me);
    }
    if (held) ++held->holds;
    word.fetch_and(kSlow, std::memory_order_acq_rel);
}

bool TRWLock::State::ReleaseOwnFast(std::uint64_t tag, std::uint64_t kind)
{
    if (tag == 0 || FastHold() != (tag | kind)) return false;
    word.fetch_and(kSlow, std::memory_order_acq_rel);
    Wake();
    return true;
}

void TRWLock::State::Abandon(std::thread::id me)
{
    std::lock_guard lock(mutex);
    TSlowSection section(*this);
    bool any = false;
    const auto abandon = [&](TSlot& slot) {
        if (slot.count > 0 && slot.owner == me) {
            slot.count = 0;
            slot.owner = {};
            if (!slot.abandoned) {
                slot.abandoned = true;
                ++abandonedSlots;
            }
            --readSlotsHeld;
            any = true;
        }
    };
    for (auto& slot : slots)
        abandon(slot);
    if (const std::uint64_t tag = TagOf(me); FastHeldBy(tag)) {
        // A fast read held slot 0, a fast write every slot.
        const std::size_t held = (FastHold() & kFastRead) ? 1 : slots.size();
        for (std::size_t index = 0; index < held; ++index) {
            if (!slots[index].abandoned) {
                slots[index].abandoned = true;
                ++abandonedSlots;
            }
        }
        word.fetch_and(kSlow, std::memory_order_acq_rel);
        any = true;
    }
    if (writer.count > 0 && writer.owner == me) {
        // Every slot was the writer's.
        writer.count = 0;
        writer.owner = {};
        for (TSlot& slot : slots) {
            if (!slot.abandoned) {
                slot.abandoned = true;
                ++abandonedSlots;
            }
        }
        any = true;
    }
    if (precedence.count > 0 && precedence.owner == me) {
        precedence.count = 0;
        precedence.owner = {};
        any = true;
    }
    if (any) changed.notify_all();
}

template <class Pred>
bool TRWLock::State::WaitFor(std::unique_lock<TStateMutex>& lock, std::uint32_t timeOut, Pred pred)
{
    if (pred()) return true;
    ++waiting;
    bool got = true;
    if (timeOut == kInfinite) changed.wait(lock, pred);
    else got = changed.wait_for(lock, std::chrono::milliseconds(timeOut), pred);
    --waiting;
    return got;
}

namespace {

// Takes the fast word for `kind` when nobody holds or awaits the lock, this
// thread holds none of it and its list has an entry for it.
inline bool TakeFast(TRWLock::State& s, std::uint64_t kind)
{
    const std::uint64_t tag = TagOf(std::this_thread::get_id());
    if (tag == 0 || s.fastThread.load(std::memory_order_relaxed) != tag) return false;
    std::uint64_t expected = 0;
    return s.word.compare_exchange_strong(expected, tag | kind, std::memory_order_acquire, std::memory_order_relaxed);
}

// Frees this thread's fast hold of `kind` while the lock is not slow.
inline bool ReleaseFast(TRWLock::State& s, std::uint64_t kind)
{
    const std::uint64_t tag = TagOf(std::this_thread::get_id());
    std::uint64_t expected = tag | kind;
    return tag != 0 &&
           s.word.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

// This thread's entry for the lock, noted (with the state mutex let go
// meanwhile) and cached when it has none yet.
THeldLock* EntryFor(const std::shared_ptr<TRWLock::State>& state, std::thread::id me,
                    std::unique_lock<TStateMutex>& lock)
{
    THeldLock* held = state->CachedHold(me);
    if (!held) {
        lock.unlock();
        held = NoteHold(state);
        lock.lock();
        state->Cache(me, held);
    }
    return held;
}

[[gnu::noinline]] TWaitResult SlowBeginWrite(const std::shared_ptr<TRWLock::State>& state, std::uint32_t timeOut)
{
    TRWLock::State& s = *state;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(s.mutex);
    THeldLock* const held = EntryFor(state, me, lock);
    TSlowSection section(s);
    s.Inflate(TagOf(me), me, held);
    bool tookPrecedence = false;
    if (s.writePrecedence) {
        if (!s.WaitFor(lock, timeOut, [&] { return s.precedence.FreeFor(me); })) return TWaitResult::wrTimeout;
        ++s.precedence.count;
        s.precedence.owner = me;
        tookPrecedence = true;
    }
    const bool all = s.WaitFor(lock, timeOut, [&] { return s.AllFreeFor(me); });
    bool abandoned = false;
    if (all) {
        abandoned = s.TakeWriter(me);
        if (held) ++held->holds;
    }
    if (tookPrecedence && --s.precedence.count == 0) {
        s.precedence.owner = {};
        s.Wake();
    }
    if (!all) return TWaitResult::wrTimeout;
    return abandoned ? TWaitResult::wrAbandoned : TWaitResult::wrSignaled;
}

[[gnu::noinline]] TWaitResult SlowBeginRead(const std::shared_ptr<TRWLock::State>& state, std::uint32_t timeOut)
{
    TRWLock::State& s = *state;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(s.mutex);
    THeldLock* const held = EntryFor(state, me, lock);
    TSlowSection section(s);
    s.Inflate(TagOf(me), me, held);
    if (s.writePrecedence) {
        // Queue behind a writer that waits for the slots.
        if (!s.WaitFor(lock, timeOut, [&] { return s.precedence.FreeFor(me); })) return TWaitResult::wrTimeout;
    }
    std::size_t index = 0;
    const bool got = s.WaitFor(lock, timeOut, [&] {
        index = s.FreeSlotFor(me);
        return index < s.slots.size();
    });
    if (!got) return TWaitResult::wrTimeout;
    const bool abandoned = s.TakeSlot(index, me);
    if (held) {
        ++held->holds;
        held->reads.push_back(static_cast<std::uint32_t>(index));
    }
    return abandoned ? TWaitResult::wrAbandoned : TWaitResult::wrSignaled;
}

[[gnu::noinline]] void SlowEndWrite(TRWLock::State& s)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(s.mutex);
    THeldLock* held = nullptr;
    {
        TSlowSection section(s);
        if (s.ReleaseOwnFast(TagOf(me), kFastWrite)) return;
        if (s.writer.count == 0 || s.writer.owner != me) return;
        s.ReleaseWriter(me);
        held = s.CachedHold(me);
    }
    if (!held) {
        lock.unlock();
        held = FindHold(&s);
    }
    if (held && held->holds > 0) --held->holds;
}

[[gnu::noinline]] void SlowEndRead(TRWLock::State& s)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        // A cached entry means this thread's list is still there.
        std::lock_guard lock(s.mutex);
        TSlowSection section(s);
        if (s.ReleaseOwnFast(TagOf(me), kFastRead)) return;
        if (THeldLock* held = s.CachedHold(me)) {
            if (held->reads.empty()) return;
            const std::size_t index = held->reads.back();
            held->reads.pop_back();
            if (held->holds > 0) --held->holds;
            s.ReleaseSlot(index, me);
            return;
        }
    }
    if (t_holdsGone) {
        // The thread is ending and its list is gone: release a slot it owns.
        std::lock_guard lock(s.mutex);
        TSlowSection section(s);
        for (std::size_t index = 0; index < s.slots.size(); ++index) {
            if (s.slots[index].count > 0 && s.slots[index].owner == me) {
                s.ReleaseSlot(index, me);
                return;
            }
        }
        return;
    }
    THeldLock* held = t_holds.Find(&s);
    if (!held || held->reads.empty()) return;
    const std::size_t index = held->reads.back();
    held->reads.pop_back();
    if (held->holds > 0) --held->holds;
    std::lock_guard lock(s.mutex);
    TSlowSection section(s);
    s.ReleaseSlot(index, me);
}

} // namespace

TRWLock::TRWLock(std::uint32_t count) : m_state(std::make_shared<State>())
{
    if (count == 0) count = 4;
    if (count > 64) count = 64;
    m_state->slots.resize(count);
}

TRWLock::~TRWLock()
{
    m_state->writePrecedence = true;
    BeginWrite();
    // The state goes with the last reference; the threads' lists hold only
    // weak ones. This thread's hold ends here, so its entry can serve the
    // next lock.
    if (THeldLock* held = FindHold(m_state.get())) {
        held->holds = 0;
        held->reads.clear();
    }
}

std::uint32_t TRWLock::ConcurrentReads() const
{
    return static_cast<std::uint32_t>(m_state->slots.size());
}

void TRWLock::SetWritePrecedence(bool value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->writePrecedence = value;
}

void TRWLock::BeginWrite()
{
    if (!TakeFast(*m_state, kFastWrite)) SlowBeginWrite(m_state, kInfinite);
}

TWaitResult TRWLock::BeginWrite(std::uint32_t timeOut)
{
    if (TakeFast(*m_state, kFastWrite)) return TWaitResult::wrSignaled;
    return SlowBeginWrite(m_state, timeOut);
}

void TRWLock::EndWrite()
{
    if (!ReleaseFast(*m_state, kFastWrite)) SlowEndWrite(*m_state);
}

void TRWLock::BeginRead()
{
    if (!TakeFast(*m_state, kFastRead)) SlowBeginRead(m_state, kInfinite);
}

TWaitResult TRWLock::BeginRead(std::uint32_t timeOut)
{
    if (TakeFast(*m_state, kFastRead)) return TWaitResult::wrSignaled;
    return SlowBeginRead(m_state, timeOut);
}

void TRWLock::EndRead()
{
    if (!ReleaseFast(*m_state, kFastRead)) SlowEndRead(*m_state);
}

} // namespace kestrun
