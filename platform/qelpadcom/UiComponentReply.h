#pragma once
// The answer of the signpad, display and tiled-graphics components: payload
// byte 0 repeats the message id, byte 1 carries the result, values follow.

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

} // namespace qelsim
