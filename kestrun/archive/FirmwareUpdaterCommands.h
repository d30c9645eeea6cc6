#pragma once
// The commands of firmware update resources.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TFirmwareUpdaterCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
