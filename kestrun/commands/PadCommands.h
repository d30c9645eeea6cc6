#pragma once
// The pad command set: every script command that begins with "pad". Its
// commands work on the context's default pad or on a pad given by its index
// in the pad manager's list.
//
// Failures, by kind of command: a command over one pad-object method that
// answers a pad result logs "<prefix> failed: res = <result text>" and
// returns 1, and the script goes on; a component command raises Exception
// (see ComponentRequest.h), which ends the script; the raw report commands
// log a plain line and return 1.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPadCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
