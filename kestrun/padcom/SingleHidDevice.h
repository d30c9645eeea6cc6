#pragma once
// TSingleHidDevice: one endpoint of a shared pad device shown as a device of
// its own (the transfer-RAM writers make one per endpoint). Its transfers go
// to the shared device with the fixed endpoint, so the shared device counts
// them; its own raw operations, and so its buffer transfers, raise "function
// is not implemented".

#include "padcom/HidDevice.h"

namespace kestrun {

class TSingleHidDevice : public AHidDevice {
public:
    TSingleHidDevice(AHidDevicePtr device, std::int32_t deviceId);

    std::uint32_t GetVendorId() override;
    std::u16string GetVendorName() override;
    std::uint32_t GetProductId(std::int32_t deviceId) override;
    std::u16string GetProductName(std::int32_t deviceId) override;
    std::u16string GetSerialNumber() override;
    std::int32_t DeviceCount() override { return 1; }

    bool SetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset) override;
    using AHidDevice::SetFeature;
    bool GetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset) override;
    using AHidDevice::GetFeature;
    std::uint32_t ReadFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset) override;
    using AHidDevice::ReadFile;
    std::uint32_t WriteFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length,
                            std::uint32_t offset) override;
    using AHidDevice::WriteFile;

    void SendSspMessage(const TSspMessage& message, std::int32_t endpoint) override;
    TSspMessage ReceiveSspMessage(std::uint32_t timeOut, std::int32_t endpoint) override;

    std::uint32_t BytesToSend() override;
    void PrintStatistics(const TLoggerPtr& logger) override;
    std::uint32_t GetUsedTransportProtocol() override;
    void SetUsedTransportProtocol(std::uint32_t protocol) override;
    THidDataEvent GetOnDataReceivedHandler(std::int32_t deviceId) override;
    void SetOnDataReceivedHandler(THidDataEvent event, std::int32_t deviceId) override;

protected:
    bool DoSetFeature(const std::uint8_t*, std::uint32_t, std::int32_t) override;
    bool DoGetFeature(std::uint8_t*, std::uint32_t, std::int32_t) override;
    std::uint32_t DoReadFile(std::uint8_t*, std::uint32_t, std::int32_t) override;
    std::uint32_t DoWriteFile(const std::uint8_t*, std::uint32_t, std::int32_t) override;
    std::uint32_t DoReadFileBuffer(std::uint8_t*, std::uint32_t, std::int32_t) override;
    std::uint32_t DoWriteFileBuffer(const std::uint8_t*, std::uint32_t, std::int32_t) override;

private:
    AHidDevicePtr m_device;
    std::int32_t m_deviceId;
};

} // namespace kestrun
