#pragma once
// The touch component of a simulated pad: a fixed set of touch drivers, each
// with its identifier and a chain of filters, the drivers the firmware could
// load, the selected driver, the enabled state, and the simulator filter that
// takes synthetic touches. Its answers repeat the request behind the result
// byte, so the touch, driver and filter message ids stand at bytes 0, 3 and
// 5; values follow. A simulator command makes the pad send pen packets for
// the touch's duration. README.md lists the drivers and filters.

#include "SimMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qelsim {

class PadTouchComponent {
public:
    SimMessage Answer(uint8_t component, const SimMessage& request);

    // The packets the last simulator command asks the pad to send, once.
    std::optional<uint32_t> TakePlay() { return std::exchange(m_play, std::nullopt); }
    // The pad sends `packets` pen packets on endpoint 0 from the pen
    // generator's thread, 100 a second (PadTouchPlay.cpp). Called without
    // the pad's lock.
    static void Play(uint32_t device, uint32_t packets);

    // "touch_enabled", "touch_selected_driver", "touch_simulator_commands"
    // and the last command's "touch_simulator_type", "_x", "_y", "_z",
    // "_duration".
    bool GetValue(const std::string& name, uint32_t& value) const;

    void Restart() { *this = PadTouchComponent(); }

private:
    SimMessage Driver(uint8_t component, const SimMessage& request);
    SimMessage Filter(uint8_t component, const SimMessage& request, uint8_t driver);

    bool m_enabled = true;
    uint32_t m_selectedDriver = 0;
    uint32_t m_simulatorCommands = 0;
    uint32_t m_lastType = 0;
    uint32_t m_lastX = 0;
    uint32_t m_lastY = 0;
    uint32_t m_lastZ = 0;
    uint32_t m_lastDuration = 0;
    std::optional<uint32_t> m_play;
};

} // namespace qelsim
