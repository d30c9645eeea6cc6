#pragma once
// The test commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TTestCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
