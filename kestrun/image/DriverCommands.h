#pragma once
// The dialog-driver commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TDriverCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
