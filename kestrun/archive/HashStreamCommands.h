#pragma once
// The hash-stream commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class THashStreamCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
