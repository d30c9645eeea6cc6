/*
 * Builds, writes and reads pad messages, leaving the header layout to the ssp framing functions.
 * Generate checks the payload size, writes the header and copies the payload behind it.
 * ParseWholeMessage goes the other way and builds its result through the two factories, so a
 * parsed message obeys the same field rules.
 */
#include "SimMessage.h"

#include "SspFraming.h"

#include <algorithm>
#include <stdexcept>

namespace qelsim {

namespace ssp = pad_protocol::ssp;

SimMessage SimMessage::Ssp(uint8_t component, std::vector<uint8_t> payload)
{
    SimMessage m;
    // Only the low 7 bits of the id are kept: 0x85 becomes 0x05.
    m.component = component & 0x7F;
    m.payload = std::move(payload);
    return m;
}

SimMessage SimMessage::Compatibility(bool bioData, std::vector<uint8_t> payload)
{
    SimMessage m;
    m.compatibility = true;
    m.bioData = bioData;
    m.payload = std::move(payload);
    return m;
}

std::vector<uint8_t> SimMessage::Generate() const
{
    const ssp::Header header{compatibility, bioData, component, payload.size()};
    if (!ssp::LengthFits(compatibility, payload.size()))
        throw std::length_error(compatibility ? "compatibility payload must hold 1 to 64 bytes"
                                              : "SSP payload must hold 1 to 65536 bytes");
    std::vector<uint8_t> out(header.MessageLength());
    const std::size_t headerLength = ssp::WriteHeader(header, out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(headerLength));
    return out;
}

std::optional<SimMessage> ParseWholeMessage(std::span<const uint8_t> bytes)
{
    const std::optional<ssp::Header> header = ssp::ReadHeader(bytes);
    // Equality turns away a truncated message as well as one with bytes after it.
    if (!header || bytes.size() != header->MessageLength()) return std::nullopt;
    std::vector<uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(header->HeaderLength()), bytes.end());
    if (header->compatibility) return SimMessage::Compatibility(header->bioData, std::move(payload));
    return SimMessage::Ssp(header->component, std::move(payload));
}

} // namespace qelsim
