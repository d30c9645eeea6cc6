#pragma once
// The exceptions that the library has reported to the host, kept under their
// handles so that the host can read their four values afterwards. At most 16
// are kept; the 17th evicts the oldest. The library object owns one history
// and drops it when it stops, so handles of an earlier start are not found.

#include "base/DataRegistry.h"
#include "base/Logger.h"
#include "base/QelException.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace kestrun {

class TExceptionHistory {
public:
    static constexpr std::uint32_t kHistorySize = 16;

    explicit TExceptionHistory(TLoggerPtr logger);
    ~TExceptionHistory();
    TExceptionHistory(const TExceptionHistory&) = delete;
    TExceptionHistory& operator=(const TExceptionHistory&) = delete;

    // Keeps a copy of `exception`, logs "Exception caught: type: name[code]:
    // message" and returns its handle. Safe from several threads at once.
    // Handles are never 0 or 1, and no handle is issued twice in one process,
    // even across histories (restarts of the library).
    std::uint32_t HandleException(const EQelException& exception);

    // The four values of a kept exception, each logged. An unknown handle
    // raises EArgumentException "handle "N" not found!!!".
    std::u16string GetExceptionType(std::uint32_t handle);
    std::uint32_t GetExceptionCode(std::uint32_t handle);
    std::u16string GetExceptionName(std::uint32_t handle);
    std::u16string GetExceptionMessage(std::uint32_t handle);

    std::uint32_t Size() const { return m_exceptionRegistry.Size(); }

private:
    TLoggerPtr m_logger;
    TDataRegistry<EQelException> m_exceptionRegistry;
    std::deque<std::uint32_t> m_exceptionFifo; // handles, oldest first
    std::mutex m_historyLock;                  // eviction, addition and push as one step
};

} // namespace kestrun
