#pragma once
// The numbers of the pad's feature-report commands and of the sub-commands
// some of them carry, in Kestrun's namespace. The numbers themselves are in
// common/PadProtocol.h, which the pad simulator builds from too.

#include "PadProtocol.h"

namespace kestrun {

PAD_PROTOCOL_NAMES()

} // namespace kestrun
