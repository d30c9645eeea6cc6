#pragma once
// The components of a simulated pad and their answers to protocol messages.
// Payload byte 0 of a request is the message id; an answer repeats it and
// carries the component-protocol result in byte 1.

#include "ComponentValues.h"
#include "PadModel.h"
#include "SimMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qelsim {

class PadComponents {
public:
    // The largest SSP payload the pad takes and sends: a whole message then
    // fits the 1024 bytes that a receiver offers.
    static constexpr uint16_t kMaxPayloadLength = 1021;

    // Component ids of the simulated pad; the type of component i is Types()[i].
    static constexpr uint8_t kKernel = 0;
    static constexpr uint8_t kCommunication = 1;
    static constexpr uint8_t kDisplay = 4;
    static constexpr uint8_t kSignpad = 6;
    static constexpr uint8_t kCommandContainer = 8;
    static constexpr uint8_t kTouch = 5;
    static constexpr uint8_t kGui = 7;
    static constexpr uint8_t kRam = 12;
    static constexpr uint8_t kCpu = 13;
    static constexpr uint8_t kComponentContainer = 14;
    static constexpr uint8_t kTiledGfx = 11;

    PadComponents();

    const std::vector<uint8_t>& Types() const { return m_types; }

    // The pad's answer to a message, or nothing when the pad does not answer
    // (unknown component, a message that switches the connection, a
    // compatibility-form message other than the payload-length query).
    std::optional<SimMessage> Answer(const SimMessage& request, PadModel& model) const;

private:
    std::optional<SimMessage> Kernel(const SimMessage& request) const;
    std::optional<SimMessage> Communication(const SimMessage& request, PadState& state) const;
    std::optional<SimMessage> CommandContainer(const SimMessage& request, PadModel& model) const;

    std::vector<uint8_t> m_types;
};

} // namespace qelsim
