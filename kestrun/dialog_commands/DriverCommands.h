#pragma once
// The dialog-driver commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TDriverCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
