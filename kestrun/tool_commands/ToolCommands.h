#pragma once
// The tool command set: waiting, clock and date, the terminate flag, text
// commands, the library version and program start; the script-control
// prefixes ("secure", "ignore failure", "silent", "global", "parent",
// "context") and the script-context commands. Its registration table in
// ToolCommands.cpp holds all 150 syntaxes in their order; the handlers are
// free functions (ToolHandlers.h) in the Tool...Commands.cpp file of their
// subject, and a row enters the tree once its handler exists.

#include "interpreter/CommandNode.h"

#include <string>

namespace kestrun {

class TToolCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
