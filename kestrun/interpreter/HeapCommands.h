#pragma once
// The heap commands: variables, arithmetic, comparisons, printing.

#include "interpreter/CommandNode.h"

namespace kestrun {

class THeapCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
