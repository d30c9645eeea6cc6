#pragma once
// A first-in first-out queue that hands items from one thread to another.
// Pop waits until an item arrives, the time-out passes, or the queue is shut
// down; several consumers may wait at once. After DoShutDown every waiting
// Pop returns wrAbandoned, Push drops its item and Count reads 0. Holders
// that may wait in Pop while the queue is released keep it alive through a
// shared pointer; the destructor shuts the queue down first.

#include "base/RWLock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace kestrun {

template <class T>
class TQelThreadedQueue {
public:
    TQelThreadedQueue() = default;
    ~TQelThreadedQueue() { DoShutDown(); }
    TQelThreadedQueue(const TQelThreadedQueue&) = delete;
    TQelThreadedQueue& operator=(const TQelThreadedQueue&) = delete;

    void Push(T value)
    {
        std::lock_guard lock(m_lock);
        if (m_shutDown) return;
        m_data.push_back(std::move(value));
        m_notEmpty.notify_one();
    }

    // Waits without limit.
    TWaitResult Pop(T& value) { return Pop(kInfinite, value); }

    // Waits up to `timeout` ms (kInfinite: without limit; 0: not at all).
    // `value` is reset first and holds the item on wrSignaled.
    TWaitResult Pop(std::uint32_t timeout, T& value)
    {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (timeout != kInfinite) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        return PopUntil(deadline, value);
    }

    // Waits at most `timeout`, whatever its size.
    TWaitResult PopFor(std::chrono::milliseconds timeout, T& value)
    {
        return PopUntil(std::chrono::steady_clock::now() + timeout, value);
    }

    void Clear()
    {
        std::lock_guard lock(m_lock);
        if (!m_shutDown) m_data.clear();
    }

    int Count() const
    {
        std::lock_guard lock(m_lock);
        return m_shutDown ? 0 : static_cast<int>(m_data.size());
    }

    bool ShutDown() const
    {
        std::lock_guard lock(m_lock);
        return m_shutDown;
    }

    void DoShutDown()
    {
        std::lock_guard lock(m_lock);
        m_shutDown = true;
        m_notEmpty.notify_all();
    }

private:
    TWaitResult PopUntil(std::optional<std::chrono::steady_clock::time_point> deadline, T& value)
    {
        value = T{};
        std::unique_lock lock(m_lock);
        // One deadline for the whole call: a consumer that wakes to a list
        // emptied by another waits only for the time left.
        auto ready = [this] { return m_shutDown || !m_data.empty(); };
        if (deadline) {
            if (!m_notEmpty.wait_until(lock, *deadline, ready)) return TWaitResult::wrTimeout;
        } else {
            m_notEmpty.wait(lock, ready);
        }
        if (m_shutDown) return TWaitResult::wrAbandoned;
        value = std::move(m_data.front());
        m_data.pop_front();
        return TWaitResult::wrSignaled;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_notEmpty;
    std::deque<T> m_data;
    bool m_shutDown = false;
};

} // namespace kestrun
