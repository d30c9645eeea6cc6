#pragma once
// The pad-manager commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPadComManagerCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
