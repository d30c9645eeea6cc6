#include "SimMessage.h"

#include <stdexcept>

namespace qelsim {

SimMessage SimMessage::Ssp(uint8_t component, std::vector<uint8_t> payload)
{
    SimMessage m;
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
    std::size_t n = payload.size();
    std::vector<uint8_t> out;
    if (compatibility) {
        if (n < 1 || n > 64) throw std::length_error("compatibility payload must hold 1 to 64 bytes");
        out.push_back(static_cast<uint8_t>(0x80 | (bioData ? 0x40 : 0) | (n - 1)));
    } else {
        if (n < 1 || n > 65536) throw std::length_error("SSP payload must hold 1 to 65536 bytes");
        out.push_back(component & 0x7F);
        out.push_back(static_cast<uint8_t>((n - 1) & 0xFF));
        out.push_back(static_cast<uint8_t>((n - 1) >> 8));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<SimMessage> ParseWholeMessage(std::span<const uint8_t> bytes)
{
    if (bytes.empty()) return std::nullopt;
    uint8_t first = bytes[0];
    if (first & 0x80) {
        std::size_t n = (first & 0x3F) + 1u;
        if (bytes.size() != 1 + n) return std::nullopt;
        return SimMessage::Compatibility((first & 0x40) != 0, std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    }
    if (bytes.size() < 3) return std::nullopt;
    std::size_t n = (bytes[1] | (bytes[2] << 8)) + 1u;
    if (bytes.size() != 3 + n) return std::nullopt;
    return SimMessage::Ssp(first, std::vector<uint8_t>(bytes.begin() + 3, bytes.end()));
}

} // namespace qelsim
