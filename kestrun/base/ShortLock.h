#pragma once
// TShortLock: a lock for holds that last a look-up or a store in a table (a
// heap's variables). One thread holds it at a time, as often as it likes
// (re-entrant, so a thread that holds it may read and write again, as a
// logging callback within a hold does). Taking and freeing it costs one
// atomic operation in all: the holder frees it with a plain store, and so
// wakes nobody. A thread that finds it taken tries again, first at once,
// then in naps of up to a millisecond, so holds must stay short.

#include <atomic>

namespace kestrun {

class TShortLock {
public:
    void Lock()
    {
        const void* const self = Self();
        // Only the holder writes its own token here: a thread that reads its
        // own token holds the lock.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        const void* none = nullptr;
        if (!m_owner.compare_exchange_strong(none, self, std::memory_order_acquire, std::memory_order_relaxed))
            Wait(self);
        m_depth = 1;
    }
    // Frees one hold of the holder.
    void UnLock()
    {
        if (--m_depth == 0) m_owner.store(nullptr, std::memory_order_release);
    }
    bool HeldByCurrentThread() const { return m_owner.load(std::memory_order_relaxed) == Self(); }

private:
    // The calling thread's token: distinct among the threads alive.
    static const void* Self() { return __builtin_thread_pointer(); }
    // Takes the lock once its holder has freed it.
    void Wait(const void* self);

    std::atomic<const void*> m_owner{nullptr};
    int m_depth = 0; // touched by the holder alone
};

class TShortGuard {
public:
    explicit TShortGuard(TShortLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~TShortGuard() { m_lock.UnLock(); }
    TShortGuard(const TShortGuard&) = delete;
    TShortGuard& operator=(const TShortGuard&) = delete;

private:
    TShortLock& m_lock;
};

} // namespace kestrun
