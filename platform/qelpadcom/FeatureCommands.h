#pragma once
// The numbers of the simulated pad's feature-report commands and of the
// sub-commands some of them carry, in the simulator's namespace. The numbers
// themselves are in common/PadProtocol.h, which the engine builds from too. A
// command missing from the tables of the pad's mode is answered with
// RETVAL_COMMAND_NOT_IMPLEMENTED.

#include "PadProtocol.h"

namespace qelsim {

namespace feature = pad_protocol::feature;
namespace bootloader = pad_protocol::bootloader;
namespace special = pad_protocol::special;
namespace configuration = pad_protocol::configuration;
namespace dialog = pad_protocol::dialog;
namespace hid_stream = pad_protocol::hid_stream;
namespace pen = pad_protocol::pen;
namespace container_file = pad_protocol::container_file;

// Message ids of the components.
using pad_protocol::kGetMaximumPayloadLength;
namespace kernel = pad_protocol::kernel;
namespace communication = pad_protocol::communication;
namespace configuration_handler = pad_protocol::configuration_handler;
namespace display = pad_protocol::display;
namespace touch = pad_protocol::touch;
namespace signpad = pad_protocol::signpad;
namespace gui = pad_protocol::gui;
namespace command_container = pad_protocol::command_container;
namespace tiled_gfx = pad_protocol::tiled_gfx;
namespace ram = pad_protocol::ram;
namespace cpu = pad_protocol::cpu;
namespace component_container = pad_protocol::component_container;

} // namespace qelsim
