#pragma once
// Firmware validity and the bootloader of a simulated pad. The firmware
// invalidates itself on a guarded command; a restart then brings up the
// bootloader, which has a command set of its own (its numbers overlap the
// firmware's) with results of its own (FU_...). The bootloader takes
// firmware lines into a staging RAM and programs them sector by sector from
// the first firmware sector on. Its commands and the firmware's
// invalidation and restart are listed at the bottom of PadBootloader.cpp.

#include "PadCommand.h"
#include "PadProtocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

// Results of the bootloader's commands.
enum FuResult : uint8_t {
    FU_SUCCEED = 0,
    FU_HASH_NOT_EQUAL = 1,
    FU_COMPARE_FAILURE = 3,
    FU_SECTOR_RANGE_ERROR = 4,
    FU_FLASHUPDATE_NOT_ALLOWED = 5,
    FU_SECTORNUM_ERROR = 6,
    FU_RAM_NOT_CLEARED = 7,
    FU_OUT_OF_SECTOR = 9,
    FU_KEY_ALREADY_SET = 10,
    FU_KEY_NOT_SET = 11,
    FU_CANT_OVERRIDE_VALID_FIRMWARE = 12,
};

class PadBootloader {
public:
    // The byte that fills bytes 2 to 51 of the invalidation request.
    static constexpr uint8_t kInvalidationGuard = pad_protocol::feature::kInvalidationGuard;
    static constexpr std::size_t kLineSize = 48;
    // What data item 16 ("bootloader info") holds.
    static const std::string kInfo;

    bool Active() const { return m_active; }
    bool FirmwareValid() const { return m_firmwareValid; }
    void SetFirmwareValid(bool valid) { m_firmwareValid = valid; }

    // The pad starts in its bootloader exactly when the firmware is invalid.
    void Restart();

    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;

    // Commands of the firmware (invalidation and restart) and of the
    // bootloader.
    static std::span<const FeatureCommand> FirmwareCommands();
    static std::span<const FeatureCommand> Commands();

private:
    friend struct PadBootloaderCommands;

    bool m_firmwareValid = true;
    bool m_active = false;
    std::vector<uint8_t> m_staging;
    bool m_stagingProgrammed = false;
    std::size_t m_nextSector = 0;
    uint32_t m_sectorsProgrammed = 0;
};

// CRC-8 with polynomial 7, initial value 0, no reflection.
uint8_t Crc8(std::span<const uint8_t> bytes);

} // namespace qelsim
