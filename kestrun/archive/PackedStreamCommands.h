#pragma once
// The packed-stream writer and reader commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPackedStreamCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
