#pragma once
// TPadCom: the command object of one connected pad. Everything the library
// says to a pad outside the serial link goes through it and the pad's
// AHidDevice: feature-report commands (a 65-byte report carrying a command
// byte, answered by a report that echoes it with a result byte and data),
// protocol messages to and from the pad's components, and plain output and
// input reports.
//
// Threads: m_rwLockSetFeature is held exclusively around every feature-report
// transaction (write and echo poll as one unit), every raw send and the
// locked message operations, so one thread's poll never takes another's
// echo. m_rwLock is taken shared by input-report reads. Device failures that
// the device raises pass through; the locks are released on every path.

#include "padcom/HidDevice.h"
#include "padcom/QelPadComTypes.h"
#include "tools/Logger.h"
#include "tools/RWLock.h"
#include "tools/SmartPointer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

inline constexpr std::size_t kFeatureReportSize = 65;
using TFeatureReport = std::array<std::uint8_t, kFeatureReportSize>;

// Result bytes that a command method sets itself.
inline constexpr std::uint8_t kPadResultNoExchange = 255;

class TPadCom {
public:
    TPadCom(AHidDevicePtr device, TLoggerPtr logger);
    virtual ~TPadCom();
    TPadCom(const TPadCom&) = delete;
    TPadCom& operator=(const TPadCom&) = delete;

    TLoggerPtr Logger() const;
    void SetLogger(TLoggerPtr logger);
    AHidDevicePtr Device() const;
    void SetDevice(AHidDevicePtr device);

    // Device identity, read once and cached; 0 or an empty text counts as
    // not read yet. ProductId and ProductName ask sub-device 0.
    std::u16string VendorName();
    std::u16string ProductName();
    std::uint32_t VendorId();
    std::uint32_t ProductId();
    std::u16string Seral();

    // Sends the report (command byte already at byte 1) and polls for the
    // echo of `command`: at most 3 reads, 100 ms apart. Returns the answer's
    // result byte, or 255 when the write failed or no echo came. The report
    // then holds the last answer read (the unchanged request when the write
    // failed).
    std::uint8_t SetFeature(std::uint8_t command, TFeatureReport& report);
    // Sends the report once, without waiting for an echo, under the
    // transaction lock. True when the device took it.
    bool SendRawFeature(TFeatureReport& report);
    // Sends the report as a 65-byte output report without a lock; fewer bytes
    // written logs the failure and gives 255, else 0.
    std::uint8_t SendOutputReport(TFeatureReport& report);

    // A message to the pad's default sub-device and the next message back, as
    // one exchange under the transaction lock. A message whose header is not
    // valid means no answer within `ATimeout` ms.
    TSspMessage SendAndReceiveSspMessage(TSspMessage& AMessage, std::uint32_t ATimeout);
    void SendSspMessage(TSspMessage& AMessage);
    TSspMessage ReceiveSspMessage(std::uint32_t ATimeout);
    // Makes `message` a one-byte SSP request to the component; the caller
    // sets the returned payload byte 0 to the message id.
    static std::uint8_t* NewSspRequest(TSspMessage& message, std::int32_t componentId);

    // Component requests of the pad object. They answer 0, or 255 with
    // "receive failed!" when the pad did not answer; a component error or an
    // answer too short for what it must hold raises Exception.
    std::uint8_t SspGetMaximumPayloadLength(std::uint16_t& length);
    std::uint8_t GetComponentTypes(std::vector<std::int32_t>& types);
    std::uint8_t CommunicationGetCurrentConnectionType(std::int32_t componentId,
                                                       std::uint8_t& connectionType);
    std::uint8_t CommunicationSetCurrentConnectionType(std::int32_t componentId,
                                                       std::uint8_t connectionType);
    std::uint8_t SetOutputControlConfiguration(std::int32_t componentId, bool enabled,
                                               std::uint32_t value1, std::uint32_t value2);
    std::uint8_t GetOutputControlConfiguration(std::int32_t componentId, bool& enabled,
                                               std::uint32_t& value1, std::uint32_t& value2);

    // Data reception, forwarded to the device.
    void SetOnDataReceivedHandler(std::uint32_t p_endPointId, THidDataEvent p_onDataReceivedHandler);
    void SetDataReceivingEnabled(std::uint32_t p_endPointId, bool p_enabled);
    std::uint32_t GetDataPacketsAvailable(std::uint32_t p_endPointId);
    void FlushDataPackets(std::uint32_t p_endPointId);

    // One input report of at most min(input report size, 101) bytes, copied
    // to the start of buffer (clipped); true when bytes came.
    bool GetInReport(TByteSpan buffer, std::uint32_t& count);

    // "[TPadCom " + product name + "]: " + text as a new log line.
    void LogMessage(std::u16string_view text,
                    const std::source_location& location = std::source_location::current());

protected:
    // The pause between echo polls; tests count it instead of waiting.
    virtual void PollPause(std::uint32_t milliseconds);

    TRWLock& IoLock() { return m_rwLock; }
    TRWLock& TransactionLock() { return m_rwLockSetFeature; }

private:
    mutable std::mutex m_fieldsMutex; // logger, device and identity caches
    TLoggerPtr m_Logger;
    AHidDevicePtr m_Device;
    TRWLock m_rwLock;
    TRWLock m_rwLockSetFeature;
    std::u16string FVendorName;
    std::u16string FProductName;
    std::uint32_t FVendorId = 0;
    std::uint32_t FProductId = 0;
    std::u16string FSerial;
};

using TPadComPtr = TSmartPointer<TPadCom>;

} // namespace kestrun
