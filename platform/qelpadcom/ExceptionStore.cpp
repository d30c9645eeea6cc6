/*
 * Turns error codes into named exceptions and keeps the latest of them under numeric handles.
 * MakeException builds an entry, Add files it and hands out the handle, and Find reads it back.
 * The map and the order queue change together under one mutex, so that the oldest entry can be
 * dropped from both.
 */
#include "ExceptionStore.h"

#include "SimError.h"
#include "qelPadCom.h"

namespace qelsim {

std::string ErrorCodeName(uint32_t code)
{
    switch (code) {
    case QELPCEC_DLL_NOT_LOADED:
        return "QELPCEC_DLL_NOT_LOADED";
    case QELPCEC_NOT_INITIALIZED:
        return "QELPCEC_NOT_INITIALIZED";
    case QELPCEC_DEVICE_NOT_FOUND:
        return "QELPCEC_DEVICE_NOT_FOUND";
    case QELPCEC_INVALID_ENDPOINT:
        return "QELPCEC_INVALID_ENDPOINT";
    case QELPCEC_INVALID_PARAMETER:
        return "QELPCEC_INVALID_PARAMETER";
    case QELPCEC_INVALID_MESSAGE:
        return "QELPCEC_INVALID_MESSAGE";
    case QELPCEC_UNKNOWN_HANDLE:
        return "QELPCEC_UNKNOWN_HANDLE";
    case QELPCEC_SIMULATED_FAILURE:
        return "QELPCEC_SIMULATED_FAILURE";
    case QELPCEC_INTERNAL_ERROR:
        return "QELPCEC_INTERNAL_ERROR";
    default:
        return "UNKNOWN";
    }
}

StoredException MakeException(uint32_t code, const std::string& message)
{
    return StoredException{"QelPadComException", ErrorCodeName(code) + "[" + std::to_string(code) + "]", message, code};
}

uint32_t ExceptionStore::Add(StoredException exception)
{
    std::lock_guard lock(m_mutex);
    uint32_t handle = m_next++;
    // Handle 0 is skipped when the counter wraps, because the exported functions return 0 for
    // success.
    if (m_next == 0) m_next = 1;
    // Room is made before the insert: the 257th exception pushes out handle 1.
    if (m_order.size() >= kCapacity) {
        m_exceptions.erase(m_order.front());
        m_order.pop_front();
    }
    m_exceptions[handle] = std::move(exception);
    m_order.push_back(handle);
    return handle;
}

std::optional<StoredException> ExceptionStore::Find(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_exceptions.find(handle);
    if (it == m_exceptions.end()) return std::nullopt;
    // A copy, so it stays valid when another thread's Add drops the entry.
    return it->second;
}

} // namespace qelsim
