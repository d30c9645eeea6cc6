#pragma once
// The library's own thread on which device arrivals, removals and input
// reports reach the caller's callbacks, as they would from a real pad library.
// The thread runs while it has callbacks to deliver: it starts with the first
// task and ends when none is left, so that a host whose run sees no device
// event beyond the arrivals it asked for waits for no thread to start idling
// or to wake up and end (see README.md).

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

    // Takes tasks from now on.
    void Start();
    // Takes no more tasks, runs every task still queued and waits for the
    // thread to end. False when called on the thread itself, which cannot
    // wait for its own end.
    bool Stop();
    bool OnThread() const;

    // Runs the task on the thread and returns when it has run; on the thread
    // itself it runs at once. False (and the task is dropped) when no tasks
    // are taken.
    bool RunAndWait(std::function<void()> task);

    // Returns when no task is running, so that a callback replaced just now
    // is not in use any more. Returns at once on the thread itself.
    void WaitIdle();

private:
    // Runs the first task, then those queued meanwhile; ends when the queue
    // is empty.
    void Loop(uint64_t ticket, std::function<void()> task);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<uint64_t, std::function<void()>>> m_tasks;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    bool m_taking = false;
    // A thread runs Loop and will take what is queued.
    bool m_threadRunning = false;
    // The running thread, or the last one, which has ended or is ending.
    std::thread m_thread;
    // Held while a task runs.
    std::mutex m_taskMutex;
};

} // namespace qelsim
