#pragma once
// AHidDevice: the abstract pad device. A pad is a USB HID device with several
// endpoints (sub-devices, addressed by a device id from 0). The public
// transfer operations count calls, bytes and failures in the shared
// statistics and retry reads where configured; descendants supply only the
// raw operations (Do...) and the identity queries. A negative device id
// means the device's default endpoint; the descendant resolves it.
//
// Raw transfer failures are results, not exceptions: false, 0 or a short
// count. Exceptions of the raw operations pass through the wrappers after the
// call counter was raised and before any byte or failure count.
//
// The device has no lock: transactions that must not interleave are
// serialised by the pad object. Counters are atomic, so concurrent transfers
// through one device count every call.

#include "base/ByteTools.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "padcom/QelPadComTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrun {

class AHidDeviceStatistics {
public:
    AHidDeviceStatistics() = default;
    virtual ~AHidDeviceStatistics() = default;
    AHidDeviceStatistics(const AHidDeviceStatistics&) = delete;
    AHidDeviceStatistics& operator=(const AHidDeviceStatistics&) = delete;

    // All fourteen counters to zero.
    virtual void Reset();

    std::uint32_t BytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
    void IncBytesSent(std::uint32_t value = 1) { m_bytesSent.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t BytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    void IncBytesReceived(std::uint32_t value = 1) { m_bytesReceived.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t SetFeatureCalls() const { return m_setFeatureCalls.load(std::memory_order_relaxed); }
    void IncSetFeatureCalls(std::uint32_t value = 1) { m_setFeatureCalls.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t GetFeatureCalls() const { return m_getFeatureCalls.load(std::memory_order_relaxed); }
    void IncGetFeatureCalls(std::uint32_t value = 1) { m_getFeatureCalls.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t ReadFileCalls() const { return m_readFileCalls.load(std::memory_order_relaxed); }
    void IncReadFileCalls(std::uint32_t value = 1) { m_readFileCalls.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t WriteFileCalls() const { return m_writeFileCalls.load(std::memory_order_relaxed); }
    void IncWriteFileCalls(std::uint32_t value = 1) { m_writeFileCalls.fetch_add(value, std::memory_order_relaxed); }
    std::uint32_t ReadFileBufferCalls() const { return m_readFileBufferCalls.load(std::memory_order_relaxed); }
    void IncReadFileBufferCalls(std::uint32_t value = 1)
    {
        m_readFileBufferCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t WriteFileBufferCalls() const { return m_writeFileBufferCalls.load(std::memory_order_relaxed); }
    void IncWriteFileBufferCalls(std::uint32_t value = 1)
    {
        m_writeFileBufferCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedSetFeatureCalls() const { return m_failedSetFeatureCalls.load(std::memory_order_relaxed); }
    void IncFailedSetFeatureCalls(std::uint32_t value = 1)
    {
        m_failedSetFeatureCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedGetFeatureCalls() const { return m_failedGetFeatureCalls.load(std::memory_order_relaxed); }
    void IncFailedGetFeatureCalls(std::uint32_t value = 1)
    {
        m_failedGetFeatureCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedReadFileCalls() const { return m_failedReadFileCalls.load(std::memory_order_relaxed); }
    void IncFailedReadFileCalls(std::uint32_t value = 1)
    {
        m_failedReadFileCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedWriteFileCalls() const { return m_failedWriteFileCalls.load(std::memory_order_relaxed); }
    void IncFailedWriteFileCalls(std::uint32_t value = 1)
    {
        m_failedWriteFileCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedReadFileBufferCalls() const
    {
        return m_failedReadFileBufferCalls.load(std::memory_order_relaxed);
    }
    void IncFailedReadFileBufferCalls(std::uint32_t value = 1)
    {
        m_failedReadFileBufferCalls.fetch_add(value, std::memory_order_relaxed);
    }
    std::uint32_t FailedWriteFileBufferCalls() const
    {
        return m_failedWriteFileBufferCalls.load(std::memory_order_relaxed);
    }
    void IncFailedWriteFileBufferCalls(std::uint32_t value = 1)
    {
        m_failedWriteFileBufferCalls.fetch_add(value, std::memory_order_relaxed);
    }

    void SetBytesReceived(std::uint32_t value) { m_bytesReceived.store(value, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_bytesSent{0};
    std::atomic<std::uint32_t> m_bytesReceived{0};
    std::atomic<std::uint32_t> m_setFeatureCalls{0};
    std::atomic<std::uint32_t> m_getFeatureCalls{0};
    std::atomic<std::uint32_t> m_readFileCalls{0};
    std::atomic<std::uint32_t> m_writeFileCalls{0};
    std::atomic<std::uint32_t> m_readFileBufferCalls{0};
    std::atomic<std::uint32_t> m_writeFileBufferCalls{0};
    std::atomic<std::uint32_t> m_failedSetFeatureCalls{0};
    std::atomic<std::uint32_t> m_failedGetFeatureCalls{0};
    std::atomic<std::uint32_t> m_failedReadFileCalls{0};
    std::atomic<std::uint32_t> m_failedWriteFileCalls{0};
    std::atomic<std::uint32_t> m_failedReadFileBufferCalls{0};
    std::atomic<std::uint32_t> m_failedWriteFileBufferCalls{0};
};

class AHidDevice;

// Received data of one endpoint: the device, the endpoint, the report id,
// the bytes and their count. An empty function means "no handler".
using THidDataEvent = std::function<void(AHidDevice* callingDevice, std::int32_t deviceId, std::uint8_t reportId,
                                         const std::uint8_t* data, std::uint16_t size)>;
using THidDataEventArray = std::vector<THidDataEvent>;

class AHidDevice {
public:
    AHidDevice() = default;
    virtual ~AHidDevice() = default;
    AHidDevice(const AHidDevice&) = delete;
    AHidDevice& operator=(const AHidDevice&) = delete;

    virtual std::int32_t GetDefaultDeviceId() const { return m_defaultDeviceId; }
    virtual void SetDefaultDeviceId(std::int32_t value) { m_defaultDeviceId = value; }
    virtual bool GetIsReady() const { return true; }
    bool IsReady() const { return GetIsReady(); }

    // The statistics, shared with whoever asks.
    virtual TSmartPointer<AHidDeviceStatistics> GetStatistics();
    TSmartPointer<AHidDeviceStatistics> Statistics() { return GetStatistics(); }

    virtual std::uint32_t GetOutputReportSize() const { return 65; }
    virtual std::uint32_t GetInputReportSize() const { return 65; }
    virtual std::uint32_t GetFeatureReportSize() const { return 65; }

    virtual std::uint32_t GetVendorId() = 0;
    virtual std::u16string GetVendorName() = 0;
    virtual std::uint32_t GetProductId(std::int32_t deviceId) = 0;
    virtual std::u16string GetProductName(std::int32_t deviceId) = 0;
    virtual std::u16string GetSerialNumber() = 0;
    virtual std::int32_t DeviceCount() = 0;

    // The counting wrappers. The long forms pass &bytes[offset] and length to
    // the raw operation; offset + length must lie within bytes (checked: a
    // range outside raises EArgumentOutOfRangeException before anything is
    // counted). The short forms pass the whole array.
    virtual bool SetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset);
    virtual bool SetFeature(TByteSpan bytes, std::int32_t endpoint);
    virtual bool GetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset);
    bool GetFeature(TByteSpan bytes, std::int32_t endpoint);
    virtual std::uint32_t ReadFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset);
    virtual std::uint32_t ReadFile(TByteSpan bytes, std::int32_t endpoint);
    virtual std::uint32_t WriteFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset);
    virtual std::uint32_t WriteFile(TByteSpan bytes, std::int32_t endpoint);
    virtual std::uint32_t WriteFileBuffer(TByteSpan bytes, std::int32_t endpointMask, std::uint32_t length,
                                          std::uint32_t offset);
    virtual std::uint32_t WriteFileBuffer(TByteSpan bytes, std::int32_t endpointMask);
    virtual std::uint32_t ReadFileBuffer(TByteSpan bytes, std::int32_t endpointMask, std::uint32_t length,
                                         std::uint32_t offset);
    virtual std::uint32_t ReadFileBuffer(TByteSpan bytes, std::int32_t endpointMask);

    virtual void SendSspMessage(const TSspMessage& message, std::int32_t endpoint) = 0;
    virtual TSspMessage ReceiveSspMessage(std::uint32_t timeOut, std::int32_t endpoint) = 0;

    virtual std::uint32_t BytesToSend() { return 0; }
    // Raises "PrintStatistics not supported".
    virtual void PrintStatistics(const TLoggerPtr& logger);
    virtual std::uint32_t GetUsedTransportProtocol() = 0;
    virtual void SetUsedTransportProtocol(std::uint32_t protocol) = 0;

    // Data reception per endpoint; the base raises "... not supported".
    virtual THidDataEvent GetOnDataReceivedHandler(std::int32_t deviceId);
    virtual void SetOnDataReceivedHandler(THidDataEvent event, std::int32_t deviceId);
    virtual void SetDataReceivingEnabled(bool enabled, std::int32_t deviceId);
    virtual std::uint32_t GetDataPacketsAvailable(std::int32_t deviceId);
    virtual void FlushDataPackets(std::int32_t deviceId);

    // Retry settings of GetFeature and ReadFileBuffer (delays in ms), 0 at
    // first; the pad commands set them.
    std::uint32_t GetFeatureRetryCount() const { return m_getFeatureRetryCount; }
    void SetGetFeatureRetryCount(std::uint32_t value) { m_getFeatureRetryCount = value; }
    std::uint32_t GetFeatureRetryDelay() const { return m_getFeatureRetryDelay; }
    void SetGetFeatureRetryDelay(std::uint32_t value) { m_getFeatureRetryDelay = value; }
    std::uint32_t ReadFileRetryCount() const { return m_readFileRetryCount; }
    void SetReadFileRetryCount(std::uint32_t value) { m_readFileRetryCount = value; }
    std::uint32_t ReadFileRetryDelay() const { return m_readFileRetryDelay; }
    void SetReadFileRetryDelay(std::uint32_t value) { m_readFileRetryDelay = value; }

protected:
    virtual bool DoSetFeature(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint) = 0;
    virtual bool DoGetFeature(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint) = 0;
    virtual std::uint32_t DoReadFile(std::uint8_t* destination, std::uint32_t length, std::int32_t endpoint) = 0;
    virtual std::uint32_t DoWriteFile(const std::uint8_t* source, std::uint32_t length, std::int32_t endpoint) = 0;
    virtual std::uint32_t DoReadFileBuffer(std::uint8_t* destination, std::uint32_t length,
                                           std::int32_t endpointMask) = 0;
    virtual std::uint32_t DoWriteFileBuffer(const std::uint8_t* source, std::uint32_t length,
                                            std::int32_t endpointMask) = 0;

    // Pauses between retries; a test device may count them instead.
    virtual void RetryPause(std::uint32_t milliseconds);

private:
    TSmartPointer<AHidDeviceStatistics> m_singleHidDeviceStatistics = MakeSmart<AHidDeviceStatistics>();
    std::uint32_t m_getFeatureRetryCount = 0;
    std::uint32_t m_getFeatureRetryDelay = 0;
    std::uint32_t m_readFileRetryCount = 0;
    std::uint32_t m_readFileRetryDelay = 0;
    std::int32_t m_defaultDeviceId = 0;
};

using AHidDevicePtr = TSmartPointer<AHidDevice>;

} // namespace kestrun
