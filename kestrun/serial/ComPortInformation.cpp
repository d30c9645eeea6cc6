/*
 * Lists the system's serial ports through libserialport and fills one record per port. Each port
 * first gets a hardware id string; bus name, vendor id and product id are then parsed back out of
 * that string, so the log line and the record agree. A port counts as usable when it can be opened
 * and locked for a moment, and the probe keeps nothing open afterwards.
 */
#include "serial/ComPortInformation.h"

#include "base/Text.h"

#include <cstdio>
#include <fcntl.h>
#include <libserialport.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrun {

namespace {

// Up to four hexadecimal characters after a marker; 0 when they are not.
std::uint32_t HexAfter(std::u16string_view text, std::size_t position)
{
    // The window is four characters wide whatever follows, so "12" at the end of the text gives
    // 0x12 but "12&P" gives 0. A marker at the very end leaves an empty window, which also gives
    // 0.
    const std::u16string_view digits = text.substr(position, 4);
    if (const auto value = TryStrToInt(u"$" + std::u16string(digits))) return static_cast<std::uint32_t>(*value);
    return 0;
}

// Frees the port list of libserialport when leaving scope.
struct TPortList {
    sp_port** ports = nullptr;
    ~TPortList()
    {
        if (ports != nullptr) sp_free_port_list(ports);
    }
};

std::u16string Text(const char* text)
{
    return text ? Utf8ToUtf16(text) : std::u16string();
}

std::u16string HardwareId(sp_port* port)
{
    const std::u16string name = Text(sp_get_port_name(port));
    // Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    const std::u16string base = name.substr(name.find_last_of(u'/') + 1);
    switch (sp_get_port_transport(port)) {
    case SP_TRANSPORT_USB: {
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) != SP_OK) return u"USB\\" + base;
        char ids[32];
        // Four padded digits fit the window of HexAfter: a vendor id of 0x403 is written as 0403
        // and reads back as 0x403.
        std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vid & 0xFFFF, pid & 0xFFFF);
        std::u16string id = u"USB\\" + AsciiToUtf16(ids);
        const std::u16string serial = Text(sp_get_port_usb_serial(port));
        if (!serial.empty()) id += u"\\" + serial;
        return id;
    }
    case SP_TRANSPORT_BLUETOOTH:
        return u"BLUETOOTH\\" + base;
    default:
        return u"NATIVE\\" + base;
    }
}

} // namespace

void ParseHardwareId(std::u16string_view hardwareId, std::u16string& busName, std::uint32_t& vid, std::uint32_t& pid)
{
    busName.clear();
    vid = 0;
    pid = 0;
    const std::size_t slash = hardwareId.find(u'\\');
    if (slash != std::u16string_view::npos) busName = hardwareId.substr(0, slash);
    std::size_t pidFrom = 0;
    const std::size_t v = hardwareId.find(u"VID_");
    if (v != std::u16string_view::npos) {
        vid = HexAfter(hardwareId, v + 4);
        pidFrom = v + 4;
    }
    const std::size_t p = hardwareId.find(u"PID_", pidFrom);
    if (p != std::u16string_view::npos) pid = HexAfter(hardwareId, p + 4);
}

bool IsComPortUsable(const std::u16string& devicePath)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(ToOsPath(devicePath).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // flock is advisory: it notices only holders that also use flock, as TSerialPort::Open does.
    // LOCK_NB makes it fail at once instead of waiting.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd); // also drops the lock
    return locked;
}

std::u16string FormatComPortLine(const TComPortInformation& port, std::u16string_view hardwareId)
{
    return u"  found: " + PadRight(port.DeviceName, 10) + u": " + PadRight(port.FriendlyName, 50) + u" " +
           PadRight(u"<" + std::u16string(hardwareId) + u">", 50) + u" Accessable: " + BoolToStr(port.IsUseable);
}

void EnumerateComPorts(const TLoggerPtr& logger, TComPortInformationArray& ports)
{
    ports.clear();
    auto log = [&](const std::u16string& line) {
        if (!logger.IsNull()) logger->PrintLn(line);
    };
    log(u"searching for com ports...");
    TPortList list;
    // A failed listing ends here with `ports` empty and no closing count in the log.
    if (sp_list_ports(&list.ports) != SP_OK || list.ports == nullptr) return;
    for (sp_port** p = list.ports; *p != nullptr; ++p) {
        TComPortInformation info;
        const std::u16string hardwareId = HardwareId(*p);
        ParseHardwareId(hardwareId, info.BusName, info.Vid, info.Pid);
        info.DeviceName = Text(sp_get_port_name(*p));
        info.FriendlyName = Text(sp_get_port_description(*p));
        if (info.DeviceName.empty()) continue;
        info.IsUseable = IsComPortUsable(info.DeviceName);
        log(FormatComPortLine(info, hardwareId));
        ports.push_back(std::move(info));
    }
    log(UIntToStr(ports.size()) + u" com ports found");
}

} // namespace kestrun
