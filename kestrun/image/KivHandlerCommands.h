#pragma once
// The image-handler and colour commands.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TKivHandlerCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
