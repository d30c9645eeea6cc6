#pragma once
// The numbers of the pad's feature-report commands and of the sub-commands
// some of them carry, in Kestrun's namespace. The numbers themselves are in
// common/PadProtocol.h, which the pad simulator builds from too.

#include "PadProtocol.h"

namespace kestrun {

namespace feature = pad_protocol::feature;
namespace bootloader = pad_protocol::bootloader;
namespace special = pad_protocol::special;
namespace configuration = pad_protocol::configuration;
namespace dialog = pad_protocol::dialog;

} // namespace kestrun
