/*
 * Passes calls on to a shared device. Transfers, messages and data handlers have the caller's
 * endpoint replaced by the one fixed at construction, while identity, statistics and protocol
 * calls concern the shared device as a whole.
 */
#include "padcom/SingleHidDevice.h"

namespace kestrun {

namespace {

// Marked noreturn so that the methods below which return a value can end with this call and need
// no return statement.
[[noreturn]] void NotImplemented()
{
    throw Exception(u"function is not implemented");
}

} // namespace

// device must not be null, as the methods use it without a check. The endpoint is not checked here
// either.
TSingleHidDevice::TSingleHidDevice(AHidDevicePtr device, std::int32_t deviceId)
    : m_device(std::move(device)), m_deviceId(deviceId)
{
}

std::uint32_t TSingleHidDevice::GetVendorId()
{
    return m_device->GetVendorId();
}
std::u16string TSingleHidDevice::GetVendorName()
{
    return m_device->GetVendorName();
}
// Unlike the transfers, this and GetProductName hand on the caller's deviceId, not the fixed one.
std::uint32_t TSingleHidDevice::GetProductId(std::int32_t deviceId)
{
    return m_device->GetProductId(deviceId);
}
std::u16string TSingleHidDevice::GetProductName(std::int32_t deviceId)
{
    return m_device->GetProductName(deviceId);
}
std::u16string TSingleHidDevice::GetSerialNumber()
{
    return m_device->GetSerialNumber();
}

// The unnamed endpoint is ignored: on an object made for endpoint 1, a call with 0 still goes to
// 1. Length and offset go on unchanged.
bool TSingleHidDevice::SetFeature(TByteSpan bytes, std::int32_t, std::uint32_t length, std::uint32_t offset)
{
    return m_device->SetFeature(bytes, m_deviceId, length, offset);
}

bool TSingleHidDevice::GetFeature(TByteSpan bytes, std::int32_t, std::uint32_t length, std::uint32_t offset)
{
    return m_device->GetFeature(bytes, m_deviceId, length, offset);
}

std::uint32_t TSingleHidDevice::ReadFile(TByteSpan bytes, std::int32_t, std::uint32_t length, std::uint32_t offset)
{
    return m_device->ReadFile(bytes, m_deviceId, length, offset);
}

std::uint32_t TSingleHidDevice::WriteFile(TByteSpan bytes, std::int32_t, std::uint32_t length, std::uint32_t offset)
{
    return m_device->WriteFile(bytes, m_deviceId, length, offset);
}

void TSingleHidDevice::SendSspMessage(const TSspMessage& message, std::int32_t)
{
    m_device->SendSspMessage(message, m_deviceId);
}

TSspMessage TSingleHidDevice::ReceiveSspMessage(std::uint32_t timeOut, std::int32_t)
{
    return m_device->ReceiveSspMessage(timeOut, m_deviceId);
}

std::uint32_t TSingleHidDevice::BytesToSend()
{
    return m_device->BytesToSend();
}
void TSingleHidDevice::PrintStatistics(const TLoggerPtr& logger)
{
    m_device->PrintStatistics(logger);
}
std::uint32_t TSingleHidDevice::GetUsedTransportProtocol()
{
    return m_device->GetUsedTransportProtocol();
}
// Changes the shared device, so other objects made on the same device are affected too.
void TSingleHidDevice::SetUsedTransportProtocol(std::uint32_t protocol)
{
    m_device->SetUsedTransportProtocol(protocol);
}

THidDataEvent TSingleHidDevice::GetOnDataReceivedHandler(std::int32_t)
{
    return m_device->GetOnDataReceivedHandler(m_deviceId);
}

// Stored by the shared device, not here, and this class does not withdraw it on destruction.
// Whoever sets a handler must clear it before the things it refers to are gone.
void TSingleHidDevice::SetOnDataReceivedHandler(THidDataEvent event, std::int32_t)
{
    m_device->SetOnDataReceivedHandler(std::move(event), m_deviceId);
}

// The transfers above never come through here, since they call the shared device's public methods.
// The same holds for the raw operations that follow.
bool TSingleHidDevice::DoSetFeature(const std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}
bool TSingleHidDevice::DoGetFeature(std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}
std::uint32_t TSingleHidDevice::DoReadFile(std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}
std::uint32_t TSingleHidDevice::DoWriteFile(const std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}
std::uint32_t TSingleHidDevice::DoReadFileBuffer(std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}
std::uint32_t TSingleHidDevice::DoWriteFileBuffer(const std::uint8_t*, std::uint32_t, std::int32_t)
{
    NotImplemented();
}

} // namespace kestrun
