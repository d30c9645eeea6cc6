/*
 * Decodes Intel HEX text into a fixed-size flash image in memory. LoadHexFile reads the file whole
 * and passes its bytes to LoadHex, which cuts them into lines and gives each to ParseHexLine. The
 * lines share the address base: an extended address record sets it, and the data records after it
 * are placed relative to it. A record is checked for length, checksum and range before it touches
 * the image, and the first one that fails ends the load.
 */
#include "archive/FlashImage.h"

#include "base/HeldFileChanges.h"
#include "base/Stream.h"
#include "base/Text.h"

namespace kestrun {

namespace {

// A field of hex digits; anything else raises EConvertError.
std::uint32_t HexField(std::string_view line, std::size_t start, std::size_t count)
{
    // The "$" prefix makes StrToInt64 read the digits as hex.
    return static_cast<std::uint32_t>(StrToInt64(u"$" + AsciiToUtf16(line.substr(start, count))));
}

} // namespace

TFlashImage::TFlashImage() = default;

const std::vector<std::uint8_t>& TFlashImage::FirmwareBuffer() const
{
    // One block of zeros serves all images that have no data yet. A reference taken before the
    // first data record therefore does not show what is loaded later; call again after a load.
    static const std::vector<std::uint8_t> kEmptyImage(kSize, 0);
    return m_FirmwareBuffer.empty() ? kEmptyImage : m_FirmwareBuffer;
}

TFlashImage::TLineResult TFlashImage::ParseHexLine(std::string_view line, std::size_t lineNumber, TLogger& log)
{
    // ":", count (2), address (4), type (2), then 2 digits per data byte.
    constexpr std::size_t kFixed = 9;
    if (line.empty()) {
        log.PrintLn(u"empty line");
        return TLineResult::Failed;
    }
    if (line.size() < kFixed) {
        log.PrintLn(u"line too short: " + AnsiToUtf16(line));
        return TLineResult::Failed;
    }
    // In ":0400100001020304E2" the count is 4, the address $0010 and the type 0; the data starts
    // at index 9 and the checksum at 9 + 2 * 4 = 17.
    const std::uint32_t count = HexField(line, 1, 2);
    const std::uint32_t address = HexField(line, 3, 4);
    const std::uint32_t type = HexField(line, 7, 2);
    if (line.size() < kFixed + 2 * count) {
        log.PrintLn(u"line too short for " + UIntToStr(count) + u" data bytes: " + AnsiToUtf16(line));
        return TLineResult::Failed;
    }
    // Every byte of the record, its checksum included, sums to 0 modulo 256:
    // a record that does not is damaged and none of its fields is trusted.
    if (line.size() < kFixed + 2 * count + 2) {
        log.PrintLn(u"no checksum in line " + UIntToStr(lineNumber) + u": " + AnsiToUtf16(line));
        return TLineResult::Failed;
    }
    // Only the low 8 bits of the sum matter, so the address can be added whole for its low byte.
    // For the record above: 4 + $10 + 1 + 2 + 3 + 4 = $1E, and $1E + $E2 = $100, which passes.
    std::uint32_t sum = count + (address >> 8) + address + type;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += HexField(line, kFixed + 2 * i, 2);
    const std::uint32_t checksum = HexField(line, kFixed + 2 * count, 2);
    if (((sum + checksum) & 0xFF) != 0) {
        // The outer mask turns $100 into 0 when the sum's low byte is already 0.
        log.PrintLn(u"wrong checksum in line " + UIntToStr(lineNumber) + u": $" + IntToHex(checksum, 2) +
                    u", the record needs $" + IntToHex((0x100 - (sum & 0xFF)) & 0xFF, 2));
        return TLineResult::Failed;
    }
    switch (type) {
    case 0: {
        // Held in 64 bits, since a high base plus address plus count could wrap around in 32 bits
        // and pass the range check.
        const std::uint64_t start = static_cast<std::uint64_t>(m_FlashBaseAddress) + address;
        if (start + count > kSize) {
            log.PrintLn(u"record outside the flash image: $" + IntToHex(start, 5) + u", " + UIntToStr(count) +
                        u" bytes");
            return TLineResult::Failed;
        }
        std::vector<std::uint8_t> bytes(count);
        for (std::uint32_t i = 0; i < count; ++i)
            bytes[i] = static_cast<std::uint8_t>(HexField(line, 9 + 2 * i, 2));
        // Made only after the range check, so a refused record leaves the buffer empty.
        if (m_FirmwareBuffer.empty()) m_FirmwareBuffer.assign(kSize, 0);
        std::copy(bytes.begin(), bytes.end(), m_FirmwareBuffer.begin() + static_cast<std::ptrdiff_t>(start));
        return TLineResult::Taken;
    }
    case 1:
        return TLineResult::EndOfFile;
    case 3:
    case 5:
        return TLineResult::Taken;
    case 4:
        // The data is the upper 16 bits of the address: "0007" gives the base $70000. It holds
        // until the next record of type 4 or the next load.
        m_FlashBaseAddress = count == 0 ? 0 : HexField(line, 9, 2 * count) << 16;
        return TLineResult::Taken;
    default:
        log.PrintLn(u"RecordType unknown: " + UIntToStr(type));
        return TLineResult::Failed;
    }
}

int TFlashImage::LoadHex(std::string_view text, TLogger& log)
{
    // An extended address belongs to the file that set it.
    m_FlashBaseAddress = 0;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line break. A final break adds no empty line, because the
        // loop ends once start reaches the size; an empty line in the middle fails the load.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        const TLineResult result = ParseHexLine(line, ++lineNumber, log);
        if (result == TLineResult::Failed) {
            log.PrintLn(u"[LoadHexFileCommand] ParseHexLine failed");
            return 1;
        }
        // Whatever follows the end record is not looked at.
        if (result == TLineResult::EndOfFile) break;
    }
    log.Print(u"done");
    return 0;
}

int TFlashImage::LoadHexFile(const std::u16string& fileName, TLogger& log)
{
    log.PrintLn(u"Loading HexFile \"" + fileName + u"\"...");
    TMemoryStream file;
    file.LoadFromFile(HostFileAccess(fileName, &log));
    const auto& bytes = file.Bytes();
    // The view points into the file's memory, which lives until LoadHex has returned.
    return LoadHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), log);
}

} // namespace kestrun
