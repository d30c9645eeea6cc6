#pragma once
// The firmware creator commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TFwCreatorCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
