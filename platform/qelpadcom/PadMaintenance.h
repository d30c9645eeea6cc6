#pragma once
// The special commands of a simulated pad (feature command 250 with the
// sub-command at byte 2): display frequency (1), messages to the firmware
// (4: the update preparers), forced mode (8), debug output (9), pixel clock
// divider (11), the current bio data (10), and reads and writes of a debug
// RAM (16, 17). Sub-commands
// 5 and 6 (touch resolution) belong to the pad's state.

#include "PadCommand.h"
#include "PadProtocol.h"
#include "ZeroBytes.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qelsim {

class PadMaintenance {
public:
    static constexpr uint32_t kRamBase = 0x20000000;
    static constexpr uint32_t kRamSize = 0x10000;
    static constexpr uint32_t kMaxRamBytes = pad_protocol::special::kMaxRamBytes;

    PadMaintenance() : m_ram(kRamSize) {}

    // True when this part knows the sub-command; `result` then holds the
    // answer's result and the answer its data from byte 3.
    bool Command(const Report& request, Report& answer, uint8_t& result);

    uint32_t DisplayFrequency() const { return m_displayFrequency; }
    uint32_t ForcedMode() const { return m_forcedMode; }
    bool DebugActive() const { return m_debugActive; }
    uint32_t PixelClockDivider() const { return m_pixelClockDivider; }
    uint32_t NvramCompatibility() const { return m_nvramCompatibility; }
    // How often each update preparer (1 to 3) ran.
    uint32_t PreparerRuns(uint8_t preparer) const { return preparer < 4 ? m_preparerRuns[preparer] : 0; }
    // The pen sample that sub-command 10 answers: line, X, Y, Z.
    void SetBioData(std::size_t index, uint32_t value) { m_bioData.at(index) = value; }
    void Reset() { *this = PadMaintenance(); }
    // The debug RAM of sub-commands 16 and 17 from kRamBase; the RAM
    // component reads it too.
    std::span<const uint8_t> DebugRam() const { return m_ram; }

private:
    uint8_t ToFirmware(const Report& request);

    ZeroBytes m_ram;
    uint32_t m_displayFrequency = 60;
    uint32_t m_forcedMode = 0;
    bool m_debugActive = false;
    uint32_t m_pixelClockDivider = 4;
    uint32_t m_nvramCompatibility = 0;
    std::array<uint32_t, 4> m_preparerRuns{};
    std::array<uint32_t, 4> m_bioData{};
};

} // namespace qelsim
