/*
 * Hands out and replaces three shared objects under one mutex. A getter copies the pointer while
 * the guard is held, so a setter on another thread cannot free the object between the read and the
 * copy. A setter moves the new pointer in and the old one out.
 */
#include "pad_commands/PadSetFields.h"

#include "pad_commands/DataChecker.h"
#include "padcom/SspBuilder.h"

namespace kestrun {

TSmartPointer<TDataChecker> TPadSetFields::DataChecker() const
{
    std::lock_guard lock(m_guard);
    return m_dataChecker;
}

void TPadSetFields::SetDataChecker(TSmartPointer<TDataChecker> checker)
{
    // The old checker goes outside the guard: its last holder may free it.
    TSmartPointer<TDataChecker> old;
    // Declared after `old` on purpose: locals are destroyed in reverse order, so the mutex is
    // released first.
    std::lock_guard lock(m_guard);
    old = std::exchange(m_dataChecker, std::move(checker));
}

TLoggerPtr TPadSetFields::DumpLogger() const
{
    std::lock_guard lock(m_guard);
    return m_dumpLogger;
}

void TPadSetFields::SetDumpLogger(TLoggerPtr logger)
{
    TLoggerPtr old;
    std::lock_guard lock(m_guard);
    old = std::exchange(m_dumpLogger, std::move(logger));
}

std::shared_ptr<TSspBuilder> TPadSetFields::SspBuilder() const
{
    std::lock_guard lock(m_guard);
    return m_sspBuilder;
}

void TPadSetFields::SetSspBuilder(std::shared_ptr<TSspBuilder> builder)
{
    std::shared_ptr<TSspBuilder> old;
    std::lock_guard lock(m_guard);
    old = std::exchange(m_sspBuilder, std::move(builder));
}

} // namespace kestrun
