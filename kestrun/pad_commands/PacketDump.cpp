/*
 * Turns raw pad packets into log text, either as a hex dump or as one line of pen samples. The two
 * event makers return handlers that hold the fields object by shared_ptr, so it lives as long as a
 * handler does. Each packet fetches the logger afresh and is dropped silently when there is none.
 */
#include "pad_commands/PacketDump.h"

#include "base/ByteTools.h"
#include "base/Text.h"

#include <algorithm>
#include <cstdio>

namespace kestrun {

namespace {

std::uint16_t U16(const std::uint8_t* data, std::size_t at)
{
    // Low byte first: 0xE8, 0x03 gives 1000. The caller must make sure that at + 1 is inside the
    // packet.
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// Appends the ASCII text to the line.
void Append(std::u16string& line, const char* text, int length)
{
    for (int i = 0; i < length; ++i)
        line.push_back(static_cast<unsigned char>(text[i]));
}

void AppendSample(std::u16string& line, const char* format, const std::uint8_t* data, std::size_t at)
{
    char text[96];
    const int length = std::snprintf(text, sizeof text, format, U16(data, at), U16(data, at + 2), U16(data, at + 4),
                                     U16(data, at + 6));
    // snprintf returns the length the whole text would have had, so it is capped at the 95
    // characters the array can hold.
    Append(line, text, std::min<int>(length, static_cast<int>(sizeof text) - 1));
}

} // namespace

std::u16string BioDataLine(const std::uint8_t* data, std::size_t size)
{
    // The reads below go up to byte 61 unchecked, so this has to come first.
    if (data == nullptr || size < kBioDataPacketSize)
        return u"not enough bytes received: " + UIntToStr(data ? size : 0) + u" expected: " +
               UIntToStr(kBioDataPacketSize);
    std::u16string line;
    line.reserve(120);
    char counter[24];
    Append(line, counter, std::snprintf(counter, sizeof counter, "Packet[%03d]: ", data[1]));
    const std::uint8_t flags = data[61];
    if (flags & 2) AppendSample(line, "Data[1]: ln: %3d | X: %4d | Y: %4d | Z: %4d", data, 2);
    else line += u"Data[1]: -                                    ";
    if (flags & 4) AppendSample(line, " Data[2]: ln: %3d | X: %4d | Y: %4d | Z: %4d", data, 10);
    else line += u" Data[2]: -";
    return line;
}

THidDataEvent DataDumpEvent(std::shared_ptr<TPadSetFields> fields)
{
    return [fields](AHidDevice*, std::int32_t deviceId, std::uint8_t reportId, const std::uint8_t* data,
                    std::uint16_t size) {
        // Fetched once per packet, so the header and the hex dump reach the same logger even when
        // another is set in between.
        const TLoggerPtr logger = fields->DumpLogger();
        if (!logger) return;
        logger->PrintLn(u"got data from: endPoint: " + IntToStr(deviceId) + u" reportId: " + UIntToStr(reportId));
        if (data != nullptr) LogHexDump(logger, TByteView(data, size));
    };
}

THidDataEvent BioDataDumpEvent(std::shared_ptr<TPadSetFields> fields)
{
    return [fields](AHidDevice*, std::int32_t, std::uint8_t, const std::uint8_t* data, std::uint16_t size) {
        const TLoggerPtr logger = fields->DumpLogger();
        if (logger) logger->PrintLn(BioDataLine(data, size));
    };
}

} // namespace kestrun
