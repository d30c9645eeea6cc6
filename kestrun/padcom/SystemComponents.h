#pragma once
// The pad's RAM, CPU and GUI components and its component container: one
// method per message, each building the request, exchanging it and checking
// the answer (ComponentRequest.h). Failures raise Exception with the texts
// named at each method.

#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun {

// The RAM (CT_RAM).
class TRamComponent : public TComponent {
public:
    using TComponent::TComponent;

    // The free RAM in whole units of `granularity` bytes; an answer of any
    // other length than id, result and the 32-bit space is refused.
    // "[RamCurrentFreeSpaceGet] " texts.
    std::uint32_t CurrentFreeSpaceGet(std::uint32_t granularity) const;
    // The RAM from `address`: the data the answer announces after its address
    // and length, which must all be there. "[RamRead] " texts.
    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;
};

// The CPU (CT_CPU).
class TCpuComponent : public TComponent {
public:
    using TComponent::TComponent;

    // "[CpuCurrentTicksPerSecondGet] " texts.
    std::uint32_t TicksPerSecondGet() const;
    // "[CpuCurrentTicksPerSecondSet] " texts.
    void TicksPerSecondSet(std::uint32_t ticks) const;
};

// The GUI (CT_GUI).
class TGuiComponent : public TComponent {
public:
    using TComponent::TComponent;

    // The id of the dialog of this type and name (its first 40 characters go,
    // a character above 127 as "?"). Logs "Gui[component] searching
    // name[type]" before the request and "name[type] id = N" after it. Its
    // texts begin "GuiGetDialogId: ": "SspReceive failed!" when nothing came,
    // "unknown message id received: N", "not enough bytes received: N should
    // be: M", and for an error result "dialog type: T name: "NAME" not found
    // component id: C error: " with the result's text.
    std::uint32_t DialogIdGet(std::uint8_t type, std::u16string_view name) const;
};

// The component container (CT_COMPONENT_CONTAINER).
class TComponentContainer : public TComponent {
public:
    using TComponent::TComponent;

    // Switches the component of the pad on or off.
    // "[ComponentContainerComponentActiveSet] " texts.
    void ComponentActiveSet(std::uint32_t componentId, bool active) const;
};

} // namespace kestrun
