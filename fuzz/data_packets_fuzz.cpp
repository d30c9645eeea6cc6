// Feeds arbitrary bytes as a run of packets that a pad sends on its own (each
// packet's length in the first byte of its piece) to the data checker and to
// the bio-data dump: no packet may be read past its end, every arrived
// packet is either received or counted lost, and a dump line stays within
// its fields' widths (numbers of up to five digits).
#include "pad_commands/DataChecker.h"
#include "pad_commands/PacketDump.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TDataChecker checker([] { return 1000u; });
    std::uint32_t received = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        // A copy of exactly the packet's bytes, so that a read past it shows.
        const std::vector<std::uint8_t> packet(data + at + 1, data + at + 1 + length);
        checker.DataHandler(nullptr, 0, 0, packet.data(), static_cast<std::uint16_t>(packet.size()));
        ++received;
        const std::u16string line = BioDataLine(packet.data(), packet.size());
        if (packet.size() >= kBioDataPacketSize && (line.rfind(u"Packet[", 0) != 0 || line.size() > 120)) std::abort();
        at += 1 + length;
    }
    const TDataChecker::TStats stats = checker.GetStats();
    if (stats.packetsArrived != received + stats.packetsLost || stats.packetsLost > 255u * received) std::abort();
    return 0;
}
