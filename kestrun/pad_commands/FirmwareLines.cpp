/*
 * Reads one line of text into a kind and its bytes: the first character picks the kind and with it
 * the byte count, and the parse state moves ahead of each conversion, so it still names the
 * failing byte when EConvertError leaves.
 */
#include "pad_commands/FirmwareLines.h"

#include "base/Exceptions.h"

#include "ShownText.h"

namespace kestrun::pad {

namespace {

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

void ParseBytes(std::u16string_view line, std::size_t count, std::vector<std::uint8_t>& bytes, TFirmwareParse& state)
{
    bytes.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        state.position = i;
        // Skips the line's first character: byte 0 stands at characters 1 and 2, byte 47 at 95 and
        // 96. A data line thus needs 97 characters, and what follows them is not read.
        const std::size_t at = 1 + 2 * i;
        const std::u16string_view pair = at < line.size() ? line.substr(at, 2) : std::u16string_view();
        state.convertSource = u"$" + std::u16string(pair);
        if (pair.size() < 2) throw EConvertError(u"the line is too short for its bytes");
        const int high = HexDigit(pair[0]);
        const int low = HexDigit(pair[1]);
        if (high < 0 || low < 0)
            throw EConvertError(u"'" + shown_text::Shown(state.convertSource) + u"' is not a valid integer value");
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

} // namespace

TFirmwareLineKind ParseFirmwareLine(std::u16string_view line, std::vector<std::uint8_t>& bytes, TFirmwareParse& state)
{
    state.position = 0;
    if (line.empty()) return TFirmwareLineKind::End;
    if (line[0] == u'.') {
        ParseBytes(line, kFirmwareHashBytes, bytes, state);
        return TFirmwareLineKind::SectorEnd;
    }
    ParseBytes(line, kFirmwareDataBytes, bytes, state);
    return TFirmwareLineKind::Data;
}

} // namespace kestrun::pad
