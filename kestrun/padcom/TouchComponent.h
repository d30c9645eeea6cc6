#pragma once
// The touch component of a pad: its drivers and their filters queried, a
// driver selected, a synthetic touch sent to the simulator filter and the
// component switched on or off, each by one message.
//
// Every answer is judged in one order: it came; byte 0 repeats the touch
// message id; byte 1 is CPR_SUCCESS; a driver message's byte 3 repeats the
// driver message id; a filter message's byte 5 repeats the filter message id;
// then it is long enough for its values. The first check that fails raises
// "<tag>: ..." (Exception), the tag mostly the method's name with "Touch"
// before it ("TouchDriverCountGet: not enough bytes received: 3 should be: 6").

#include "padcom/ComponentRequest.h"

#include <cstdint>

namespace kestrun {

// The touch of the simulator filter: its type, position and duration (ms).
struct TTouchSimulatorCommand {
    std::uint8_t type = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t duration = 0;
};

class TTouchComponent : public TComponent {
public:
    using TComponent::TComponent;

    std::uint32_t DriverCountGet() const;
    void DriverSelect(std::uint8_t driverId) const;
    // Its texts are tagged "TouchDriverCountGet" too.
    std::uint32_t AvailableDriverCountGet() const;
    std::uint32_t AvailableDriverIdentifierGet(std::uint8_t availableId) const;
    std::uint32_t DriverIdentifierGet(std::uint8_t driverId) const;
    std::uint8_t DriverFilterCountGet(std::uint8_t driverId) const;
    // "no result received" is tagged "TouchDriverIdentifierGet".
    std::uint8_t DriverFilterTypeGet(std::uint8_t driverId, std::uint8_t filterId) const;
    // Tagged "TouchDriverFilterSimulatorCommandSend". The position and the
    // duration go as their low 16 bits.
    void SimulatorCommandSend(std::uint8_t driverId, std::uint8_t filterId,
                              const TTouchSimulatorCommand& command) const;
    void EnabledSet(bool enabled) const;

private:
    struct TCheck;

    // Sends the request and judges the answer; the answer then has at least
    // `needed` payload bytes.
    TSspMessage TouchExchange(TSspMessage& request, const TCheck& check, std::size_t needed) const;
};

} // namespace kestrun
