#pragma once
// The flow commands: functions, loops, if blocks, call, run, exit.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TScriptProcessorCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
