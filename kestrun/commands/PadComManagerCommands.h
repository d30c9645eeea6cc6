#pragma once
// The pad-manager commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPadComManagerCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
