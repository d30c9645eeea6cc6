#pragma once
// The hash-stream commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class THashStreamCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
