#pragma once
// The library's own thread on which device arrivals, removals and input
// reports reach the caller's callbacks, as they would from a real pad library.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qelsim {

class EventThread {
public:
    EventThread() = default;
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;
    ~EventThread();

    void Start();
    // Runs every task still queued, then ends the thread. False when called
    // on the thread itself, which cannot wait for its own end.
    bool Stop();
    bool Running() const;
    bool OnThread() const;

    // Runs the task on the thread and returns when it has run; on the thread
    // itself it runs at once. False (and the task is dropped) when the thread
    // does not run.
    bool RunAndWait(std::function<void()> task);

    // Returns when no task is running, so that a callback replaced just now
    // is not in use any more. Returns at once on the thread itself.
    void WaitIdle();

private:
    void Loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<uint64_t, std::function<void()>>> m_tasks;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    bool m_stopping = false;
    bool m_running = false;
    std::thread m_thread;
    std::thread::id m_threadId;
    // Held while a task runs.
    std::mutex m_taskMutex;
};

} // namespace qelsim
