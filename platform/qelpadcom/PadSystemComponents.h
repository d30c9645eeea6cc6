#pragma once
// The RAM, CPU, GUI and component-container components of a simulated pad
// and their answers to protocol messages. What a message sets (the CPU's
// ticks per second, the active state of components) is kept until the pad
// restarts. The message ids and answers are listed in README.md.

#include "SimMessage.h"

#include <cstdint>
#include <set>
#include <string>

namespace qelsim {

class PadMaintenance;
class PadMemory;

class PadSystemComponents {
public:
    static constexpr uint32_t kDefaultTicksPerSecond = 120000000;
    // The largest RAM read one answer carries: the answer's 10 bytes before
    // the data and the data fit the largest payload the pad sends.
    static constexpr uint32_t kMaxRamRead = 1011;

    // Free space (16) and reads of the debug RAM (17).
    SimMessage Ram(uint8_t component, const SimMessage& request, const PadMemory& memory,
                   const PadMaintenance& special) const;
    // Ticks per second: read (16) and set (17).
    SimMessage Cpu(uint8_t component, const SimMessage& request);
    // The id of a dialog by its type and name (16).
    SimMessage Gui(uint8_t component, const SimMessage& request) const;
    // The active state of a component of the pad (17); componentCount is the
    // number of the pad's components.
    SimMessage Container(uint8_t component, const SimMessage& request, std::size_t componentCount);

    uint32_t TicksPerSecond() const { return m_ticksPerSecond; }
    bool Active(uint32_t component) const { return m_inactive.count(component) == 0; }

    // "cpu_ticks_per_second", "inactive_components" (bit n: component n is
    // inactive, for ids 0 to 31).
    bool GetValue(const std::string& name, uint32_t& value) const;

    void Restart() { *this = PadSystemComponents(); }

private:
    uint32_t m_ticksPerSecond = kDefaultTicksPerSecond;
    std::set<uint32_t> m_inactive;
};

} // namespace qelsim
