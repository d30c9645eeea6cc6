#pragma once
// The pad's command-container component (CT_COMMAND_CONTAINER), which
// processes a container file of the pad's file system: one method per
// message, each building the request, exchanging it and checking the answer
// (ComponentRequest.h). Failures raise Exception with the "[name] " texts
// named at each method.

#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// What the state message answers; `state` is one of
// PAD_COMMAND_CONTAINER_STATES or, from 16 on, a state of a single command.
struct TCommandContainerStatus {
    std::uint32_t state = 0;
    std::uint32_t processedCommandCount = 0;
    std::uint32_t currentCommandId = 0;
};

class TCommandContainerComponent : public TComponent {
public:
    using TComponent::TComponent;

    // Starts processing the container file `fileName`, which goes as its
    // first 20 Windows-1252 bytes, zero-filled. "[CcProcessCommandContainer] "
    // texts.
    void Process(std::uint32_t flags, std::u16string_view fileName) const;
    // An answer of any other length than its three values is refused.
    // "[CcGetState] " texts.
    TCommandContainerStatus GetState() const;
    // The last error text, up to its first zero byte; an answer of any other
    // length than its 64-byte text is refused. "[CcGetErrorText] " texts.
    std::u16string GetErrorText() const;
};

} // namespace kestrun
