#include "EventThread.h"

namespace qelsim {

EventThread::~EventThread()
{
    Stop();
}

void EventThread::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_running) return;
    m_stopping = false;
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
    m_threadId = m_thread.get_id();
}

bool EventThread::Stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return true;
        if (std::this_thread::get_id() == m_threadId) return false;
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    thread.join();
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_threadId = {};
    return true;
}

bool EventThread::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_running && !m_stopping;
}

bool EventThread::OnThread() const
{
    std::lock_guard lock(m_mutex);
    return m_running && std::this_thread::get_id() == m_threadId;
}

bool EventThread::RunAndWait(std::function<void()> task)
{
    if (OnThread()) {
        task();
        return true;
    }
    std::unique_lock lock(m_mutex);
    if (!m_running || m_stopping) return false;
    uint64_t ticket = ++m_posted;
    m_tasks.emplace_back(ticket, std::move(task));
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_done >= ticket; });
    return true;
}

void EventThread::WaitIdle()
{
    if (OnThread()) return;
    std::lock_guard wait(m_taskMutex);
}

void EventThread::Loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty()) return;
        auto [ticket, task] = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        {
            std::lock_guard running(m_taskMutex);
            try {
                task();
            } catch (...) {
                // A failing callback must not end the thread that serves all.
            }
        }
        lock.lock();
        m_done = ticket;
        m_changed.notify_all();
    }
}

} // namespace qelsim
