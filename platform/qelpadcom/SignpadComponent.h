#pragma once
// The signpad component of a simulated pad: its list of operating modes,
// the current one with the parameters it was entered with, the sub-commands
// of each mode family (buttons, view sizes and button events that tests set,
// the boot screen's progress, serial and version texts), the reset that
// restarts the pad and the soft reset.

#include "SimMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelsim {

struct PadModel;

class SignpadComponent {
public:
    SignpadComponent();

    // The answer to a message of this component; nothing for the reset,
    // which restarts the pad.
    std::optional<SimMessage> Answer(uint8_t component, const std::vector<uint8_t>& request, PadModel& model);

    // A restart: the first mode is current again, the boot screen forgets
    // its progress and texts; the values tests set stay.
    void Restart();

    // Test values: "signpad_current_mode", "signpad_mode<i>_button_event",
    // "signpad_mode<i>_width", "signpad_mode<i>_height"; read-only
    // "signpad_enter_param", "signpad_leave_param", "signpad_resets",
    // "signpad_soft_resets", "signpad_soft_reset_strategy",
    // "signpad_boot_progress", "signpad_buttons_refreshes",
    // "signpad_boot_refreshes".
    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;
    // "signpad_boot_serial", "signpad_boot_version".
    bool GetText(const std::string& name, std::string& text) const;

private:
    struct Mode {
        uint32_t type = 0;
        uint32_t buttonEvent = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    SimMessage ModeCommand(uint8_t component, const std::vector<uint8_t>& request);
    // The mode a value name "signpad_mode<i>_<field>" refers to.
    Mode* NamedMode(const std::string& name, const std::string& field);

    std::vector<Mode> m_modes;
    uint8_t m_current = 0;
    uint32_t m_enterParam = 0;
    uint32_t m_leaveParam = 0;
    uint32_t m_resets = 0;
    uint32_t m_softResets = 0;
    uint32_t m_softResetStrategy = 0;
    uint32_t m_bootProgress = 0;
    uint32_t m_buttonsRefreshes = 0;
    uint32_t m_bootRefreshes = 0;
    std::string m_bootSerial;
    std::string m_bootVersion;
};

} // namespace qelsim
