#pragma once
// TRWLock: a reader/writer lock made of slots. A slot behaves like a system
// mutex: owned by one thread, re-entrant for its owner, released only by its
// owner, and reported as abandoned to the next taker when its owner thread
// ends while holding it. A reader holds one slot, a writer all of them, so up
// to ConcurrentReads() readers share the lock and a writer excludes everyone.
// Holds are tied to threads: the thread that began a read or write ends it.

#include <cstdint>
#include <memory>

namespace kestrun {

// The outcome of a wait, numbered as the platform's wait result.
enum class TWaitResult : int { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// A time-out that never runs out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class TRWLock {
public:
    // 0 slots become 4; more than 64 become 64.
    explicit TRWLock(std::uint32_t count = 64);
    // Waits until every holder has left (with write precedence, so no new
    // reader slips in), then frees the slots.
    ~TRWLock();
    TRWLock(const TRWLock&) = delete;
    TRWLock& operator=(const TRWLock&) = delete;

    std::uint32_t ConcurrentReads() const;
    // With write precedence a waiting writer blocks new readers; without it
    // (the default) a steady stream of readers can keep a writer waiting.
    void SetWritePrecedence(bool value);

    // Takes all slots, waiting without limit.
    void BeginWrite();
    // Takes all slots, waiting up to `timeOut` ms for the precedence gate
    // and again up to `timeOut` ms for the slots. wrAbandoned means the slots
    // are held but one of them was left by a thread that ended.
    TWaitResult BeginWrite(std::uint32_t timeOut);
    // Releases the write side once (every slot, with one wake-up for the
    // waiting threads).
    void EndWrite();

    // Takes one slot (the lowest free one), waiting without limit.
    void BeginRead();
    // As above with a time-out on each wait; wrAbandoned: the slot is held.
    TWaitResult BeginRead(std::uint32_t timeOut);
    // Releases the slot that this thread's latest BeginRead took, and only
    // that one; without an open read of this thread nothing happens.
    void EndRead();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Scoped holds.
class TReadGuard {
public:
    explicit TReadGuard(TRWLock& lock) : m_lock(lock) { m_lock.BeginRead(); }
    ~TReadGuard() { m_lock.EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    TRWLock& m_lock;
};

class TWriteGuard {
public:
    explicit TWriteGuard(TRWLock& lock) : m_lock(lock) { m_lock.BeginWrite(); }
    ~TWriteGuard() { m_lock.EndWrite(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;

private:
    TRWLock& m_lock;
};

} // namespace kestrun
