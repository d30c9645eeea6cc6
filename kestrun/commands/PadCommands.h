#pragma once
// The pad command set.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPadCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
