#pragma once
// The memories of a simulated pad: the transfer RAM (the staging area that
// output reports from any endpoint write and that feature reads return in
// chunks), the RAM buffer, the flash sectors, the frame buffer and the
// bitmaps loaded from the RAM buffer. Its feature and output-report commands
// are listed at the bottom of PadMemory.cpp. The pad object guards it with
// its lock.

#include "PadCommand.h"
#include "ZeroBytes.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

// Memory areas that tests reach with qelsim_memory_read and _write.
enum class MemoryArea : uint32_t { TransferRam = 1, RamBuffer = 2, Flash = 3, FrameBuffer = 4 };

class PadMemory {
public:
    static constexpr std::size_t kTransferRamSize = 32768;
    static constexpr std::size_t kRamSize = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxRamBuffer = 2 * 1024 * 1024;
    static constexpr std::size_t kSectorSize = 32768;
    static constexpr std::size_t kSectorCount = 16;
    // Sectors 0 to 3 hold keys, configuration and identity data; the
    // firmware lives in the sectors from 4 on.
    static constexpr std::size_t kFirstFirmwareSector = 4;
    static constexpr std::size_t kFrameBufferSize = 800 * 480 / 8;
    static constexpr std::size_t kChunkSize = 58;

    PadMemory();

    std::span<uint8_t> TransferRam() { return m_transferRam; }
    std::size_t ValidBytes() const { return m_validBytes; }
    void SetValidBytes(std::size_t count) { m_validBytes = count; }
    // Copies into the transfer RAM from address 0; the valid bytes become
    // the count.
    void LoadTransferRam(std::span<const uint8_t> data);
    void ClearTransferRam();

    // The RAM not taken by the RAM buffer (command 80, the RAM component).
    std::size_t FreeRam() const { return kRamSize - m_ramBuffer.size(); }

    std::span<uint8_t> Flash() { return ErasedFlash(); }
    std::span<uint8_t> Sector(std::size_t sector);
    void EraseSector(std::size_t sector);
    // A key block is present when the first 32 bytes of sector 0 are not
    // erased.
    bool KeyPresent() const;
    std::span<const uint8_t> AesKey() const;

    // The whole area, for tests; false for an unknown area or a range
    // outside it.
    bool Read(MemoryArea area, std::size_t address, std::span<uint8_t> data);
    bool Write(MemoryArea area, std::size_t address, std::span<const uint8_t> data);

    // Volatile memories go on a restart; flash stays.
    void Restart();

    static std::span<const FeatureCommand> Commands();
    static std::span<const OutputCommand> OutputCommands();

private:
    friend struct PadMemoryCommands;

    std::span<uint8_t> Area(MemoryArea area);
    // The flash, made erased (all 0xFF) when first asked for: a pad that
    // never touches its flash costs no half-megabyte fill when it is made.
    std::vector<uint8_t>& ErasedFlash();

    ZeroBytes m_transferRam;
    std::size_t m_validBytes = 0;
    std::vector<uint8_t> m_ramBuffer;
    std::vector<uint8_t> m_flash;
    ZeroBytes m_frameBuffer;
    std::map<std::string, std::vector<uint8_t>> m_bitmaps;
};

} // namespace qelsim
