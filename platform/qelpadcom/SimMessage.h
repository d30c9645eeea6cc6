#pragma once
// A protocol message as the simulated pad sees it: the compatibility form (one
// header byte, 1 to 64 payload bytes) or the SSP form (component id and a
// 16-bit length, 1 to 65536 payload bytes).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qelsim {

struct SimMessage {
    bool compatibility = false;
    bool bioData = false;  // compatibility form only
    uint8_t component = 0; // SSP form only
    std::vector<uint8_t> payload;
    // An answer that the pad sends this much later.
    uint32_t delayMs = 0;

    static SimMessage Ssp(uint8_t component, std::vector<uint8_t> payload);
    static SimMessage Compatibility(bool bioData, std::vector<uint8_t> payload);

    // The message's bytes; the payload must hold 1 to 64 (compatibility) or
    // 1 to 65536 (SSP) bytes.
    std::vector<uint8_t> Generate() const;
};

// The message when bytes hold exactly one whole message, else nothing.
std::optional<SimMessage> ParseWholeMessage(std::span<const uint8_t> bytes);

} // namespace qelsim
