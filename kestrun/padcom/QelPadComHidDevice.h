#pragma once
// TQelPadComHidDevice: the AHidDevice of one pad reached through the pad
// library. Its raw operations call the binding with the device handle; a
// negative endpoint becomes the default endpoint. It shares the binding, so
// a pad that a command still holds keeps the library bound until the command
// lets it go; calls on a pad that was unplugged fail with the library's
// exception.
//
// Data events: one per endpoint, called on the library's thread. When the
// device goes it withdraws the data registrations it made, so the library
// never calls back into a freed device.

#include "base/Logger.h"
#include "padcom/HidDevice.h"
#include "padcom/QelPadCom.h"

#include <mutex>

namespace kestrun {

class TQelPadComHidDevice : public AHidDevice {
public:
    TQelPadComHidDevice(TLoggerPtr logger, std::uint32_t deviceHandle, TSmartPointer<TQelPadCom> qelPadCom);
    ~TQelPadComHidDevice() override;

    const TSmartPointer<TQelPadCom>& QelPadCom() const { return m_qelPadCom; }
    std::uint32_t DeviceHandle() const { return m_deviceHandle; }
    TLoggerPtr Logger() const;
    void SetLogger(TLoggerPtr logger);
    THidDataEventArray DataEvents() const;

    std::uint32_t GetVendorId() override;
    std::u16string GetVendorName() override;
    std::uint32_t GetProductId(std::int32_t deviceId) override;
    std::u16string GetProductName(std::int32_t deviceId) override;
    std::u16string GetSerialNumber() override;
    std::int32_t DeviceCount() override;

    void SendSspMessage(const TSspMessage& message, std::int32_t endpoint) override;
    TSspMessage ReceiveSspMessage(std::uint32_t timeOut, std::int32_t endpoint) override;
    std::uint32_t BytesToSend() override;
    // The library's statistics of the device, to the library's log.
    void PrintStatistics(const TLoggerPtr& logger) override;
    std::uint32_t GetUsedTransportProtocol() override;
    void SetUsedTransportProtocol(std::uint32_t protocol) override;

    THidDataEvent GetOnDataReceivedHandler(std::int32_t deviceId) override;
    void SetOnDataReceivedHandler(THidDataEvent event, std::int32_t deviceId) override;
    void SetDataReceivingEnabled(bool enabled, std::int32_t deviceId) override;
    std::uint32_t GetDataPacketsAvailable(std::int32_t deviceId) override;
    void FlushDataPackets(std::int32_t deviceId) override;

    // Called by the library on its thread: hands the data to the endpoint's
    // event with report id 0.
    void DispatchDataReceived(std::uint32_t p_device, std::uint32_t p_endPointId, const std::uint8_t* p_data,
                              std::uint32_t p_dataLength);

protected:
    bool DoSetFeature(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint) override;
    bool DoGetFeature(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint) override;
    std::uint32_t DoReadFile(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint) override;
    std::uint32_t DoWriteFile(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint) override;
    std::uint32_t DoReadFileBuffer(std::uint8_t* destination, std::uint32_t length, std::int32_t endpointMask) override;
    std::uint32_t DoWriteFileBuffer(const std::uint8_t* source, std::uint32_t length,
                                    std::int32_t endpointMask) override;

private:
    std::int32_t Resolve(std::int32_t deviceId) const;
    // Resolves a negative id and raises for one above the last endpoint.
    std::int32_t RangeTest(std::int32_t deviceId) const;

    TSmartPointer<TQelPadCom> m_qelPadCom;
    std::uint32_t m_deviceHandle;
    mutable std::mutex m_mutex; // logger and data events
    TLoggerPtr m_logger;
    THidDataEventArray m_dataEvents;
    std::vector<bool> m_registered;
};

} // namespace kestrun
