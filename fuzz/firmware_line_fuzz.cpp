// Feeds arbitrary text to the firmware-line parser of "pad bl flash": every
// line is the end, a data line of 48 bytes or a sector end of 32 bytes, or
// raises our conversion error with the failing pair in its state; nothing
// else comes out.
#include "base/Exceptions.h"
#include "pad_commands/FirmwareLines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun::pad;
    // Two bytes a UTF-16 unit, lines split at LF.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string line = text.substr(start, end - start);
        std::vector<std::uint8_t> bytes;
        TFirmwareParse state;
        try {
            const TFirmwareLineKind kind = ParseFirmwareLine(line, bytes, state);
            if (kind == TFirmwareLineKind::End && !line.empty()) std::abort();
            if (kind == TFirmwareLineKind::Data && (bytes.size() != kFirmwareDataBytes || line[0] == u'.'))
                std::abort();
            if (kind == TFirmwareLineKind::SectorEnd && (bytes.size() != kFirmwareHashBytes || line[0] != u'.'))
                std::abort();
        } catch (const kestrun::EConvertError&) {
            const std::size_t limit = line[0] == u'.' ? kFirmwareHashBytes : kFirmwareDataBytes;
            if (line.empty() || state.position >= limit || state.convertSource.empty() ||
                state.convertSource[0] != u'$' || state.convertSource.size() > 3)
                std::abort();
        }
        start = end + 1;
    }
    return 0;
}
