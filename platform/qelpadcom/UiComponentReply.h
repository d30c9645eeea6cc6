#pragma once
// The answer of the signpad, display and tiled-graphics components, of the
// system components (RAM, CPU, GUI, container) and of the configuration
// handler: payload byte 0 repeats the message id, byte 1 carries the result,
// values follow.

#include "SimBytes.h"
#include "SimMessage.h"

#include <cstdint>
#include <vector>

namespace qelsim {

inline SimMessage UiReply(uint8_t component, uint8_t messageId, uint8_t result, std::vector<uint8_t> data = {})
{
    std::vector<uint8_t> payload{messageId, result};
    payload.insert(payload.end(), data.begin(), data.end());
    return SimMessage::Ssp(component, std::move(payload));
}

// A value of an answer: four bytes, little-endian.
inline std::vector<uint8_t> U32Bytes(uint32_t value)
{
    std::vector<uint8_t> bytes(4);
    Put32(bytes, 0, value);
    return bytes;
}

} // namespace qelsim
