#pragma once
// The tool commands, with the script-control commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TToolCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
