#pragma once
// The serial ports the system knows, with their USB vendor and product ids
// and whether they can be opened, for finding a pad on a serial link.

#include "base/Logger.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

struct TComPortInformation {
    std::u16string BusName;      // "USB", "NATIVE", "BLUETOOTH": the hardware id before its first "\"
    std::u16string DeviceName;   // the device path, "/dev/ttyUSB0"
    std::u16string FriendlyName; // the port's description
    std::uint32_t Vid = 0;       // USB ids; 0 when the port has none
    std::uint32_t Pid = 0;
    bool IsUseable = false; // an exclusive open succeeded during the enumeration
};
using TComPortInformationArray = std::vector<TComPortInformation>;

// Empties `ports`, then lists every serial port and logs each one:
//   "searching for com ports...", "  found: <path>: <name> <<hardware id>> Accessable: True",
//   "<n> com ports found".
void EnumerateComPorts(const TLoggerPtr& logger, TComPortInformationArray& ports);

// Reads bus name, "VID_" and "PID_" from a hardware id such as
// "USB\VID_0403&PID_6001\A1". A missing or malformed id gives 0.
void ParseHardwareId(std::u16string_view hardwareId, std::u16string& busName, std::uint32_t& vid, std::uint32_t& pid);
// Opens the port for reading and writing and takes an exclusive lock, then
// lets go again; false when either fails (another program holds it).
bool IsComPortUsable(const std::u16string& devicePath);
// The "  found: ..." line of one port.
std::u16string FormatComPortLine(const TComPortInformation& port, std::u16string_view hardwareId);

} // namespace kestrun
