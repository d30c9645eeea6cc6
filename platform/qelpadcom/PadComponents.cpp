/*
 * Answers protocol messages by handing each to the part of the pad model that its component id
 * selects. Answer first deals with empty messages and the compatibility form, then dispatches;
 * kernel, communication and command-container messages are handled here, the rest by the model's
 * own parts or with an unknown-message result. The object holds nothing but the type list. State
 * that changes lives in the PadModel passed in, so one const object can serve successive requests.
 */
#include "PadComponents.h"

#include "SimBytes.h"

#include <algorithm>

namespace qelsim {

namespace {

SimMessage Reply(uint8_t component, uint8_t messageId, uint8_t result, std::vector<uint8_t> data = {})
{
    std::vector<uint8_t> payload{messageId, result};
    payload.insert(payload.end(), data.begin(), data.end());
    return SimMessage::Ssp(component, std::move(payload));
}

} // namespace

// The position in this list is the component id and must agree with the constants in the header:
// CT_COMMAND_CONTAINER is at 8 and CT_RAM at 12. Inserting or moving an entry shifts the ids after
// it.
PadComponents::PadComponents()
    : m_types{CT_KERNEL,      CT_COMMUNICATION, CT_CONFIGURATION_HANDLER,
              CT_FILE_SYSTEM, CT_DISPLAY,       CT_TOUCH,
              CT_SIGNPAD,     CT_GUI,           CT_COMMAND_CONTAINER,
              CT_RTC,         CT_SECURITY,      CT_TILED_GFX_ELEMENT_HANDLER,
              CT_RAM,         CT_CPU,           CT_COMPONENT_CONTAINER}
{
}

std::optional<SimMessage> PadComponents::Answer(const SimMessage& request, PadModel& model) const
{
    // Must come first, because the handlers read the message id from payload byte 0 without
    // looking at the length.
    if (request.payload.empty()) return std::nullopt;
    if (request.compatibility) {
        // The length goes out low byte first: 1021 is 0x03FD, sent as FD 03.
        if (request.bioData && request.payload.size() == 1 && request.payload[0] == kGetMaximumPayloadLength)
            return SimMessage::Compatibility(
                true, {static_cast<uint8_t>(kMaxPayloadLength & 0xFF), static_cast<uint8_t>(kMaxPayloadLength >> 8)});
        return std::nullopt;
    }
    // With 15 types, ids from 15 on get no answer at all, whereas a listed component without a
    // handler still answers that it does not know the message.
    if (request.component >= m_types.size()) return std::nullopt;
    if (request.component == kKernel) return Kernel(request);
    if (request.component == kCommunication) return Communication(request, model.state);
    if (request.component == kCommandContainer) return CommandContainer(request, model);
    if (request.component == kRam) return model.system.Ram(kRam, request, model.memory, model.special);
    if (request.component == kCpu) return model.system.Cpu(kCpu, request);
    if (request.component == kGui) return model.system.Gui(kGui, request);
    if (request.component == kComponentContainer)
        return model.system.Container(kComponentContainer, request, m_types.size());
    if (request.component == kTouch) return model.touch.Answer(kTouch, request);
    if (request.component == PadConfigurationHandler::kComponentId)
        return model.configurationHandler.Answer(request, model);
    if (request.component == kDisplay) return model.display.Answer(kDisplay, request.payload, model);
    if (request.component == kSignpad) return model.signpad.Answer(kSignpad, request.payload, model);
    if (request.component == kTiledGfx) return model.tiledGfx.Answer(kTiledGfx, request.payload, model);
    // The other components know no message yet.
    return Reply(request.component, request.payload[0], CPR_MESSAGE_ID_UNKNOWN);
}

std::optional<SimMessage> PadComponents::Kernel(const SimMessage& request) const
{
    uint8_t id = request.payload[0];
    if (id != kernel::kGetComponentTypes) return Reply(kKernel, id, CPR_MESSAGE_ID_UNKNOWN);
    // The count precedes the list, so the receiver learns how many type bytes follow.
    std::vector<uint8_t> data{static_cast<uint8_t>(m_types.size())};
    data.insert(data.end(), m_types.begin(), m_types.end());
    return Reply(kKernel, id, CPR_SUCCESS, std::move(data));
}

std::optional<SimMessage> PadComponents::Communication(const SimMessage& request, PadState& state) const
{
    const auto& p = request.payload;
    uint8_t id = p[0];
    switch (id) {
    case communication::kGetConnectionType:
        return Reply(kCommunication, id, CPR_SUCCESS, {state.ConnectionType()});
    case communication::kSetConnectionType:
        // The pad switches its connection at once and never answers.
        if (p.size() >= 2) state.SetConnectionType(p[1]);
        return std::nullopt;
    case communication::kGetOutputControl: {
        // The flag takes byte 0, bytes 1 to 3 stay zero, and the two values sit at 4 and 8.
        std::vector<uint8_t> data(12, 0);
        data[0] = state.OutputControlEnabled() ? 1 : 0;
        Put32(data, 4, state.OutputControlValue1());
        Put32(data, 8, state.OutputControlValue2());
        return Reply(kCommunication, id, CPR_SUCCESS, std::move(data));
    }
    case communication::kSetOutputControl:
        // Same layout as the answer above, moved up by one for the message id: flag at 1, values
        // at 5 and 9, 13 bytes in all. A flag other than 0 or 1 is refused before anything
        // changes.
        if (p.size() < 13 || p[1] > 1) return Reply(kCommunication, id, CPR_INVALID_VALUE);
        state.SetOutputControl(p[1] == 1, Get32(p, 5), Get32(p, 9));
        return Reply(kCommunication, id, CPR_SUCCESS);
    default:
        return Reply(kCommunication, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

std::optional<SimMessage> PadComponents::CommandContainer(const SimMessage& request, PadModel& model) const
{
    const auto& p = request.payload;
    uint8_t id = p[0];
    PadCommandContainers& containers = model.commandContainers;
    switch (id) {
    case command_container::kProcess: {
        // Ensures that the whole name field is present, so the search below stays inside the
        // payload.
        if (p.size() < command_container::kProcessLength) return Reply(kCommandContainer, id, CPR_INVALID_VALUE);
        // The name ends at its first zero byte or after 20 bytes; the flags
        // are taken and not used.
        const auto first = p.begin() + 5;
        const auto last = std::find(first, first + command_container::kFileNameLength, 0);
        // The whole chain runs before the reply is built. The reply reports success even if the
        // chain failed; the client finds that out with kGetState and kGetErrorText.
        containers.Process(std::string(first, last), model.files, model.state);
        return Reply(kCommandContainer, id, CPR_SUCCESS);
    }
    case command_container::kGetState: {
        // This read has an effect: it uses up one pending executing answer, so it must be called
        // once per request.
        const PadCommandContainers::Status status = containers.ReadState();
        std::vector<uint8_t> data(command_container::kStateValuesLength, 0);
        Put32(data, 0, status.state);
        Put32(data, 4, status.processed);
        Put32(data, 8, status.currentCommandId);
        return Reply(kCommandContainer, id, CPR_SUCCESS, std::move(data));
    }
    case command_container::kGetErrorText: {
        // The field has a fixed size and is padded with zeros, so an empty text gives an answer of
        // the same length. Reading it leaves the pending executing answers alone.
        std::vector<uint8_t> data(PadCommandContainers::kErrorTextSize, 0);
        const std::string& text = containers.ErrorText();
        std::copy_n(text.begin(), std::min(text.size(), data.size()), data.begin());
        return Reply(kCommandContainer, id, CPR_SUCCESS, std::move(data));
    }
    default:
        return Reply(kCommandContainer, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

} // namespace qelsim
