/*
 * Answers the signpad messages of a simulated pad from a small in-memory state and lets tests read
 * and change that state by name. Answer dispatches on the first request byte and hands mode
 * commands to ModeCommand, where the type of the addressed mode decides which sub-commands are
 * known. Both sides share the mode list: a button event or size stored through SetValue is what a
 * later request reads. Restart clears the current mode, its parameters and the boot data, while
 * counters and mode values survive it.
 */
#include "SignpadComponent.h"

#include "PadComponents.h"
#include "PadModel.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

namespace qelsim {

namespace {

constexpr uint32_t kMaxProgress = 100;

} // namespace

// A mode's position in this list is its id in requests and in the names NamedMode parses, so
// reordering the entries changes both. Each entry holds type, button event, width and height, in
// that order.
SignpadComponent::SignpadComponent()
    // Modes 0 to 4 with the sizes of an 800 x 480 screen: a signature box and
    // a document longer than the screen.
    : m_modes{{MT_SIGNATURE, 0, 640, 240},
              {MT_DOC_VIEW, 0, 800, 1600},
              {MT_DOC_SIGN, 0, 800, 1600},
              {MT_SIGNATURE_CONFIRM, 0, 0, 0},
              {MT_BOOT, 0, 0, 0}}
{
}

void SignpadComponent::Restart()
{
    // The reset, soft reset and refresh counters are left alone, so tests can still read them
    // after a restart.
    m_current = 0;
    m_enterParam = 0;
    m_leaveParam = 0;
    m_bootProgress = 0;
    m_bootSerial.clear();
    m_bootVersion.clear();
}

// Byte 0 of the request is the message id and must be present; the cases check the length they
// need beyond it.
std::optional<SimMessage> SignpadComponent::Answer(uint8_t component, const std::vector<uint8_t>& p, PadModel& model)
{
    const uint8_t id = p[0];
    switch (id) {
    case signpad::kModeEnumerate: {
        std::vector<uint8_t> data{static_cast<uint8_t>(m_modes.size())};
        for (const Mode& mode : m_modes) {
            const auto type = U32Bytes(mode.type);
            data.insert(data.end(), type.begin(), type.end());
        }
        return UiReply(component, id, CPR_SUCCESS, std::move(data));
    }
    case signpad::kModeCommand:
        return ModeCommand(component, p);
    case signpad::kModeCurrentGet:
        return UiReply(component, id, CPR_SUCCESS, {m_current});
    case signpad::kModeCurrentSet:
        // Byte 1 is the mode, bytes 2 to 5 the enter parameter and bytes 6 to 9 the leave
        // parameter, hence ten bytes. The check precedes the first assignment, so a refused
        // request changes nothing.
        if (p.size() < 10 || p[1] >= m_modes.size()) return UiReply(component, id, CPR_INVALID_VALUE);
        m_current = p[1];
        m_enterParam = Get32(p, 2);
        m_leaveParam = Get32(p, 6);
        return UiReply(component, id, CPR_SUCCESS);
    case signpad::kReset:
        // The pad restarts in place and sends nothing.
        ++m_resets;
        model.Restart();
        return std::nullopt;
    case signpad::kResetSoft:
        if (p.size() < 5) return UiReply(component, id, CPR_INVALID_VALUE);
        ++m_softResets;
        m_softResetStrategy = Get32(p, 1);
        // Unlike Restart, this keeps the enter and leave parameters and the boot progress and
        // texts.
        m_current = 0;
        return UiReply(component, id, CPR_SUCCESS);
    default:
        return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

SimMessage SignpadComponent::ModeCommand(uint8_t component, const std::vector<uint8_t>& p)
{
    // This error carries no mode id or sub-command, because p[1] and p[2] can be relied on only
    // after the check.
    if (p.size() < 3 || p[1] >= m_modes.size()) return UiReply(component, signpad::kModeCommand, CPR_INVALID_VALUE);
    Mode& mode = m_modes[p[1]];
    const uint8_t sub = p[2];
    // Answers repeat the mode id and the sub-command before their values.
    const auto reply = [&](uint8_t result, std::vector<uint8_t> values = {}) {
        std::vector<uint8_t> data{p[1], sub};
        data.insert(data.end(), values.begin(), values.end());
        return UiReply(component, signpad::kModeCommand, result, std::move(data));
    };
    switch (mode.type) {
    case MT_SIGNATURE:
    case MT_DOC_VIEW:
    case MT_DOC_SIGN:
        if (sub == signpad::kButtonsRefresh) {
            ++m_buttonsRefreshes;
            return reply(CPR_SUCCESS);
        }
        if (sub == signpad::kSizeGet) {
            std::vector<uint8_t> values = U32Bytes(mode.width);
            const auto height = U32Bytes(mode.height);
            values.insert(values.end(), height.begin(), height.end());
            return reply(CPR_SUCCESS, std::move(values));
        }
        // Reading the event does not clear it: repeated requests get the same value until a test
        // sets another.
        if (sub == signpad::kButtonLastEventGet) return reply(CPR_SUCCESS, U32Bytes(mode.buttonEvent));
        break;
    case MT_SIGNATURE_CONFIRM:
        if (sub == signpad::kConfirmButtonLastEventGet) return reply(CPR_SUCCESS, U32Bytes(mode.buttonEvent));
        break;
    case MT_BOOT:
        switch (sub) {
        case signpad::kBootProgressSet:
            // The value fills bytes 3 to 6, so seven bytes are needed. 100 is accepted; 101 is
            // refused and the old progress stays.
            if (p.size() < 7 || Get32(p, 3) > kMaxProgress) return reply(CPR_INVALID_VALUE);
            m_bootProgress = Get32(p, 3);
            return reply(CPR_SUCCESS);
        case signpad::kBootSerialSet:
        case signpad::kBootVersionSet:
            // The whole text field must be present even for a short text, which ends at its first
            // zero. The call below needs its qelsim:: because the member GetText hides the free
            // function of that name.
            if (p.size() < 3 + signpad::kBootTextLength) return reply(CPR_INVALID_VALUE);
            (sub == signpad::kBootSerialSet ? m_bootSerial : m_bootVersion) =
                qelsim::GetText(p, 3, signpad::kBootTextLength);
            return reply(CPR_SUCCESS);
        case signpad::kBootSerialReset:
            m_bootSerial.clear();
            return reply(CPR_SUCCESS);
        case signpad::kBootVersionReset:
            m_bootVersion.clear();
            return reply(CPR_SUCCESS);
        case signpad::kBootRefresh:
            ++m_bootRefreshes;
            return reply(CPR_SUCCESS);
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Reached when the sub-command does not belong to the mode's family, such as a size request to
    // the boot mode.
    return reply(CPR_MESSAGE_ID_UNKNOWN);
}

// For "signpad_mode2_width" the 12 characters of the prefix and the 6 of "_width" are cut off, and
// the remaining "2" selects entry 2. The pointer leads into m_modes, so SetValue changes the mode
// itself through it.
SignpadComponent::Mode* SignpadComponent::NamedMode(const std::string& name, const std::string& field)
{
    const std::string prefix = "signpad_mode";
    const std::string suffix = "_" + field;
    // At least one character must remain between prefix and suffix: "signpad_mode_width" has
    // exactly 12 + 6 and is refused. This also keeps the subtraction for the index from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return nullptr;
    const std::string index = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Exactly one digit is accepted, so a mode with index 10 or above could not be named.
    if (index.size() != 1 || index[0] < '0' || index[0] > '9') return nullptr;
    const std::size_t i = static_cast<std::size_t>(index[0] - '0');
    return i < m_modes.size() ? &m_modes[i] : nullptr;
}

bool SignpadComponent::SetValue(const std::string& name, uint32_t value)
{
    if (name == "signpad_current_mode") {
        if (value >= m_modes.size()) return false;
        m_current = static_cast<uint8_t>(value);
    } else if (Mode* mode = NamedMode(name, "button_event")) {
        mode->buttonEvent = value;
    } else if (Mode* mode = NamedMode(name, "width")) {
        mode->width = value;
    } else if (Mode* mode = NamedMode(name, "height")) {
        mode->height = value;
    } else {
        return false;
    }
    return true;
}

bool SignpadComponent::GetValue(const std::string& name, uint32_t& value) const
{
    const std::pair<const char*, uint32_t> values[] = {
        {"signpad_current_mode", m_current},         {"signpad_enter_param", m_enterParam},
        {"signpad_leave_param", m_leaveParam},       {"signpad_resets", m_resets},
        {"signpad_soft_resets", m_softResets},       {"signpad_soft_reset_strategy", m_softResetStrategy},
        {"signpad_boot_progress", m_bootProgress},   {"signpad_buttons_refreshes", m_buttonsRefreshes},
        {"signpad_boot_refreshes", m_bootRefreshes},
    };
    for (const auto& [known, current] : values)
        if (name == known) {
            value = current;
            return true;
        }
    // NamedMode is not const because SetValue writes through its result; here the result is only
    // read.
    auto* self = const_cast<SignpadComponent*>(this);
    if (const Mode* mode = self->NamedMode(name, "button_event")) value = mode->buttonEvent;
    else if (const Mode* mode = self->NamedMode(name, "width")) value = mode->width;
    else if (const Mode* mode = self->NamedMode(name, "height")) value = mode->height;
    else return false;
    return true;
}

bool SignpadComponent::GetText(const std::string& name, std::string& text) const
{
    // A cleared text still counts as success; false means an unknown name and leaves text
    // unchanged.
    if (name == "signpad_boot_serial") text = m_bootSerial;
    else if (name == "signpad_boot_version") text = m_bootVersion;
    else return false;
    return true;
}

} // namespace qelsim
