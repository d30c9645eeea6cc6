#pragma once
// Test support: a device that answers nothing (no feature report, no file
// read or write, no SSP message) and names itself vendor "v", product 2,
// serial "s". Test devices derive from it and override what they answer.
// Included by tests only.

#include "padcom/HidDevice.h"

#include <string>
#include <utility>

namespace kestrun::testutil {

class TQuietHidDevice : public AHidDevice {
public:
    explicit TQuietHidDevice(std::u16string productName = u"p") : m_productName(std::move(productName)) {}

    std::uint32_t GetVendorId() override { return 1; }
    std::u16string GetVendorName() override { return u"v"; }
    std::uint32_t GetProductId(std::int32_t) override { return 2; }
    std::u16string GetProductName(std::int32_t) override { return m_productName; }
    std::u16string GetSerialNumber() override { return u"s"; }
    std::int32_t DeviceCount() override { return 1; }
    void SendSspMessage(const TSspMessage&, std::int32_t) override {}
    TSspMessage ReceiveSspMessage(std::uint32_t, std::int32_t) override { return {}; }
    std::uint32_t GetUsedTransportProtocol() override { return 0; }
    void SetUsedTransportProtocol(std::uint32_t) override {}

protected:
    bool DoSetFeature(const std::uint8_t*, std::uint32_t, std::int32_t) override { return false; }
    bool DoGetFeature(std::uint8_t*, std::uint32_t, std::int32_t) override { return false; }
    std::uint32_t DoReadFile(std::uint8_t*, std::uint32_t, std::int32_t) override { return 0; }
    std::uint32_t DoWriteFile(const std::uint8_t*, std::uint32_t, std::int32_t) override { return 0; }
    std::uint32_t DoReadFileBuffer(std::uint8_t*, std::uint32_t, std::int32_t) override { return 0; }
    std::uint32_t DoWriteFileBuffer(const std::uint8_t*, std::uint32_t, std::int32_t) override { return 0; }

private:
    std::u16string m_productName;
};

} // namespace kestrun::testutil
