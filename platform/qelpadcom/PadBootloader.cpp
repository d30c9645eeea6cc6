#include "PadBootloader.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace qelsim {

const std::string PadBootloader::kInfo = "QEL simulated bootloader 1.3B.0.2";

uint8_t Crc8(std::span<const uint8_t> bytes)
{
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

void PadBootloader::Restart()
{
    m_active = !m_firmwareValid;
    m_staging.clear();
    m_stagingProgrammed = false;
    m_nextSector = PadMemory::kFirstFirmwareSector;
    m_sectorsProgrammed = 0;
}

bool PadBootloader::SetValue(const std::string& name, uint32_t value)
{
    if (name == "firmware_valid") m_firmwareValid = value != 0;
    else return false;
    return true;
}

bool PadBootloader::GetValue(const std::string& name, uint32_t& value) const
{
    if (name == "firmware_valid") value = m_firmwareValid ? 1 : 0;
    else if (name == "bootloader") value = m_active ? 1 : 0;
    else if (name == "sectors_programmed") value = m_sectorsProgrammed;
    else return false;
    return true;
}

// ---------------------------------------------------------------------------
// Commands.

struct PadBootloaderCommands {
    static PadBootloader& B(FeatureCall& call) { return call.pad.bootloader; }

    // Firmware command 255: bytes 2 to 51 must all hold the guard byte and
    // byte 52 the CRC-8 of bytes 1 to 50; then the firmware is invalid and
    // the next restart brings up the bootloader.
    static uint8_t InvalidateFirmware(FeatureCall& call)
    {
        const Report& r = call.request;
        bool guarded = std::all_of(r.begin() + 2, r.begin() + 52,
                                   [](uint8_t b) { return b == PadBootloader::kInvalidationGuard; });
        if (!guarded || r[52] != Crc8(std::span(r).subspan(1, 50))) return RETVAL_INVALID_VALUE;
        B(call).m_firmwareValid = false;
        return RETVAL_SUCCESS;
    }

    // Firmware command 252 and bootloader command 7.
    static uint8_t Reset(FeatureCall& call)
    {
        call.pad.Restart();
        return RETVAL_SUCCESS;
    }

    static uint8_t ClearFlash(FeatureCall& call)
    {
        std::size_t from = call.request[2], to = call.request[3];
        if (from > to || to >= PadMemory::kSectorCount) return FU_SECTOR_RANGE_ERROR;
        PadMemory& memory = call.pad.memory;
        if (to >= PadMemory::kFirstFirmwareSector && B(call).m_firmwareValid) return FU_CANT_OVERRIDE_VALID_FIRMWARE;
        // Sectors before the firmware hold the keys: clearing them needs the
        // AES key (bytes 5 to 36) once one is stored.
        if (from < PadMemory::kFirstFirmwareSector && memory.KeyPresent() &&
            !std::equal(memory.AesKey().begin(), memory.AesKey().end(), call.request.begin() + 5))
            return FU_FLASHUPDATE_NOT_ALLOWED;
        for (std::size_t s = from; s <= to; ++s)
            memory.EraseSector(s);
        call.pad.state.SetAesContext(memory.KeyPresent());
        return FU_SUCCEED;
    }

    static uint8_t StartFirmware(FeatureCall& call)
    {
        if (!B(call).m_firmwareValid) return FU_FLASHUPDATE_NOT_ALLOWED;
        call.pad.Restart();
        return FU_SUCCEED;
    }

    static uint8_t ClearTr(FeatureCall& call)
    {
        B(call).m_staging.clear();
        B(call).m_stagingProgrammed = false;
        return FU_SUCCEED;
    }

    static uint8_t ValidateFirmware(FeatureCall& call)
    {
        PadBootloader& b = B(call);
        if (!b.m_firmwareValid && b.m_sectorsProgrammed == 0) return FU_COMPARE_FAILURE;
        b.m_firmwareValid = true;
        return FU_SUCCEED;
    }

    // One firmware line of 48 bytes at 2 into the staging RAM. The
    // simulated bootloader keeps the bytes as they come (it does not
    // decrypt them).
    static uint8_t WriteToRamAes(FeatureCall& call)
    {
        PadBootloader& b = B(call);
        if (!call.pad.memory.KeyPresent()) return FU_KEY_NOT_SET;
        if (b.m_nextSector >= PadMemory::kSectorCount) return FU_SECTORNUM_ERROR;
        if (b.m_stagingProgrammed) return FU_RAM_NOT_CLEARED;
        if (b.m_staging.size() + PadBootloader::kLineSize > PadMemory::kSectorSize) return FU_OUT_OF_SECTOR;
        b.m_staging.insert(b.m_staging.end(), call.request.begin() + 2,
                           call.request.begin() + 2 + PadBootloader::kLineSize);
        return FU_SUCCEED;
    }

    // The sector descriptor (32 bytes at 2) is the SHA-256 of the staged
    // lines; when it matches they go into the next firmware sector. A
    // mismatch discards the staged lines, so the host sends the sector again.
    static uint8_t ProgFlashAes(FeatureCall& call)
    {
        PadBootloader& b = B(call);
        if (b.m_firmwareValid) return FU_CANT_OVERRIDE_VALID_FIRMWARE;
        if (b.m_nextSector >= PadMemory::kSectorCount) return FU_SECTORNUM_ERROR;
        std::array<uint8_t, 32> digest{};
        unsigned int length = 0;
        if (EVP_Digest(b.m_staging.data(), b.m_staging.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
        if (!std::equal(digest.begin(), digest.end(), call.request.begin() + 2)) {
            b.m_staging.clear();
            return FU_HASH_NOT_EQUAL;
        }
        PadMemory& memory = call.pad.memory;
        memory.EraseSector(b.m_nextSector);
        std::copy(b.m_staging.begin(), b.m_staging.end(), memory.Sector(b.m_nextSector).begin());
        ++b.m_nextSector;
        ++b.m_sectorsProgrammed;
        b.m_stagingProgrammed = true;
        return FU_SUCCEED;
    }

    // The key block of flash sector 0: AES key (32 bytes at 2), serial (10
    // at 34), group key (20 at 44). It is written once; a stored key stays
    // until its sectors are cleared.
    static uint8_t SetAesKey(FeatureCall& call)
    {
        PadMemory& memory = call.pad.memory;
        if (memory.KeyPresent()) return FU_KEY_ALREADY_SET;
        auto sector = memory.Sector(0);
        std::copy_n(call.request.begin() + 2, 32, sector.begin());
        std::copy_n(call.request.begin() + 34, 10, sector.begin() + 32);
        std::copy_n(call.request.begin() + 44, 20, sector.begin() + 42);
        call.pad.state.SetAesContext(memory.KeyPresent());
        return FU_SUCCEED;
    }

    static uint8_t GetVersion(FeatureCall& call)
    {
        constexpr uint32_t kVersion[] = {1, 3, 0, 2};
        for (std::size_t i = 0; i < 4; ++i)
            Put32(call.answer, 5 + 4 * i, kVersion[i]);
        PutText(call.answer, 21, "B", 4);
        return FU_SUCCEED;
    }
};

namespace {

using C = PadBootloaderCommands;

constexpr FeatureCommand kFirmwareCommands[] = {
    {feature::kResetFirmware, C::Reset},
    {feature::kInvalidateFirmware, C::InvalidateFirmware},
};

constexpr FeatureCommand kCommands[] = {
    {bootloader::kClearFlash, C::ClearFlash},
    {bootloader::kStartFirmware, C::StartFirmware},
    {bootloader::kReset, C::Reset},
    {bootloader::kClearTr, C::ClearTr},
    {bootloader::kValidateFirmware, C::ValidateFirmware},
    {bootloader::kWriteToRamAes, C::WriteToRamAes},
    {bootloader::kProgFlashAes, C::ProgFlashAes},
    {bootloader::kSetAesKey, C::SetAesKey},
    {bootloader::kGetVersion, C::GetVersion},
};

} // namespace

std::span<const FeatureCommand> PadBootloader::FirmwareCommands()
{
    return kFirmwareCommands;
}

std::span<const FeatureCommand> PadBootloader::Commands()
{
    return kCommands;
}

} // namespace qelsim
