#include "PadMaintenance.h"

#include <algorithm>

namespace qelsim {

namespace {

constexpr uint8_t kRetvalSuccess = 0;
constexpr uint8_t kRetvalInvalidAddress = 28;
constexpr uint8_t kRetvalInvalidValue = 41;

uint32_t Get32(const Report& r, std::size_t i)
{
    return r[i] | (r[i + 1] << 8) | (r[i + 2] << 16) | (static_cast<uint32_t>(r[i + 3]) << 24);
}

void Put32(Report& r, std::size_t i, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        r[i + k] = static_cast<uint8_t>(v >> (8 * k));
}

bool InRam(uint32_t address, uint32_t count)
{
    return address >= PadMaintenance::kRamBase && address - PadMaintenance::kRamBase <= PadMaintenance::kRamSize &&
           count <= PadMaintenance::kRamSize - (address - PadMaintenance::kRamBase);
}

} // namespace

bool PadMaintenance::Command(const Report& request, Report& answer, uint8_t& result)
{
    switch (request[2]) {
    case 1: {
        uint32_t hz = Get32(request, 3);
        result = hz >= 1 && hz <= 200 ? kRetvalSuccess : kRetvalInvalidValue;
        if (result == kRetvalSuccess)
            m_displayFrequency = hz;
        return true;
    }
    case 4: result = ToFirmware(request); return true;
    case 8: {
        uint32_t mode = Get32(request, 3);
        result = mode <= 255 ? kRetvalSuccess : kRetvalInvalidValue;
        if (result == kRetvalSuccess)
            m_forcedMode = mode;
        return true;
    }
    case 9:
        result = request[3] <= 1 ? kRetvalSuccess : kRetvalInvalidValue;
        if (result == kRetvalSuccess)
            m_debugActive = request[3] == 1;
        return true;
    case 11: {
        uint32_t divider = Get32(request, 3);
        result = divider >= 1 && divider <= 255 ? kRetvalSuccess : kRetvalInvalidValue;
        if (result == kRetvalSuccess)
            m_pixelClockDivider = divider;
        return true;
    }
    case 16: {
        uint32_t address = Get32(request, 3);
        uint32_t count = request[7];
        if (count > kMaxRamBytes) {
            result = kRetvalInvalidValue;
        } else if (!InRam(address, count)) {
            result = kRetvalInvalidAddress;
        } else {
            // The answer repeats the request one byte later (byte 2 is the result).
            answer[3] = 16;
            Put32(answer, 4, address);
            answer[8] = static_cast<uint8_t>(count);
            std::copy_n(m_ram.begin() + (address - kRamBase), count, answer.begin() + 9);
            result = kRetvalSuccess;
        }
        return true;
    }
    case 17: {
        uint32_t address = Get32(request, 3);
        uint32_t count = request[7];
        if (count > kMaxRamBytes)
            result = kRetvalInvalidValue;
        else if (!InRam(address, count))
            result = kRetvalInvalidAddress;
        else {
            std::copy_n(request.begin() + 8, count, m_ram.begin() + (address - kRamBase));
            result = kRetvalSuccess;
        }
        return true;
    }
    default: return false;
    }
}

// Sub-command 4: byte 3 names the update preparer: 1 converts the clock's
// values of firmware 1.x, 2 sets the NVRAM compatibility (32 bits at 4),
// 3 checks the serial number.
uint8_t PadMaintenance::ToFirmware(const Report& request)
{
    uint8_t preparer = request[3];
    switch (preparer) {
    case 1:
    case 3: break;
    case 2: m_nvramCompatibility = Get32(request, 4); break;
    default: return kRetvalInvalidValue;
    }
    ++m_preparerRuns[preparer];
    return kRetvalSuccess;
}

} // namespace qelsim
