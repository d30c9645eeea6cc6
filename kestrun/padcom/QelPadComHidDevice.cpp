/*
 * Represents one pad device by its handle and passes operations on to a shared TQelPadCom, putting
 * the default endpoint in place of a negative one where a single endpoint is meant. Received data
 * takes the opposite way: SetOnDataReceivedHandler stores an event per endpoint and registers a
 * lambda, which the library later calls on its own thread and which leads to DispatchDataReceived.
 * m_mutex guards the logger and the stored events between those threads. The destructor withdraws
 * the registrations that are still set, because the lambdas hold a raw pointer to this object.
 */
#include "padcom/QelPadComHidDevice.h"

#include "base/Text.h"

#include <algorithm>

namespace kestrun {

// The endpoint count is asked once, here, and fixes the size of both tables for the object's life.
// If that query raises, construction fails before anything has been registered.
TQelPadComHidDevice::TQelPadComHidDevice(TLoggerPtr logger, std::uint32_t deviceHandle,
                                         TSmartPointer<TQelPadCom> qelPadCom)
    : m_qelPadCom(std::move(qelPadCom)), m_deviceHandle(deviceHandle), m_logger(std::move(logger))
{
    if (m_logger) m_logger->PrintLn(u"start: p_deviceHandle = " + UIntToStr(deviceHandle));
    std::int32_t count = DeviceCount();
    // The count arrives unsigned and is cast to signed, so a huge value turns negative; the max
    // makes that an empty table instead of an enormous resize.
    m_dataEvents.resize(static_cast<std::size_t>(std::max(count, 0)));
    m_registered.resize(m_dataEvents.size());
    if (m_logger) m_logger->PrintLn(u"end: p_deviceHandle = " + UIntToStr(deviceHandle));
}

TQelPadComHidDevice::~TQelPadComHidDevice()
{
    TLoggerPtr logger = Logger();
    if (logger) logger->PrintLn(u"start: m_deviceHandle = " + UIntToStr(m_deviceHandle));
    for (std::size_t e = 0; e < m_registered.size(); ++e) {
        if (!m_registered[e]) continue;
        try {
            // An empty handler withdraws the registration. An exception must not leave a
            // destructor, as that would end the process, so a failure at one endpoint is swallowed
            // and the loop goes on to the next.
            m_qelPadCom->SetOnDataReceivedHandler(m_deviceHandle, static_cast<std::int32_t>(e), nullptr);
        } catch (...) {
            // An unplugged device has no registrations left to withdraw.
        }
    }
    if (logger) logger->PrintLn(u"end: m_deviceHandle = " + UIntToStr(m_deviceHandle));
}

TLoggerPtr TQelPadComHidDevice::Logger() const
{
    std::lock_guard lock(m_mutex);
    return m_logger;
}

void TQelPadComHidDevice::SetLogger(TLoggerPtr logger)
{
    std::lock_guard lock(m_mutex);
    m_logger = std::move(logger);
}

THidDataEventArray TQelPadComHidDevice::DataEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_dataEvents;
}

// Every negative number means the default endpoint, not just -1. There is no upper check here;
// RangeTest adds it for the calls that concern data events.
std::int32_t TQelPadComHidDevice::Resolve(std::int32_t deviceId) const
{
    return deviceId < 0 ? GetDefaultDeviceId() : deviceId;
}

// With four endpoints last is 3, so 3 passes and 4 raises; with none last is -1 and even 0 raises.
// The table size is read without the lock because it no longer changes after construction.
std::int32_t TQelPadComHidDevice::RangeTest(std::int32_t deviceId) const
{
    deviceId = Resolve(deviceId);
    std::int32_t last = static_cast<std::int32_t>(m_dataEvents.size()) - 1;
    if (deviceId > last)
        throw Exception(u"deviceId: " + IntToStr(deviceId) + u" not supported by the device max deviceId: " +
                        IntToStr(last));
    return deviceId;
}

bool TQelPadComHidDevice::DoSetFeature(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint)
{
    // False means the library answered 0; a failing call raises EQelException instead.
    return m_qelPadCom->SetFeature(m_deviceHandle, Resolve(endpoint), source, length) != 0;
}

bool TQelPadComHidDevice::DoGetFeature(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint)
{
    return m_qelPadCom->GetFeature(m_deviceHandle, Resolve(endpoint), destination, length) != 0;
}

std::uint32_t TQelPadComHidDevice::DoReadFile(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint)
{
    return m_qelPadCom->ReadFile(m_deviceHandle, Resolve(endpoint), destination, length);
}

std::uint32_t TQelPadComHidDevice::DoWriteFile(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint)
{
    return m_qelPadCom->WriteFile(m_deviceHandle, Resolve(endpoint), source, length);
}

std::uint32_t TQelPadComHidDevice::DoReadFileBuffer(std::uint8_t* destination, std::uint32_t length,
                                                    std::int32_t endpointMask)
{
    // The mask goes through unchanged, without Resolve, so a negative value is not swapped for the
    // default endpoint.
    return m_qelPadCom->ReadFileBuffer(m_deviceHandle, endpointMask, destination, length);
}

std::uint32_t TQelPadComHidDevice::DoWriteFileBuffer(const std::uint8_t* source, std::uint32_t length,
                                                     std::int32_t endpointMask)
{
    return m_qelPadCom->WriteFileBuffer(m_deviceHandle, endpointMask, source, length);
}

std::uint32_t TQelPadComHidDevice::GetVendorId()
{
    return m_qelPadCom->GetVendorId(m_deviceHandle);
}
std::u16string TQelPadComHidDevice::GetVendorName()
{
    return m_qelPadCom->GetVendorName(m_deviceHandle);
}
std::u16string TQelPadComHidDevice::GetSerialNumber()
{
    return m_qelPadCom->GetSerialNumber(m_deviceHandle);
}

std::uint32_t TQelPadComHidDevice::GetProductId(std::int32_t deviceId)
{
    return m_qelPadCom->GetProductId(m_deviceHandle, Resolve(deviceId));
}

std::u16string TQelPadComHidDevice::GetProductName(std::int32_t deviceId)
{
    return m_qelPadCom->GetProductName(m_deviceHandle, Resolve(deviceId));
}

std::int32_t TQelPadComHidDevice::DeviceCount()
{
    return static_cast<std::int32_t>(m_qelPadCom->GetEndPointCount(m_deviceHandle));
}

void TQelPadComHidDevice::SendSspMessage(const TSspMessage& message, std::int32_t endpoint)
{
    m_qelPadCom->SendSspMessage(m_deviceHandle, Resolve(endpoint), message);
}

TSspMessage TQelPadComHidDevice::ReceiveSspMessage(std::uint32_t timeOut, std::int32_t endpoint)
{
    // The binding takes the endpoint before the timeout, the reverse of this method. Both are
    // integers, so a mix-up would still compile.
    return m_qelPadCom->ReceiveSspMessage(m_deviceHandle, Resolve(endpoint), timeOut);
}

std::uint32_t TQelPadComHidDevice::BytesToSend()
{
    return m_qelPadCom->GetBytesToSend(m_deviceHandle);
}

void TQelPadComHidDevice::PrintStatistics(const TLoggerPtr&)
{
    m_qelPadCom->LogDeviceStatistics(m_deviceHandle);
}

std::uint32_t TQelPadComHidDevice::GetUsedTransportProtocol()
{
    return m_qelPadCom->GetUsedTransportProtocol(m_deviceHandle);
}

void TQelPadComHidDevice::SetUsedTransportProtocol(std::uint32_t protocol)
{
    m_qelPadCom->SetUsedTransportProtocol(m_deviceHandle, protocol);
}

THidDataEvent TQelPadComHidDevice::GetOnDataReceivedHandler(std::int32_t deviceId)
{
    std::int32_t e = RangeTest(deviceId);
    std::lock_guard lock(m_mutex);
    return m_dataEvents[static_cast<std::size_t>(e)];
}

void TQelPadComHidDevice::SetOnDataReceivedHandler(THidDataEvent event, std::int32_t deviceId)
{
    std::int32_t e = RangeTest(deviceId);
    // Taken before the move below, after which the event's content can no longer be relied on.
    bool set = static_cast<bool>(event);
    {
        std::lock_guard lock(m_mutex);
        // Storing precedes registering, so the first callback already finds its event. When
        // clearing, a callback that arrives before the withdrawal finds an empty event and does
        // nothing.
        m_dataEvents[static_cast<std::size_t>(e)] = std::move(event);
    }
    if (set) {
        // The lock is released by now, so a callback arriving during this call can still enter
        // DispatchDataReceived.
        m_qelPadCom->SetOnDataReceivedHandler(
            m_deviceHandle, e,
            [this](std::uint32_t device, std::uint32_t endpoint, const std::uint8_t* data, std::uint32_t length) {
                DispatchDataReceived(device, endpoint, data, length);
            });
    } else {
        m_qelPadCom->SetOnDataReceivedHandler(m_deviceHandle, e, nullptr);
    }
    std::lock_guard lock(m_mutex);
    // Reached only when the binding did not raise, so a failed call leaves the earlier mark for
    // the destructor.
    m_registered[static_cast<std::size_t>(e)] = set;
}

void TQelPadComHidDevice::SetDataReceivingEnabled(bool enabled, std::int32_t deviceId)
{
    m_qelPadCom->SetDataReceivingEnabled(m_deviceHandle, RangeTest(deviceId), enabled);
}

std::uint32_t TQelPadComHidDevice::GetDataPacketsAvailable(std::int32_t deviceId)
{
    return m_qelPadCom->GetDataPacketsAvailable(m_deviceHandle, RangeTest(deviceId));
}

void TQelPadComHidDevice::FlushDataPackets(std::int32_t deviceId)
{
    m_qelPadCom->FlushDataPackets(m_deviceHandle, RangeTest(deviceId));
}

void TQelPadComHidDevice::DispatchDataReceived(std::uint32_t, std::uint32_t p_endPointId, const std::uint8_t* p_data,
                                               std::uint32_t p_dataLength)
{
    THidDataEvent event;
    {
        std::lock_guard lock(m_mutex);
        // The endpoint number comes from the library and is checked before indexing: with two
        // entries, 2 is dropped.
        if (p_endPointId >= m_dataEvents.size()) return;
        // The event is copied so that it can run outside the lock; it may then replace itself or
        // call other methods that take m_mutex.
        event = m_dataEvents[p_endPointId];
    }
    // The length is capped before narrowing to 16 bits: 65536 is reported as 65535, where a bare
    // cast would give 0.
    if (event)
        event(this, static_cast<std::int32_t>(p_endPointId), 0, p_data,
              static_cast<std::uint16_t>(std::min<std::uint32_t>(p_dataLength, 0xFFFF)));
}

} // namespace kestrun
