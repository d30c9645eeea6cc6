/*
 * Turns a stream of stamped packets into arrival and loss counts, and works out times and rates
 * only when asked. DataHandler measures each stamp against the last one kept; ResetStats drops
 * that stamp, so the next packet opens a new sequence. GetStats copies the counters under the lock
 * and calculates after releasing it.
 */
#include "pad_commands/DataChecker.h"

#include <chrono>

namespace kestrun {

namespace {

std::uint32_t SteadyTicks()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TDataChecker::TDataChecker(TTickSource tickSource)
    : m_tickSource(tickSource ? std::move(tickSource) : TTickSource(SteadyTicks))
{
    ResetStats();
}

void TDataChecker::DataHandler(AHidDevice*, std::int32_t, std::uint8_t, const std::uint8_t* data, std::uint16_t size)
{
    std::lock_guard guard(m_dataGuard);
    ++m_packetsArrived;
    if (data == nullptr || size < 2) return;
    const std::uint32_t stamp = data[1];
    // The first packet after a reset has nothing to be compared with. The marker lies outside the
    // byte range, so no real stamp equals it.
    if (m_lastStamp != kNoStamp) {
        const std::uint32_t expected = (m_lastStamp + 1) & 0xFF;
        if (stamp != expected) {
            // The packets in between never came; they count as arrived too,
            // so that the ratio reads as lost of sent.
            const std::uint32_t gap = (stamp - expected) & 0xFF;
            m_packetsLost += gap;
            m_packetsArrived += gap;
        }
    }
    m_lastStamp = stamp;
}

void TDataChecker::ResetStats()
{
    const std::uint32_t now = m_tickSource();
    std::lock_guard guard(m_dataGuard);
    m_lastStamp = kNoStamp;
    m_startTimeStamp = now;
    m_packetsArrived = 0;
    m_packetsLost = 0;
}

TDataChecker::TStats TDataChecker::GetStats() const
{
    const std::uint32_t now = m_tickSource();
    std::uint32_t start = 0;
    TStats stats;
    {
        std::lock_guard guard(m_dataGuard);
        start = m_startTimeStamp;
        stats.packetsArrived = m_packetsArrived;
        stats.packetsLost = m_packetsLost;
    }
    // Products in 64 bits: in 32 they wrap after some four million packets.
    // Unsigned subtraction stays right across a wrap of the tick count.
    const std::uint32_t elapsed = now - start;
    // 125250 ms become 2 min, 5 sec and 250 msec.
    stats.min = elapsed / 60000;
    stats.sec = (elapsed / 1000) % 60;
    stats.msec = elapsed % 1000;
    // Both checks prevent a division by zero and leave the fields at 0. With 60 packets arrived, 3
    // of them lost, the ratio is 5.
    if (stats.packetsArrived > 0) {
        if (elapsed > 0) stats.pps = static_cast<std::uint32_t>(std::uint64_t{stats.packetsArrived} * 1000u / elapsed);
        stats.lostRatio = static_cast<std::uint32_t>(std::uint64_t{stats.packetsLost} * 100u / stats.packetsArrived);
    }
    return stats;
}

THidDataEvent TDataChecker::Event(const TSmartPointer<TDataChecker>& checker)
{
    // Captured by value: a reference would dangle once the caller's pointer is gone.
    return [checker](AHidDevice* device, std::int32_t deviceId, std::uint8_t reportId, const std::uint8_t* data,
                     std::uint16_t size) { checker->DataHandler(device, deviceId, reportId, data, size); };
}

} // namespace kestrun
