#pragma once
// TDataChecker: counts the HID packets an endpoint receives and the packets
// missing in between, told by the stamp every packet carries in its second
// byte (counting up by one, modulo 256). The data-received handler runs on
// the pad library's thread while scripts read the statistics, so every
// counter is read and written under one mutex.

#include "base/SmartPointer.h"
#include "padcom/HidDevice.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace kestrun {

class TDataChecker {
public:
    // A clock in milliseconds; wraps after 2^32 ms like the system tick count.
    using TTickSource = std::function<std::uint32_t()>;

    // Starts counting at once. Without a tick source the steady clock counts.
    explicit TDataChecker(TTickSource tickSource = {});
    TDataChecker(const TDataChecker&) = delete;
    TDataChecker& operator=(const TDataChecker&) = delete;

    // One received packet (a THidDataEvent). A packet shorter than two bytes
    // carries no stamp: it counts as arrived and leaves the sequence alone.
    void DataHandler(AHidDevice* callingDevice, std::int32_t deviceId, std::uint8_t reportId, const std::uint8_t* data,
                     std::uint16_t size);

    // Forgets every packet and starts the clock anew.
    void ResetStats();

    struct TStats {
        std::uint32_t min = 0;
        std::uint32_t sec = 0;
        std::uint32_t msec = 0;
        std::uint32_t packetsArrived = 0;
        std::uint32_t pps = 0; // packets per second; 0 before the first millisecond
        std::uint32_t packetsLost = 0;
        std::uint32_t lostRatio = 0; // integer percent of the arrived packets
    };
    // The time since the reset and the counts, taken consistently.
    TStats GetStats() const;

    // The event that hands packets to this checker; it keeps the checker
    // alive for as long as the device holds the event.
    static THidDataEvent Event(const TSmartPointer<TDataChecker>& checker);

private:
    static constexpr std::uint32_t kNoStamp = 0xFFFFFFFFu;

    TTickSource m_tickSource;
    mutable std::mutex m_dataGuard;
    std::uint32_t m_packetsArrived = 0;
    std::uint32_t m_packetsLost = 0;
    std::uint32_t m_startTimeStamp = 0;
    std::uint32_t m_lastStamp = kNoStamp;
};

} // namespace kestrun
