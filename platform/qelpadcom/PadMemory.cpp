/*
 * Holds the memories of the simulated pad and carries out the feature and output-report commands
 * that work on them. The transfer RAM is the hub: the host fills it with chunks, or flash and
 * identity data are loaded into it, and from there the bytes go to flash or back to the host.
 * m_validBytes tells how much of it counts and is shared by loads, chunk writes and reads. Bitmaps
 * come through the RAM buffer instead, which must be allocated before its chunks arrive. Handlers
 * check the ranges of a request before they touch a memory.
 */
#include "PadMemory.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace qelsim {

PadMemory::PadMemory() : m_transferRam(kTransferRamSize), m_frameBuffer(kFrameBufferSize) {}

void PadMemory::LoadTransferRam(std::span<const uint8_t> data)
{
    std::size_t n = std::min(data.size(), m_transferRam.size());
    std::copy_n(data.begin(), n, m_transferRam.begin());
    // The count is set, not raised: loading 32 bytes after 4096 leaves 32 valid, while the bytes
    // behind them keep their old values. Data beyond the RAM's size is cut off.
    m_validBytes = n;
}

void PadMemory::ClearTransferRam()
{
    std::fill(m_transferRam.begin(), m_transferRam.end(), 0);
    m_validBytes = 0;
}

std::span<uint8_t> PadMemory::Sector(std::size_t sector)
{
    // There is no range check, so the caller must have made sure that sector is below
    // kSectorCount.
    return std::span<uint8_t>(ErasedFlash()).subspan(sector * kSectorSize, kSectorSize);
}

std::vector<uint8_t>& PadMemory::ErasedFlash()
{
    // An empty vector means flash nobody has touched yet, which must read as erased, so every byte
    // starts as 0xFF.
    if (m_flash.empty()) m_flash.assign(kSectorSize * kSectorCount, 0xFF);
    return m_flash;
}

void PadMemory::EraseSector(std::size_t sector)
{
    auto s = Sector(sector);
    std::fill(s.begin(), s.end(), 0xFF);
}

bool PadMemory::KeyPresent() const
{
    if (m_flash.empty()) return false;
    // The key is the first 32 bytes of sector 0. One byte other than 0xFF is enough to count as a
    // key; 32 bytes of 0xFF count as none, like erased flash.
    return std::any_of(m_flash.begin(), m_flash.begin() + 32, [](uint8_t b) { return b != 0xFF; });
}

std::span<const uint8_t> PadMemory::AesKey() const
{
    // Untouched flash has no bytes to point at, so an erased key stands in; being static, it
    // outlives the returned span.
    static const std::vector<uint8_t> kErased(32, 0xFF);
    return std::span<const uint8_t>(m_flash.empty() ? kErased : m_flash).first(32);
}

std::span<uint8_t> PadMemory::Area(MemoryArea area)
{
    switch (area) {
    case MemoryArea::TransferRam:
        return m_transferRam;
    case MemoryArea::RamBuffer:
        return m_ramBuffer;
    case MemoryArea::Flash:
        return ErasedFlash();
    case MemoryArea::FrameBuffer:
        return m_frameBuffer;
    }
    return {};
}

bool PadMemory::Read(MemoryArea area, std::size_t address, std::span<uint8_t> data)
{
    auto a = Area(area);
    // Subtracting on the right keeps a huge address or size from wrapping: in a 100-byte area,
    // address 90 leaves room for 10 bytes.
    if (address > a.size() || data.size() > a.size() - address) return false;
    std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(address), data.size(), data.begin());
    return true;
}

bool PadMemory::Write(MemoryArea area, std::size_t address, std::span<const uint8_t> data)
{
    auto a = Area(area);
    if (address > a.size() || data.size() > a.size() - address) return false;
    std::copy(data.begin(), data.end(), a.begin() + static_cast<std::ptrdiff_t>(address));
    // Writing can only raise the count: after 4096 valid bytes, 904 bytes written at 0 still leave
    // 4096.
    if (area == MemoryArea::TransferRam) m_validBytes = std::max(m_validBytes, address + data.size());
    return true;
}

void PadMemory::Restart()
{
    ClearTransferRam();
    // The RAM buffer shrinks to nothing, so buffer chunks are dropped until it is allocated again.
    // Flash is untouched and survives a restart.
    m_ramBuffer.clear();
    std::fill(m_frameBuffer.begin(), m_frameBuffer.end(), 0);
    m_bitmaps.clear();
}

// ---------------------------------------------------------------------------
// Feature and output-report commands.

namespace {

// Identity data in sector 2, in the layout of the identity data file.
constexpr std::size_t kIdentitySector = feature::kIdentitySector;
// The fields follow each other: 1428 + 516 = 1944, 1944 + 200 = 2144, and the certificate starts
// behind its 2-byte length.
constexpr std::size_t kNotaryKeyAt = 1428, kNotaryKeySize = 516;
constexpr std::size_t kNotaryInfoAt = 1944, kNotaryInfoSize = 200;
constexpr std::size_t kCertificateLengthAt = 2144, kCertificateAt = 2146;

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data)
{
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

} // namespace

// The handlers behind the command tables take their operands from fixed bytes of the request and
// return the result; data for the host goes into the answer or the transfer RAM.
struct PadMemoryCommands {
    static PadMemory& M(FeatureCall& call) { return call.pad.memory; }

    // A transfer-RAM chunk: offset at 3, length at 5, the bytes from 7. The
    // pad places it by its offset, so chunks may come in any order and from
    // any endpoint; a chunk that does not fit is dropped whole.
    static void WriteChunk(PadMemory& memory, const Report& report)
    {
        std::size_t offset = Get16(report, 3);
        std::size_t n = Get16(report, 5);
        if (n > report.size() - 7 || offset + n > memory.m_transferRam.size()) return;
        std::copy_n(report.begin() + 7, n, memory.m_transferRam.begin() + static_cast<std::ptrdiff_t>(offset));
        // Chunks out of order must not lower the count: 50 bytes at 100 make it 150, and 50 bytes
        // at 0 afterwards leave it there.
        memory.m_validBytes = std::max(memory.m_validBytes, offset + n);
    }

    // Every read answers the next chunk from the address given: its
    // position counted from that address at 3, its length at 5 (0 once the
    // valid bytes are used up), the bytes from 7.
    static uint8_t ReadTransferRam(FeatureCall& call)
    {
        std::size_t start = Get16(call.request, 3);
        PadMemory* memory = &M(call);
        std::size_t answered = 0;
        // The closure is called once per read and carries its own progress in answered. It looks
        // at m_validBytes each time, so a change between reads shows in the next chunk.
        call.stream = [memory, start, answered]() mutable {
            Report answer{};
            answer[1] = 24;
            std::size_t at = start + answered;
            // Testing the position against the count first avoids an underflow when start lies
            // beyond it. From start 90 of 100 valid bytes, at most 10 are left, and later reads
            // give length 0.
            std::size_t n = at < memory->m_validBytes ? std::min(PadMemory::kChunkSize, memory->m_validBytes - at) : 0;
            Put16(answer, 3, static_cast<uint32_t>(answered));
            Put16(answer, 5, static_cast<uint32_t>(n));
            std::copy_n(memory->m_transferRam.begin() + static_cast<std::ptrdiff_t>(at), n, answer.begin() + 7);
            answered += n;
            return answer;
        };
        return RETVAL_SUCCESS;
    }

    static uint8_t WriteTransferRam(FeatureCall& call)
    {
        WriteChunk(M(call), call.request);
        return RETVAL_SUCCESS;
    }

    static uint8_t SetValidBytes(FeatureCall& call)
    {
        std::size_t count = Get16(call.request, 3);
        // Reads take m_validBytes as the end of the data, so a count beyond the RAM would send
        // them past it.
        if (count > PadMemory::kTransferRamSize) return RETVAL_INVALID_VALUE;
        M(call).m_validBytes = count;
        return RETVAL_SUCCESS;
    }

    // The transfer RAM's size, so that the host can refuse what would not
    // fit before it sends it.
    static uint8_t GetTransferRamSize(FeatureCall& call)
    {
        Put32(call.answer, 3, static_cast<uint32_t>(PadMemory::kTransferRamSize));
        return RETVAL_SUCCESS;
    }

    static uint8_t ClearTr(FeatureCall& call)
    {
        M(call).ClearTransferRam();
        return RETVAL_SUCCESS;
    }

    // Sectors 0 to 3 need the admin key when one is set; the firmware's own
    // sectors are changed only by the bootloader.
    static uint8_t CheckSectorWritable(FeatureCall& call, std::size_t sector)
    {
        // The order decides which result the host gets: a firmware sector is reported as write
        // protected even while the pad is locked.
        if (sector >= PadMemory::kSectorCount) return RETVAL_INVALID_SECTOR;
        if (sector >= PadMemory::kFirstFirmwareSector) return RETVAL_SECTOR_WRITE_PROTECTED;
        if (call.pad.state.Locked()) return RETVAL_PAD_IS_LOCKED;
        return RETVAL_SUCCESS;
    }

    static void SectorChanged(FeatureCall& call, std::size_t sector)
    {
        // The key lives in sector 0, so a command that changes that sector must come through here
        // to keep the pad's state in step with the flash.
        if (sector == 0) call.pad.state.SetAesContext(M(call).KeyPresent());
    }

    static uint8_t CopyFlashToRam(FeatureCall& call)
    {
        std::size_t sector = call.request[2];
        std::size_t address = Get32(call.request, 3);
        std::size_t length = Get32(call.request, 7);
        if (sector >= PadMemory::kSectorCount) return RETVAL_INVALID_SECTOR;
        if (address > PadMemory::kSectorSize || length > PadMemory::kSectorSize - address)
            return RETVAL_READ_OUTSIDE_SECTOR;
        if (length > PadMemory::kTransferRamSize) return RETVAL_WRITE_OUTSIDE_RAM;
        M(call).LoadTransferRam(M(call).Sector(sector).subspan(address, length));
        return RETVAL_SUCCESS;
    }

    static uint8_t CopyRamToFlash(FeatureCall& call)
    {
        std::size_t sector = call.request[2];
        std::size_t address = Get32(call.request, 3);
        std::size_t length = Get32(call.request, 7);
        // Success is 0, so only a refusal enters the branch. The check also proves the sector
        // number before Sector uses it.
        if (uint8_t refused = CheckSectorWritable(call, sector)) return refused;
        if (address > PadMemory::kSectorSize || length > PadMemory::kSectorSize - address)
            return RETVAL_WRITE_OUTSIDE_SECTOR;
        if (length > PadMemory::kTransferRamSize) return RETVAL_READ_OUTSIDE_RAM;
        // The bytes simply replace the old ones, so no erase is needed before, and they come from
        // the RAM's start whatever the valid count says.
        auto target = M(call).Sector(sector).subspan(address, length);
        std::copy_n(M(call).m_transferRam.begin(), length, target.begin());
        SectorChanged(call, sector);
        return RETVAL_SUCCESS;
    }

    static uint8_t EraseFlashSector(FeatureCall& call)
    {
        std::size_t sector = call.request[2];
        if (uint8_t refused = CheckSectorWritable(call, sector)) return refused;
        M(call).EraseSector(sector);
        SectorChanged(call, sector);
        return RETVAL_SUCCESS;
    }

    static uint8_t CopyRamToBuffer(FeatureCall& call)
    {
        std::size_t size = Get32(call.request, 3);
        if (call.request[2] != 0) return RETVAL_INVALID_VALUE;
        if (size > PadMemory::kMaxRamBuffer) return RETVAL_OUT_OF_MEMORY;
        // Despite the name nothing is copied: this allocates the buffer for the chunks of
        // WriteBuffer, zeroed and without its former contents.
        M(call).m_ramBuffer.assign(size, 0);
        return RETVAL_SUCCESS;
    }

    // Buffer report: a 32-bit header at 2, the address in its low 24 bits
    // and the length in its high 8, the bytes from 6. A chunk outside the
    // buffer is dropped whole.
    static void WriteBuffer(PadModel& pad, const Report& report)
    {
        // For example 0x3A000100 means 58 bytes (0x3A) at address 256 (0x100).
        uint32_t header = Get32(report, 2);
        std::size_t address = header & 0xFFFFFF;
        std::size_t n = header >> 24;
        auto& buffer = pad.memory.m_ramBuffer;
        if (n > report.size() - 6 || address + n > buffer.size()) return;
        std::copy_n(report.begin() + 6, n, buffer.begin() + static_cast<std::ptrdiff_t>(address));
    }

    static void WriteTransferRamReport(PadModel& pad, const Report& report) { WriteChunk(pad.memory, report); }

    static uint8_t CopyDataToRam(FeatureCall& call)
    {
        PadMemory& m = M(call);
        auto identity = m.Sector(kIdentitySector);
        switch (call.request[2]) {
        case 0:
            m.LoadTransferRam(m.AesKey());
            break;
        case 1: {
            const auto* hash = call.pad.state.FinalDocHash();
            if (!hash) return RETVAL_FINAL_DOCHASH_NOT_SET;
            m.LoadTransferRam(*hash);
            break;
        }
        case 2:
            m.LoadTransferRam(identity.subspan(kNotaryKeyAt, kNotaryKeySize));
            break;
        case 3: {
            std::size_t length = Get16(identity, kCertificateLengthAt);
            // The length comes from flash and reads 65535 when the sector is erased; the limit
            // keeps the range inside the sector, and LoadTransferRam cuts it again to the RAM.
            length = std::min(length, PadMemory::kSectorSize - kCertificateAt);
            m.LoadTransferRam(identity.subspan(kCertificateAt, length));
            break;
        }
        case 4:
            m.LoadTransferRam(identity.subspan(kNotaryInfoAt, kNotaryInfoSize));
            break;
        case 16: {
            const std::string& info = PadBootloader::kInfo;
            m.LoadTransferRam(std::span(reinterpret_cast<const uint8_t*>(info.data()), info.size()));
            break;
        }
        default:
            return RETVAL_INVALID_VALUE;
        }
        return RETVAL_SUCCESS;
    }

    static uint8_t GetFreeRamSpace(FeatureCall& call)
    {
        Put32(call.answer, 3, static_cast<uint32_t>(PadMemory::kRamSize - M(call).m_ramBuffer.size()));
        return RETVAL_SUCCESS;
    }

    static uint8_t ReloadBitmapFromBuffer(FeatureCall& call)
    {
        std::size_t offset = Get32(call.request, 2);
        std::size_t size = Get32(call.request, 6);
        std::string name = GetText(call.request, 10, 20);
        if (name.empty() || call.request[30] != 1) return RETVAL_INVALID_VALUE;
        auto& buffer = M(call).m_ramBuffer;
        if (offset > buffer.size() || size > buffer.size() - offset) return RETVAL_READ_OUTSIDE_RAM;
        // The bitmap gets its own copy, so the buffer can be refilled for the next one. An
        // existing name is overwritten.
        M(call).m_bitmaps[name].assign(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                       buffer.begin() + static_cast<std::ptrdiff_t>(offset + size));
        return RETVAL_SUCCESS;
    }

    static uint8_t ClearMemory(FeatureCall& call)
    {
        M(call).Restart();
        return RETVAL_SUCCESS;
    }

    // The SHA-256 of a flash range (addresses run through the sectors): its
    // length 32 at 3, the digest from 5.
    static uint8_t GetMemoryHash(FeatureCall& call)
    {
        std::size_t address = Get32(call.request, 2);
        std::size_t size = Get32(call.request, 6);
        auto flash = M(call).Flash();
        if (address > flash.size() || size > flash.size() - address) return RETVAL_INVALID_ADDRESS;
        auto digest = Sha256(flash.subspan(address, size));
        Put16(call.answer, 3, 32);
        std::copy(digest.begin(), digest.end(), call.answer.begin() + 5);
        return RETVAL_SUCCESS;
    }

    // Frame buffer: byte address at 2, length at 6 (at most 50), flags at 7
    // (0 overwrite, 1 or), the bytes from 8.
    static uint8_t WriteFrameBufferData(FeatureCall& call)
    {
        std::size_t address = Get32(call.request, 2);
        std::size_t n = call.request[6];
        uint8_t flags = call.request[7];
        if (n > 50 || flags > 1) return RETVAL_INVALID_VALUE;
        auto& fb = M(call).m_frameBuffer;
        if (address > fb.size() || n > fb.size() - address) return RETVAL_INVALID_ADDRESS;
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t b = call.request[8 + i];
            // Or sets bits without clearing others: 0x0F over 0xF0 gives 0xFF, while overwriting
            // gives 0x0F.
            fb[address + i] = flags == 1 ? static_cast<uint8_t>(fb[address + i] | b) : b;
        }
        return RETVAL_SUCCESS;
    }
};

namespace {

using C = PadMemoryCommands;

constexpr FeatureCommand kCommands[] = {
    {feature::kReadTransferRam, C::ReadTransferRam},
    {feature::kWriteTransferRam, C::WriteTransferRam},
    {feature::kTrSetValidBytes, C::SetValidBytes},
    {feature::kGetTransferRamSize, C::GetTransferRamSize},
    {feature::kClearTr, C::ClearTr},
    {feature::kCopyFlashToRam, C::CopyFlashToRam},
    {feature::kCopyRamToFlash, C::CopyRamToFlash},
    {feature::kEraseFlashSector, C::EraseFlashSector},
    {feature::kCopyRamToBuffer, C::CopyRamToBuffer},
    {feature::kCopyDataToRam, C::CopyDataToRam},
    {feature::kGetFreeRamSpace, C::GetFreeRamSpace},
    {feature::kReloadBitmapFromBuffer, C::ReloadBitmapFromBuffer},
    {feature::kClearMemory, C::ClearMemory},
    {feature::kGetMemoryHash, C::GetMemoryHash},
    {feature::kWriteFrameBufferData, C::WriteFrameBufferData},
};

// These handlers return no result. kWriteTransferRam is in both tables, and both ways end in
// WriteChunk.
constexpr OutputCommand kOutputCommands[] = {
    {feature::kWriteTransferRam, C::WriteTransferRamReport},
    {feature::kWriteBuffer, C::WriteBuffer},
};

} // namespace

std::span<const FeatureCommand> PadMemory::Commands()
{
    return kCommands;
}

std::span<const OutputCommand> PadMemory::OutputCommands()
{
    return kOutputCommands;
}

} // namespace qelsim
