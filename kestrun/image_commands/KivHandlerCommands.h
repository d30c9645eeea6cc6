#pragma once
// The colour and image-handler commands: colours in the byte layout of
// libkiv_handler.so, the library itself, its handlers and their images.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TKivHandlerCommands : public TAbstractCommandClass {
public:
    // A new set drops the logger a set before it took.
    TKivHandlerCommands();
    // Lets go of the logger taken, so that it ends with the library's start.
    ~TKivHandlerCommands() override;
    TCommandTable Table() const override;
};

} // namespace kestrun
