#include "EventThread.h"

namespace qelsim {

namespace {

// The event thread that runs on this thread, if any: a task may post again
// before the thread that runs it is known to anybody else.
thread_local const EventThread* t_running = nullptr;

} // namespace

EventThread::~EventThread()
{
    Stop();
}

void EventThread::Start()
{
    std::lock_guard lock(m_mutex);
    m_taking = true;
}

bool EventThread::Stop()
{
    if (OnThread()) return false;
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_taking = false;
        thread = std::move(m_thread);
    }
    // The running thread drains the queue first.
    if (thread.joinable()) thread.join();
    return true;
}

bool EventThread::OnThread() const
{
    return t_running == this;
}

bool EventThread::RunAndWait(std::function<void()> task)
{
    if (OnThread()) {
        task();
        return true;
    }
    std::unique_lock lock(m_mutex);
    if (!m_taking) return false;
    const uint64_t ticket = ++m_posted;
    if (m_threadRunning) {
        m_tasks.emplace_back(ticket, std::move(task));
    } else {
        // The last thread has left its loop; what remains of it touches
        // nothing here.
        if (m_thread.joinable()) m_thread.join();
        m_thread = std::thread([this, ticket, first = std::move(task)]() mutable { Loop(ticket, std::move(first)); });
        m_threadRunning = true;
    }
    m_changed.wait(lock, [&] { return m_done >= ticket; });
    return true;
}

void EventThread::WaitIdle()
{
    if (OnThread()) return;
    std::lock_guard wait(m_taskMutex);
}

void EventThread::Loop(uint64_t ticket, std::function<void()> task)
{
    t_running = this;
    for (;;) {
        {
            std::lock_guard running(m_taskMutex);
            try {
                task();
            } catch (...) {
                // A failing callback must not keep those queued after it
                // from running.
            }
            // What the task holds goes before its caller returns.
            task = nullptr;
        }
        std::lock_guard lock(m_mutex);
        m_done = ticket;
        m_changed.notify_all();
        if (m_tasks.empty()) {
            m_threadRunning = false;
            t_running = nullptr;
            return;
        }
        ticket = m_tasks.front().first;
        task = std::move(m_tasks.front().second);
        m_tasks.pop_front();
    }
}

} // namespace qelsim
