#pragma once
// Pen packets of a simulated pad, generated on a thread of their own at a
// chosen rate and sent as input reports on endpoint 0, with gaps in the
// pad's 8-bit packet counter where a test wants lost packets.
//
// Packet k (from 0), `length` bytes: byte 0 = 2 (pen data), byte 1 the
// counter; sample 1 at 2 (line k, X 1000 + k, Y 2000 + k, Z 100 + k mod
// 100), sample 2 at 10 (line k, X 3000 - k, Y 4000 - k, Z 500), all 16-bit
// little-endian; byte 61 the sample flags when the packet is that long.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qelsim {

struct PenConfig {
    uint32_t rate = 100; // packets a second
    uint32_t count = 0;  // 0: until stopped
    uint8_t firstCounter = 0;
    uint32_t gapEvery = 0; // after every n-th packet ...
    uint32_t gapSize = 0;  // ... this many counters are skipped
    uint32_t length = 64;  // 21 to 64
    uint8_t flags = 6;
};

class PadPenGenerator {
public:
    // `send` hands one packet to the pad's endpoint 0; false ends the run
    // (the pad is gone).
    using Send = std::function<bool(const std::vector<uint8_t>&)>;

    PadPenGenerator(const PenConfig& config, Send send);
    // Stops and waits for the thread.
    ~PadPenGenerator();
    PadPenGenerator(const PadPenGenerator&) = delete;
    PadPenGenerator& operator=(const PadPenGenerator&) = delete;

    static std::vector<uint8_t> Packet(const PenConfig& config, uint32_t index, uint8_t counter);

    void Stop();
    // True when the run has ended within the time.
    bool Wait(uint32_t timeoutMs);
    uint32_t Sent() const;

private:
    void Run();

    const PenConfig m_config;
    const Send m_send;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_done = false;
    uint32_t m_sent = 0;
    std::thread m_thread; // last: starts once everything exists
};

// The running generators, by device handle.
class PenGenerators {
public:
    static PenGenerators& Instance();
    // Replaces the device's generator (the old one is stopped first).
    void Start(uint32_t device, const PenConfig& config, PadPenGenerator::Send send);
    bool Stop(uint32_t device);
    bool Wait(uint32_t device, uint32_t timeoutMs);
    uint32_t Sent(uint32_t device);
    void StopAll();

private:
    std::shared_ptr<PadPenGenerator> Find(uint32_t device);

    std::mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<PadPenGenerator>> m_generators;
};

} // namespace qelsim
