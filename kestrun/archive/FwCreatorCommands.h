#pragma once
// The firmware creator commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TFwCreatorCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
