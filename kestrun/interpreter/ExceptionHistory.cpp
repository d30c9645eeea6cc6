/*
 * Stores a copy of each reported exception in a registry and queues its handle, so the front of
 * the queue is the next to evict. HandleException does both under the lock, and the getters look a
 * handle up in the registry. A process-wide counter links successive histories: the constructor
 * starts its id generator there, and each addition and the destructor move the counter forward.
 */
#include "interpreter/ExceptionHistory.h"

#include "base/Text.h"

#include <atomic>

namespace kestrun {

namespace {
// The id where the next history of this process may start. Without it, a
// restart of the library within the same process would seed its generator
// from the time of day again and could hand out handles the host still holds.
std::atomic<std::uint64_t> g_nextFreeUid{0};

// Moves the counter up but never down. A failed exchange reloads seen, so the loop ends once this
// value is stored or another thread has stored one at least as high.
void RaiseNextFreeUid(std::uint64_t value)
{
    std::uint64_t seen = g_nextFreeUid.load();
    while (seen < value && !g_nextFreeUid.compare_exchange_weak(seen, value)) {}
}
} // namespace

TExceptionHistory::TExceptionHistory(TLoggerPtr logger)
    : m_logger(logger ? std::move(logger) : MakeSmart<TSilentLogger>()), m_exceptionRegistry(kHistorySize)
{
    m_exceptionRegistry.UidGenerator().SkipTo(g_nextFreeUid.load());
}

TExceptionHistory::~TExceptionHistory()
{
    RaiseNextFreeUid(m_exceptionRegistry.UidGenerator().Peek());
}

std::uint32_t TExceptionHistory::HandleException(const EQelException& exception)
{
    std::uint32_t handle = 0;
    {
        std::lock_guard lock(m_historyLock);
        // Evicting before adding keeps the registry within the 16 entries it was created for: with
        // 16 kept, 16 + 1 > 16 and the front handle goes.
        if (m_exceptionRegistry.Size() + 1 > kHistorySize && !m_exceptionFifo.empty()) {
            m_exceptionRegistry.RemData(m_exceptionFifo.front());
            m_exceptionFifo.pop_front();
        }
        handle = m_exceptionRegistry.AddData(MakeSmart<EQelException>(exception));
        m_exceptionFifo.push_back(handle);
        // Done at each addition and not just on destruction, so a history created while this one
        // lives starts past the handles issued so far.
        RaiseNextFreeUid(m_exceptionRegistry.UidGenerator().Peek());
    }
    // Logged after the lock is released, so a slow logger does not hold up other threads that add
    // exceptions.
    m_logger->PrintLn(u"Exception caught: " + exception.ExceptionType() + u": " + exception.ExceptionName() + u"[" +
                      UIntToStr(exception.ExceptionCode()) + u"]: " + exception.ExceptionMessage());
    return handle;
}

std::u16string TExceptionHistory::GetExceptionType(std::uint32_t handle)
{
    // The lookup raises on an unknown handle before anything is logged; the other getters work the
    // same way.
    std::u16string text = m_exceptionRegistry.GetHandledData(handle)->ExceptionType();
    m_logger->PrintLn(u"GetExceptionType exceptionHandle: " + UIntToStr(handle) + u" = " + text);
    return text;
}

std::uint32_t TExceptionHistory::GetExceptionCode(std::uint32_t handle)
{
    const std::uint32_t code = m_exceptionRegistry.GetHandledData(handle)->ExceptionCode();
    m_logger->PrintLn(u"GetExceptionCode exceptionHandle: " + UIntToStr(handle) + u" = " + UIntToStr(code));
    return code;
}

std::u16string TExceptionHistory::GetExceptionName(std::uint32_t handle)
{
    std::u16string text = m_exceptionRegistry.GetHandledData(handle)->ExceptionName();
    m_logger->PrintLn(u"GetExceptionName exceptionHandle: " + UIntToStr(handle) + u" = " + text);
    return text;
}

std::u16string TExceptionHistory::GetExceptionMessage(std::uint32_t handle)
{
    std::u16string text = m_exceptionRegistry.GetHandledData(handle)->ExceptionMessage();
    m_logger->PrintLn(u"GetExceptionMessage exceptionHandle: " + UIntToStr(handle) + u" = " + text);
    return text;
}

} // namespace kestrun
