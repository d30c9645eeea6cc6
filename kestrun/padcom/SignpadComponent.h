#pragma once
// The signpad component: the pad's operating modes listed, read and
// switched, the sub-commands of each mode family (buttons, view sizes,
// button events, the boot screen's progress and texts), and the pad's reset
// and soft reset. Every answer goes to the log before it is judged; failures
// read "[name] ..." with the name of the command that asked.

#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun {

class TSignpadComponent : public TComponent {
public:
    struct TSize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    using TComponent::TComponent;

    // The pad restarts at once and sends no answer.
    void Reset() const;
    void ResetSoft(std::uint32_t strategy) const;
    // The types of the pad's modes, in the pad's order.
    std::vector<std::uint32_t> ModeEnumerate() const;
    std::uint8_t ModeCurrentGet() const;
    void ModeCurrentSet(std::uint8_t modeId, std::uint32_t enter, std::uint32_t leave) const;

    // The sub-commands of a mode. Those that several mode families share
    // take the name their failures carry.
    void ButtonsRefresh(std::uint8_t modeId, std::u16string_view name) const;
    TSize SizeGet(std::uint8_t modeId, std::u16string_view name) const;
    std::uint32_t ButtonLastEventGet(std::uint8_t modeId, std::u16string_view name) const;
    std::uint32_t ConfirmButtonLastEventGet(std::uint8_t modeId) const;
    void BootProgressSet(std::uint8_t modeId, std::uint32_t progress) const;
    // The boot texts go as kBootTextLength bytes, one per character.
    void BootSerialSet(std::uint8_t modeId, std::u16string_view serial) const;
    void BootSerialReset(std::uint8_t modeId) const;
    void BootVersionSet(std::uint8_t modeId, std::u16string_view version) const;
    void BootVersionReset(std::uint8_t modeId) const;
    void BootRefresh(std::uint8_t modeId) const;

private:
    // A mode sub-command of `length` payload bytes: [1] the mode id, [2] the
    // sub-command; the caller fills the rest.
    TSspMessage ModeRequest(std::int32_t length, std::uint8_t modeId, std::uint8_t subCommand) const;
    TSspMessage ExchangeLogged(TSspMessage& request, std::u16string_view name) const;
    std::uint32_t EventGet(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view name) const;
    void Plain(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view name) const;
    void BootText(std::uint8_t modeId, std::uint8_t subCommand, std::u16string_view text,
                  std::u16string_view name) const;
};

} // namespace kestrun
