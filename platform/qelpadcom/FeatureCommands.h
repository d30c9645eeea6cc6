#pragma once
// The numbers of the simulated pad's feature-report commands and of the
// sub-commands some of them carry, in the simulator's namespace. The numbers
// themselves are in common/PadProtocol.h, which the engine builds from too. A
// command missing from the tables of the pad's mode is answered with
// RETVAL_COMMAND_NOT_IMPLEMENTED.

#include "PadProtocol.h"

namespace qelsim {

PAD_PROTOCOL_NAMES()

} // namespace qelsim
