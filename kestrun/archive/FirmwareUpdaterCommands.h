#pragma once
// The commands of firmware update resources.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TFirmwareUpdaterCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
