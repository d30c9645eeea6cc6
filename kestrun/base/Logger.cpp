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

TCallBackLogger::TCallBackLogger(TLoggingCallBackProcedure procedure)
    : m_loggingCallBackProcedure(std::move(procedure)), m_hasProcedure(static_cast<bool>(m_loggingCallBackProcedure))
{
}

void TCallBackLogger::SetLoggingCallBackProcedure(TLoggingCallBackProcedure procedure)
{
    TWriteGuard guard(m_rwLock);
    m_loggingCallBackProcedure = std::move(procedure);
    m_hasProcedure.store(static_cast<bool>(m_loggingCallBackProcedure), std::memory_order_relaxed);
}

namespace {

thread_local int t_inLoggingCallBack = 0;

// Marks the thread as running a procedure while it lives.
struct TInLoggingCallBack {
    TInLoggingCallBack() { ++t_inLoggingCallBack; }
    ~TInLoggingCallBack() { --t_inLoggingCallBack; }
};

} // namespace

bool InLoggingCallBack() noexcept
{
    return t_inLoggingCallBack > 0;
}

void TCallBackLogger::Print(std::u16string_view text)
{
    TWriteGuard guard(m_rwLock);
    if (!m_loggingCallBackProcedure) return;
    const TInLoggingCallBack inCallBack;
    m_loggingCallBackProcedure(text);
}

void TCallBackLogger::DoPrintLn(std::u16string_view text, const TSourceLocation&)
{
    TWriteGuard guard(m_rwLock);
    if (!m_loggingCallBackProcedure) return;
    std::u16string line = u"\r\n";
    line += text;
    const TInLoggingCallBack inCallBack;
    m_loggingCallBackProcedure(line);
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
