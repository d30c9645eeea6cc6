#include "archive/TestCommands.h"

#include "interpreter/CommandTable.h"

namespace kestrun {

// The set is created in its place among the command sets; its table grows
// as the handlers are built.
TCommandTable TTestCommands::Table() const
{
    return {};
}

} // namespace kestrun
