#pragma once
// The fields of the one pad command set. Handlers change them on a script's
// thread while the pad library's thread (data handlers) and the serial
// reader's thread read them, so every access takes the guard; a reader keeps
// what it got alive for as long as it holds it.

#include "base/Logger.h"
#include "base/SmartPointer.h"

#include <memory>
#include <mutex>

namespace kestrun {

class TDataChecker;
class TSspBuilder;

class TPadSetFields {
public:
    // The packet-loss counter of the data-checking commands; null when off.
    TSmartPointer<TDataChecker> DataChecker() const;
    void SetDataChecker(TSmartPointer<TDataChecker> checker);
    // The logger of the context that last installed a data-dump handler.
    TLoggerPtr DumpLogger() const;
    void SetDumpLogger(TLoggerPtr logger);
    // The frame builder of the serial state query while it runs.
    std::shared_ptr<TSspBuilder> SspBuilder() const;
    void SetSspBuilder(std::shared_ptr<TSspBuilder> builder);

private:
    mutable std::mutex m_guard;
    TSmartPointer<TDataChecker> m_dataChecker;
    TLoggerPtr m_dumpLogger;
    std::shared_ptr<TSspBuilder> m_sspBuilder;
};

} // namespace kestrun
