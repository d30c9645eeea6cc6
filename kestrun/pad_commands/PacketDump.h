#pragma once
// What the data-reception commands do with the packets a pad sends on its
// own: dump them as hex, or print them as pen samples (the bio-data dump).
// The handlers run on the pad library's thread that delivers packets; they
// read the logger of the set's fields at each packet, so a later
// installation from another context redirects their output.

#include "pad_commands/PadSetFields.h"
#include "padcom/HidDevice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrun {

// The shortest packet that carries the bio-data flags (byte 61).
inline constexpr std::size_t kBioDataPacketSize = 62;

// One line of the bio-data dump: "Packet[nnn]: " with the counter (byte 1),
// then sample 1 (bytes 2 to 9) when flag bit 1 of byte 61 is set, sample 2
// (bytes 10 to 17) when bit 2 is set, dashes otherwise. A packet shorter
// than 62 bytes gives the "not enough bytes received" line.
std::u16string BioDataLine(const std::uint8_t* data, std::size_t size);

// "got data from: endPoint: E reportId: R" and a hex dump of the packet.
THidDataEvent DataDumpEvent(std::shared_ptr<TPadSetFields> fields);
// The bio-data line of every packet.
THidDataEvent BioDataDumpEvent(std::shared_ptr<TPadSetFields> fields);

} // namespace kestrun
