#pragma once
// The tiled graphics element handler of a simulated pad: eight elements,
// each a grid of tiles that is set up, updated tile range by tile range from
// the transfer RAM, a pad file or one colour, and removed again.

#include "SimMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelsim {

struct PadModel;

class TiledGfxComponent {
public:
    static constexpr std::size_t kElementCount = 8;

    std::optional<SimMessage> Answer(uint8_t component, const std::vector<uint8_t>& request, PadModel& model);

    // A restart removes every element.
    void Restart() { m_elements = {}; }

    // Read-only test values: "tiled_updates" (all elements), and of the last
    // update "tiled_last_source" (0 transfer RAM, 1 file, 2 colour) and
    // "tiled_last_color".
    bool GetValue(const std::string& name, uint32_t& value) const;

private:
    struct Element {
        uint8_t status = 0; // 0 not initialised, 1 idle
        uint32_t backgroundColor = 0;
        // x, y pairs, kept as the 16-bit values they came as.
        std::array<uint16_t, 2> tileSize{};
        std::array<uint16_t, 2> tileCount{};
        std::array<uint16_t, 2> visibleOffset{};
        std::array<uint16_t, 2> virtualCount{};
        // top-left x, y, size x, y
        std::array<uint16_t, 4> tileBounds{};
        std::array<uint16_t, 4> nextInvalid{};
    };

    SimMessage Update(uint8_t component, const std::vector<uint8_t>& request, Element& element, PadModel& model);

    std::array<Element, kElementCount> m_elements{};
    uint32_t m_updates = 0;
    uint32_t m_lastSource = 0;
    uint32_t m_lastColor = 0;
};

} // namespace qelsim
