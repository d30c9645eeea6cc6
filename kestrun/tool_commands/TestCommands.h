#pragma once
// The test commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TTestCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
