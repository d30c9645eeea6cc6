#pragma once
// The heap commands: declaring and assigning variables of every kind, array
// elements and struct members, 32-bit integer arithmetic, comparisons and
// logic, printing and dumping, and "str", which turns the rest of a command
// into a text. Every command works on the heap of the command context it
// runs in.

#include "base/Exceptions.h"
#include "interpreter/CommandNode.h"

namespace kestrun {

// A command that should have produced a value left none: "<command> produces
// no result!".
KESTRUN_DECLARE_EXCEPTION(ENoResultException, Exception);

class THeapCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
