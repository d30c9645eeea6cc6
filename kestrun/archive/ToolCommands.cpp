#include "archive/ToolCommands.h"

namespace kestrun {

// The set is created in its place among the command sets; it registers its
// commands here as their handlers are built.
void TToolCommands::Initialize()
{
}

} // namespace kestrun
