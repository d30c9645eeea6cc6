/*
 * Hands log text to a procedure, one thread at a time, or fans it out to several loggers. For the
 * callback logger, Print and PrintLn both end in Deliver: the first thread to arrive becomes the
 * deliverer and calls the procedure outside the lock, while other threads leave their text in
 * m_waiting for it. One mutex guards the procedure, the deliverer and the queue together. A
 * thread-local count tells InLoggingCallBack whether the current thread is inside such a call.
 */
#include "base/Logger.h"

namespace kestrun {

void TLogger::AddMargin(int)
{
    throw EMarginNotSupportedException(u"AddMargin is not supported");
}

void TLogger::LoggingCallback(const char16_t* text)
{
    Print(text ? std::u16string_view(text) : std::u16string_view());
}

namespace {

// A count, not a flag: when the procedure logs again on its own thread the depth goes 1, 2, 1, and
// the thread still counts as inside after the inner call.
thread_local int t_inLoggingCallBack = 0;

// Marks the thread as running a logging procedure while it lives.
struct TInLoggingCallBack {
    TInLoggingCallBack() { ++t_inLoggingCallBack; }
    ~TInLoggingCallBack() { --t_inLoggingCallBack; }
    TInLoggingCallBack(const TInLoggingCallBack&) = delete;
    TInLoggingCallBack& operator=(const TInLoggingCallBack&) = delete;
};

} // namespace

bool InLoggingCallBack() noexcept
{
    return t_inLoggingCallBack > 0;
}

TCallBackLogger::TCallBackLogger(TLoggingCallBackProcedure procedure)
    : m_loggingCallBackProcedure(std::move(procedure)), m_hasProcedure(static_cast<bool>(m_loggingCallBackProcedure))
{
}

void TCallBackLogger::SetLoggingCallBackProcedure(TLoggingCallBackProcedure procedure)
{
    const std::lock_guard lock(m_mutex);
    m_loggingCallBackProcedure = std::move(procedure);
    m_hasProcedure.store(static_cast<bool>(m_loggingCallBackProcedure), std::memory_order_relaxed);
}

void TCallBackLogger::Print(std::u16string_view text)
{
    Deliver(std::u16string(text));
}

void TCallBackLogger::DoPrintLn(std::u16string_view text, const TSourceLocation&)
{
    std::u16string line = u"\r\n";
    line += text;
    Deliver(std::move(line));
}

void TCallBackLogger::Deliver(std::u16string text)
{
    const std::thread::id self = std::this_thread::get_id();
    TLoggingCallBackProcedure procedure;
    bool nested = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_loggingCallBackProcedure) return;
        if (m_deliverer != std::thread::id() && m_deliverer != self) {
            m_waiting.push_back(std::move(text));
            return;
        }
        nested = m_deliverer == self;
        m_deliverer = self;
        // The copy stays valid through the call, even if the procedure is replaced meanwhile.
        procedure = m_loggingCallBackProcedure;
    }
    const TInLoggingCallBack inCallBack;
    if (nested) {
        // From within the procedure, on its own thread: at once.
        procedure(text);
        return;
    }
    // This thread is the one in the procedure until no text waits; it
    // stops being so in the same hold of the lock that finds none.
    bool delivering = true;
    // Gives up the role when the procedure throws; otherwise other threads would queue their texts
    // for ever. After a normal end it must do nothing, since another thread may be the deliverer
    // by then.
    struct TDone {
        TCallBackLogger& logger;
        bool& delivering;
        ~TDone()
        {
            if (!delivering) return;
            const std::lock_guard lock(logger.m_mutex);
            logger.m_deliverer = std::thread::id();
            logger.m_waiting.clear();
        }
    } done{*this, delivering};
    for (;;) {
        procedure(text);
        const std::lock_guard lock(m_mutex);
        // A procedure removed meanwhile also ends the loop, and the texts still waiting are
        // dropped.
        if (m_waiting.empty() || !m_loggingCallBackProcedure) {
            m_waiting.clear();
            m_deliverer = std::thread::id();
            delivering = false;
            return;
        }
        text = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Fetched anew for each text, so a newly set procedure gets the rest of the queue.
        procedure = m_loggingCallBackProcedure;
    }
}

void TMultiLogger::Print(std::u16string_view text)
{
    for (const auto& logger : m_Loggers) {
        if (!logger.IsNull()) logger->Print(text);
    }
}

bool TMultiLogger::Receives() const
{
    for (const auto& logger : m_Loggers) {
        if (!logger.IsNull() && logger->Receives()) return true;
    }
    return false;
}

void TMultiLogger::DoPrintLn(std::u16string_view text, const TSourceLocation& location)
{
    for (const auto& logger : m_Loggers) {
        if (!logger.IsNull()) logger->PrintLn(text, location);
    }
}

} // namespace kestrun
