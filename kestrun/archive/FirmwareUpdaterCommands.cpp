#include "archive/FirmwareUpdaterCommands.h"

#include "interpreter/CommandTable.h"

namespace kestrun {

// The set is created in its place among the command sets; its table grows
// as the handlers are built.
TCommandTable TFirmwareUpdaterCommands::Table() const
{
    return {};
}

} // namespace kestrun
