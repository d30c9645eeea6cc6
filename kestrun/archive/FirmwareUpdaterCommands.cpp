#include "archive/FirmwareUpdaterCommands.h"

namespace kestrun {

// The set is created in its place among the command sets; it registers its
// commands here as their handlers are built.
void TFirmwareUpdaterCommands::Initialize()
{
}

} // namespace kestrun
