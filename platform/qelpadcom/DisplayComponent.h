#pragma once
// The display component of a simulated pad: screenshots of the frame buffer
// saved as pad files (answered later, on the pad's own accord), the screen's
// dimensions and the display's power.

#include "SimMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelsim {

struct PadModel;

class DisplayComponent {
public:
    static constexpr uint32_t kScreenWidth = 800;
    static constexpr uint32_t kScreenHeight = 480;

    std::optional<SimMessage> Answer(uint8_t component, const std::vector<uint8_t>& request, PadModel& model);

    // A restart switches the display on again.
    void Restart() { m_power = true; }

    // Test values: "display_save_delay_ms" (how much later the answer to a
    // screenshot comes); read-only "display_power", "display_saves".
    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;

private:
    SimMessage ScreenSave(uint8_t component, const std::vector<uint8_t>& request, PadModel& model);

    bool m_power = true;
    uint32_t m_saveDelayMs = 0;
    uint32_t m_saves = 0;
};

} // namespace qelsim
