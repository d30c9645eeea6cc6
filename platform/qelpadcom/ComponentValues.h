#pragma once
// The value lists of the component protocol as the simulator's enums:
// component types, component-protocol results, the GUI's own result, the
// signpad's mode types, the states of the command container and of the
// configuration handler, and the statuses of a tiled graphics element. The
// lists are shared with the engine (common/PadProtocol.h); the message ids are
// taken into qelsim by FeatureCommands.h.

#include "FeatureCommands.h"
#include "PadProtocol.h"

#include <cstdint>

namespace qelsim {

#define PAD_ENUMERATOR(name, value) name = value,

// clang-format off
enum ComponentType : uint8_t {
    PAD_COMPONENT_TYPES(PAD_ENUMERATOR)
};

enum CprResult : uint8_t {
    PAD_CPR_RESULTS(PAD_ENUMERATOR)
};

enum GuiResult : uint8_t {
    PAD_GUI_RESULTS(PAD_ENUMERATOR)
};

enum SignpadModeType : uint8_t {
    PAD_SIGNPAD_MODE_TYPES(PAD_ENUMERATOR)
};

enum CommandContainerState : uint8_t {
    PAD_COMMAND_CONTAINER_STATES(PAD_ENUMERATOR)
};

enum ConfigurationHandlerState : uint8_t {
    PAD_CONFIGURATION_HANDLER_STATES(PAD_ENUMERATOR)
};

enum TiledGfxStatus : uint8_t {
    PAD_TILED_GFX_STATUSES(PAD_ENUMERATOR)
};
// clang-format on

#undef PAD_ENUMERATOR

} // namespace qelsim
