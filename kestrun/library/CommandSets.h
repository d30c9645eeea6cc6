#pragma once
// The library's command sets: the one place that names all of them, in the
// order the engine registers them (the order decides which set's syntax a
// shared word reaches first and the order of "pt" and "help").

#include "interpreter/CommandNode.h"

#include <memory>
#include <vector>

namespace kestrun {

struct TNamedCommandSet {
    const char* name; // a short name for listings and tests ("pad", "tool", ...)
    std::unique_ptr<TAbstractCommandClass> set;
};

// Every set, newly made, with its name.
std::vector<TNamedCommandSet> CreateNamedCommandSets();
// Every set, newly made, as the command processor takes them.
TCommandSets CreateCommandSets();

} // namespace kestrun
