/*
 * Answers touch messages on three nested levels. Answer handles byte 0 and passes driver messages
 * to Driver, which reads the driver id and its message from bytes 1 and 2 and passes filter
 * messages to Filter, which reads bytes 3 and 4. Each level checks the length and the id before it
 * indexes a table. Accepted requests change the selected driver, the enabled flag or the last
 * simulated touch; the touch also sets how many pen packets to play. GetValue exposes this state
 * by name, apart from the packet count.
 */
#include "PadTouchComponent.h"

#include "PadComponents.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace qelsim {

namespace {

// The simulator command: its sub-command at 5, the length of its data at 6,
// the data from 10.
constexpr std::size_t kSimulatorRequestLength = 19;
// At one packet per 10 ms this caps a simulated touch at 10 seconds.
constexpr uint32_t kMaxPlayedPackets = 1000;

// A driver's id is its position in the table and a filter's id its position in filters, so
// reordering either changes the protocol. Inside the class's methods the name Driver means the
// method, which hides this struct.
struct Driver {
    uint32_t identifier; // generation, type, 16-bit identifier
    std::vector<uint8_t> filters;
};

// The drivers of the component, by driver id, with their filters' types.
const std::array<Driver, 3>& Drivers()
{
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::array<Driver, 3> drivers{{
        {0x01010010, {1, 2, 3}},
        {0x02010020, {4, 5, 6}},
        {0x03020030, {3, 6}},
    }};
    return drivers;
}

// The one filter that takes simulator commands: driver 2, filter 1.
constexpr uint8_t kSimulatorDriver = 2;
// The filter is chosen by position, not by type. Driver 1 also has a filter of type 6, at position
// 2, yet it refuses simulator commands as unknown.
constexpr uint8_t kSimulatorFilter = 1;

// The drivers the firmware could load, by available id.
constexpr uint32_t kAvailableDrivers[] = {0x01010010, 0x02010020, 0x03020030, 0x01020040};

// The answer: the request's message id, the result, the request's further
// bytes up to `echoed` (from byte 1), then the values.
SimMessage Reply(uint8_t component, const std::vector<uint8_t>& request, std::size_t echoed, uint8_t result,
                 const std::vector<uint8_t>& values = {})
{
    std::vector<uint8_t> payload{request[0], result};
    // Bytes a short request lacks are answered as 0, so the values start at a fixed place. The
    // request 17, 0 with three bytes echoed and an invalid result gives 17, 3, 0, 0.
    for (std::size_t i = 1; i < echoed; ++i)
        payload.push_back(i < request.size() ? request[i] : 0);
    payload.insert(payload.end(), values.begin(), values.end());
    return SimMessage::Ssp(component, std::move(payload));
}

} // namespace

SimMessage PadTouchComponent::Answer(uint8_t component, const SimMessage& request)
{
    const auto& p = request.payload;
    switch (p[0]) {
    case touch::kDriverCountGet:
        return Reply(component, p, 1, CPR_SUCCESS, U32Bytes(Drivers().size()));
    case touch::kDriverSelect:
        // The size test comes first, so byte 1 is read only if present. A refusal keeps the
        // earlier selection.
        if (p.size() < 2 || p[1] >= Drivers().size()) return Reply(component, p, 1, CPR_INVALID_VALUE);
        // The selection is merely stored here; driver messages name their own driver in byte 1 and
        // do not depend on it.
        m_selectedDriver = p[1];
        return Reply(component, p, 1, CPR_SUCCESS);
    case touch::kAvailableDriverCountGet:
        return Reply(component, p, 1, CPR_SUCCESS, U32Bytes(std::size(kAvailableDrivers)));
    case touch::kAvailableDriverIdentifierGet:
        if (p.size() < 2 || p[1] >= std::size(kAvailableDrivers)) return Reply(component, p, 1, CPR_INVALID_VALUE);
        return Reply(component, p, 1, CPR_SUCCESS, U32Bytes(kAvailableDrivers[p[1]]));
    case touch::kEnabledSet:
        // Anything but 0 and 1 is refused, leaving the flag as it was.
        if (p.size() < 2 || p[1] > 1) return Reply(component, p, 1, CPR_INVALID_VALUE);
        m_enabled = p[1] == 1;
        return Reply(component, p, 1, CPR_SUCCESS);
    case touch::kDriverMessage:
        return Driver(component, request);
    default:
        return Reply(component, p, 1, CPR_MESSAGE_ID_UNKNOWN);
    }
}

SimMessage PadTouchComponent::Driver(uint8_t component, const SimMessage& request)
{
    const auto& p = request.payload;
    // Guards the reads of bytes 1 and 2 and the table lookup below. Answers from this level echo
    // three bytes, so the sender can tell which driver and message they belong to.
    if (p.size() < 3 || p[1] >= Drivers().size()) return Reply(component, p, 3, CPR_INVALID_VALUE);
    const auto& driver = Drivers()[p[1]];
    switch (p[2]) {
    case touch::kDriverIdentifierGet:
        return Reply(component, p, 3, CPR_SUCCESS, U32Bytes(driver.identifier));
    case touch::kDriverFilterCountGet:
        return Reply(component, p, 3, CPR_SUCCESS, {static_cast<uint8_t>(driver.filters.size())});
    case touch::kDriverFilterMessage:
        return Filter(component, request, p[1]);
    default:
        return Reply(component, p, 3, CPR_MESSAGE_ID_UNKNOWN);
    }
}

// Expects a driverId already checked against the table, as Driver does before calling.
SimMessage PadTouchComponent::Filter(uint8_t component, const SimMessage& request, uint8_t driverId)
{
    const auto& p = request.payload;
    const auto& filters = Drivers()[driverId].filters;
    // The number of filters differs by driver: position 2 exists for drivers 0 and 1 but not for
    // driver 2.
    if (p.size() < 5 || p[3] >= filters.size()) return Reply(component, p, 5, CPR_INVALID_VALUE);
    const uint8_t type = filters[p[3]];
    switch (p[4]) {
    case touch::kFilterTypeGet:
        return Reply(component, p, 5, CPR_SUCCESS, {type});
    case touch::kFilterSimulatorCommand:
        // Only the simulator filter knows the message; it takes its touch
        // command with 9 bytes of data.
        if (driverId != kSimulatorDriver || p[3] != kSimulatorFilter)
            return Reply(component, p, 5, CPR_MESSAGE_ID_UNKNOWN);
        // The length is tested before the fields are read. Ten bytes of header plus nine of data
        // make the 19 required; bytes beyond them are ignored.
        if (p.size() < kSimulatorRequestLength || p[5] != touch::kSimulatorTouch ||
            Get32(p, 6) != touch::kSimulatorDataLength)
            return Reply(component, p, 5, CPR_INVALID_VALUE);
        // Reached after all checks, so refused commands neither count nor disturb the values of
        // the last touch.
        ++m_simulatorCommands;
        m_lastType = p[10];
        m_lastX = Get16(p, 11);
        m_lastY = Get16(p, 13);
        m_lastZ = Get16(p, 15);
        // The duration also sets the number of packets: 300 gives 30, 5 divides to 0 and is raised
        // to 1, and 65535 gives 6553 and is cut to 1000.
        m_lastDuration = Get16(p, 17);
        // One packet every 10 ms of the touch, at least one.
        m_play = std::clamp<uint32_t>(m_lastDuration / 10, 1, kMaxPlayedPackets);
        return Reply(component, p, 5, CPR_SUCCESS);
    default:
        return Reply(component, p, 5, CPR_MESSAGE_ID_UNKNOWN);
    }
}

bool PadTouchComponent::GetValue(const std::string& name, uint32_t& value) const
{
    // The table is filled from the members on each call, so it reflects the current state. Adding
    // a readable value takes one more row.
    const std::pair<const char*, uint32_t> values[] = {
        {"touch_enabled", m_enabled ? 1u : 0u},
        {"touch_selected_driver", m_selectedDriver},
        {"touch_simulator_commands", m_simulatorCommands},
        {"touch_simulator_type", m_lastType},
        {"touch_simulator_x", m_lastX},
        {"touch_simulator_y", m_lastY},
        {"touch_simulator_z", m_lastZ},
        {"touch_simulator_duration", m_lastDuration},
    };
    // The name is compared as text. Without a match, value stays untouched and the result is
    // false.
    for (const auto& [key, v] : values)
        if (name == key) {
            value = v;
            return true;
        }
    return false;
}

} // namespace qelsim
