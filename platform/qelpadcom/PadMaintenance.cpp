/*
 * Carries out the pad's special commands and remembers the settings they change. Command picks the
 * case by the sub-command at byte 2; for one it does not know it returns false and leaves result
 * and answer alone, so that the caller can try elsewhere. A setting with a range is stored only
 * after its value passed the check, so a refused command changes nothing. The debug RAM is a
 * separate block addressed from kRamBase.
 */
#include "PadMaintenance.h"

#include "FeatureCommands.h"
#include "SimBytes.h"

#include <algorithm>

namespace qelsim {

namespace {

// The offset is checked before the room behind it is computed, so nothing wraps. At 0x2000FFF0 16
// bytes are left: count 16 passes, 17 does not; the address just past the end passes with count 0.
bool InRam(uint32_t address, uint32_t count)
{
    return address >= PadMaintenance::kRamBase && address - PadMaintenance::kRamBase <= PadMaintenance::kRamSize &&
           count <= PadMaintenance::kRamSize - (address - PadMaintenance::kRamBase);
}

} // namespace

bool PadMaintenance::Command(const Report& request, Report& answer, uint8_t& result)
{
    switch (request[2]) {
    case special::kDisplayFrequency: {
        uint32_t hz = Get32(request, 3);
        result = hz >= 1 && hz <= 200 ? RETVAL_SUCCESS : RETVAL_INVALID_VALUE;
        if (result == RETVAL_SUCCESS) m_displayFrequency = hz;
        return true;
    }
    case special::kToFirmware:
        result = ToFirmware(request);
        return true;
    case special::kForceMode: {
        uint32_t mode = Get32(request, 3);
        result = mode <= 255 ? RETVAL_SUCCESS : RETVAL_INVALID_VALUE;
        if (result == RETVAL_SUCCESS) m_forcedMode = mode;
        return true;
    }
    case special::kDbgActive:
        result = request[3] <= 1 ? RETVAL_SUCCESS : RETVAL_INVALID_VALUE;
        if (result == RETVAL_SUCCESS) m_debugActive = request[3] == 1;
        return true;
    case special::kBioData:
        // Line, X, Y and Z of the current pen sample, 32 bits each.
        for (std::size_t i = 0; i < m_bioData.size(); ++i)
            Put32(answer, 3 + 4 * i, m_bioData[i]);
        result = RETVAL_SUCCESS;
        return true;
    case special::kPixelClockDivider: {
        uint32_t divider = Get32(request, 3);
        result = divider >= 1 && divider <= 255 ? RETVAL_SUCCESS : RETVAL_INVALID_VALUE;
        if (result == RETVAL_SUCCESS) m_pixelClockDivider = divider;
        return true;
    }
    case special::kRamRead: {
        uint32_t address = Get32(request, 3);
        uint32_t count = request[7];
        // The count is judged before the address, so a count that is too large gives the invalid
        // value result even at a bad address.
        if (count > kMaxRamBytes) {
            result = RETVAL_INVALID_VALUE;
        } else if (!InRam(address, count)) {
            result = RETVAL_INVALID_ADDRESS;
        } else {
            // The answer repeats the request one byte later (byte 2 is the result).
            answer[3] = special::kRamRead;
            Put32(answer, 4, address);
            answer[8] = static_cast<uint8_t>(count);
            std::copy_n(m_ram.begin() + (address - kRamBase), count, answer.begin() + 9);
            result = RETVAL_SUCCESS;
        }
        return true;
    }
    case special::kRamWrite: {
        uint32_t address = Get32(request, 3);
        uint32_t count = request[7];
        if (count > kMaxRamBytes) result = RETVAL_INVALID_VALUE;
        else if (!InRam(address, count)) result = RETVAL_INVALID_ADDRESS;
        else {
            // The data follows the count at byte 7, one byte earlier than in a read's answer.
            std::copy_n(request.begin() + 8, count, m_ram.begin() + (address - kRamBase));
            result = RETVAL_SUCCESS;
        }
        return true;
    }
    default:
        return false;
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
    case 3:
        break;
    case 2:
        m_nvramCompatibility = Get32(request, 4);
        break;
    default:
        return RETVAL_INVALID_VALUE;
    }
    // Only 1, 2 and 3 get here, so the index stays inside the four counters; a refused preparer is
    // not counted.
    ++m_preparerRuns[preparer];
    return RETVAL_SUCCESS;
}

} // namespace qelsim
