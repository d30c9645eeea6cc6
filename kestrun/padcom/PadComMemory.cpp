// TPadCom: memory, flash, file, firmware and bootloader commands.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/ScriptRun.h"
#include "base/Text.h"
#include "padcom/Crc8.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <chrono>

namespace kestrun {

namespace {

constexpr int kFileNameLength = static_cast<int>(TPadCom::kFileNameLength);
constexpr std::uint32_t kFormatPollPause = 100;

// Copies the smallest of what the caller has, what the field takes and what the report has left.
// For 60 bytes at position 8 with a limit of 50 and a report of 65 bytes, that is min(60, 50, 57)
// = 50. Longer data is cut without a sign to the caller; shorter data leaves the rest of the field
// as NewReport made it.
void PutBytes(TFeatureReport& report, std::size_t at, TByteView bytes, std::size_t maxCount)
{
    std::size_t n = std::min({bytes.size(), maxCount, report.size() - std::min(at, report.size())});
    std::copy_n(bytes.begin(), n, report.begin() + static_cast<std::ptrdiff_t>(at));
}

// Lays out the range that the copies between RAM and flash share: sector in byte 2, address in
// bytes 3 to 6, length in bytes 7 to 10, low byte first. Address 0x0102 gives 2 in byte 3 and 1 in
// byte 4.
void PutFlashRange(TFeatureReport& report, std::uint8_t sector, std::uint32_t address, std::uint32_t length)
{
    report[2] = sector;
    SetBufferU32(report, 3, address);
    SetBufferU32(report, 7, length);
}

} // namespace

// The pattern of the short commands: NewReport puts the command into byte 1, the fields follow,
// and Exchange sends the report, fetches the pad's result and logs the given text with it when it
// is not 0.
std::uint8_t TPadCom::ClearTr()
{
    TFeatureReport report = NewReport(feature::kClearTr);
    return Exchange(report, u"[ClearTr] SetFeature failed retval = ");
}

std::uint8_t TPadCom::TrSetValidBytes(std::uint16_t count)
{
    LogMessage(u"TrSetValidBytes");
    TFeatureReport report = NewReport(feature::kTrSetValidBytes);
    SetBufferU16(report, 3, count);
    // Any result but 0 is turned into kPadResultNoExchange, so a caller cannot tell a code of the
    // pad from a missing answer.
    if (SetFeature(feature::kTrSetValidBytes, report) == 0) return 0;
    LogMessage(u"get feature failed: ");
    LogHexDump(Logger(), TByteView(report));
    return kPadResultNoExchange;
}

std::uint8_t TPadCom::CopyDataToRam(std::uint8_t dataId)
{
    TFeatureReport report = NewReport(feature::kCopyDataToRam);
    report[2] = dataId;
    return Exchange(report, u"[CopyRataToRam] SetFeature failed retval = ");
}

std::uint8_t TPadCom::CopyRamToBuffer(std::uint8_t kind, std::uint32_t size)
{
    TFeatureReport report = NewReport(feature::kCopyRamToBuffer);
    report[2] = kind;
    SetBufferU32(report, 3, size);
    return Exchange(report, u"SetFeature failed retval = ");
}

std::uint8_t TPadCom::ReloadBitmapFromBuffer(std::u16string_view bitmapName, std::uint32_t offset, std::uint32_t size)
{
    if (!FileNameFits(bitmapName)) {
        LogMessage(u"[ReloadBitmapFromBuffer] " + FileNameUnfitText(bitmapName));
        return kPadResultInvalidValue;
    }
    TFeatureReport report = NewReport(feature::kReloadBitmapFromBuffer);
    SetBufferU32(report, 2, offset);
    SetBufferU32(report, 6, size);
    CopyStringToBuffer(report, 10, kFileNameLength, 0, bitmapName);
    report[30] = 1;
    return Exchange(report, u"SetFeature failed retval = ");
}

// Sends at most 50 bytes per call. The caller has to split longer data and move byteAddress on by
// itself, since a cut does not show in the result.
std::uint8_t TPadCom::WriteFrameBufferData(std::uint8_t flags, std::uint32_t byteAddress, TByteView data)
{
    TFeatureReport report = NewReport(feature::kWriteFrameBufferData);
    const std::size_t n = std::min<std::size_t>(data.size(), 50);
    SetBufferU32(report, 2, byteAddress);
    report[6] = static_cast<std::uint8_t>(n);
    report[7] = flags;
    PutBytes(report, 8, data, n);
    return Exchange(report, u"[WriteFrameBufferData] SetFeature failed retval = ");
}

// Clears the caller's stream first, so after a failure it is null and not the hash of an earlier
// call. On success the report holds the answer, and its bytes 5 to 36, 32 in number, become a new
// memory stream.
std::uint8_t TPadCom::GetMemoryHash(std::uint32_t AAddress, std::uint32_t ASize, TSmartPointer<TStream>& stream)
{
    stream = TSmartPointer<TStream>();
    TFeatureReport report = NewReport(feature::kGetMemoryHash);
    SetBufferU32(report, 2, AAddress);
    SetBufferU32(report, 6, ASize);
    if (TLoggerPtr logger = Logger()) {
        logger->PrintLn(u"AAddress: " + UIntToStr(AAddress));
        logger->PrintLn(u"ASize: " + UIntToStr(ASize));
        LogHexDump(logger, TByteView(report));
    }
    std::uint8_t result = Exchange(report, u"GetMemoryHash failed retval = ");
    if (result != 0) return result;
    stream = MakeSmart<TMemoryStream>(TBytes(report.begin() + 5, report.begin() + 37));
    return 0;
}

std::uint8_t TPadCom::EraseFlashSector(std::uint8_t sector)
{
    TFeatureReport report = NewReport(feature::kEraseFlashSector);
    report[2] = sector;
    return Exchange(report, u"[EraseFlashSector] SetFeature failed retval = ");
}

// Sends the same command as EraseFlashSector; the text of the failure line is what differs.
std::uint8_t TPadCom::ClearFlash(std::uint8_t sector)
{
    TFeatureReport report = NewReport(feature::kEraseFlashSector);
    report[2] = sector;
    return Exchange(report, u"[ClearFlash] SetFeature failed retval = ");
}

std::uint8_t TPadCom::CopyRamToFlash(std::uint8_t sector, std::uint32_t address, std::uint32_t length)
{
    TFeatureReport report = NewReport(feature::kCopyRamToFlash);
    PutFlashRange(report, sector, address, length);
    return Exchange(report, u"[CopyRamToFlash] SetFeature failed retval = ");
}

std::uint8_t TPadCom::CopyFlashToRam(std::uint8_t sector, std::uint32_t address, std::uint32_t length)
{
    TFeatureReport report = NewReport(feature::kCopyFlashToRam);
    PutFlashRange(report, sector, address, length);
    return Exchange(report, u"[CopyFlashToRam] SetFeature failed retval = ");
}

std::uint8_t TPadCom::ClearMemory()
{
    TFeatureReport report = NewReport(feature::kClearMemory);
    return Exchange(report, u"[ClearMemory] SetFeature failed retval = ");
}

std::uint8_t TPadCom::UpdateCustomerLogo(std::uint32_t value1, std::uint16_t value2)
{
    TFeatureReport report = NewReport(feature::kUpdateCustomerLogo);
    SetBufferU32(report, 2, value1);
    SetBufferU16(report, 6, value2);
    return Exchange(report, u"[UpdateCustomerLogo] SetFeature failed retval = ");
}

// ---------------------------------------------------------------------------
// Files.

// The pad keeps the low byte of each character.
bool TPadCom::FileNameFits(std::u16string_view fileName)
{
    // Up to 20 characters, none above 0xFF. A name of exactly 20 fits and then fills the field
    // with no closing zero.
    return FitsField(fileName, kFileNameLength, 0xFF);
}

std::u16string TPadCom::FileNameUnfitText(std::u16string_view fileName)
{
    // The limits must match those in FileNameFits, or the text would explain a refusal wrongly.
    return FieldUnfitText(u"the pad file name", fileName, kFileNameLength, 0xFF, u"above U+00FF");
}

std::uint8_t TPadCom::FileOpen(std::u16string_view fileName, char16_t mode)
{
    if (!FileNameFits(fileName)) {
        LogMessage(u"[FileOpen] " + FileNameUnfitText(fileName));
        return kPadResultInvalidValue;
    }
    TFeatureReport report = NewReport(feature::kFileOpen);
    CopyStringToBuffer(report, 2, kFileNameLength, 0, fileName);
    report[22] = static_cast<std::uint8_t>(mode);
    return Exchange(report, u"SetFeature failed retval = ");
}

std::uint8_t TPadCom::FileClose()
{
    TFeatureReport report = NewReport(feature::kFileClose);
    // Calls SetFeature directly because Exchange would log the result: closing when no file is
    // open is an expected case and gets no line, yet the caller still sees the code.
    std::uint8_t result = SetFeature(feature::kFileClose, report);
    if (result != 0 && result != RETVAL_FILE_NOT_OPEN)
        LogMessage(u"SetFeature failed retval = " + RetvalToText(result));
    return result;
}

std::uint8_t TPadCom::CopyTrToFile(std::uint32_t length)
{
    TFeatureReport report = NewReport(feature::kCopyTrToFile);
    SetBufferU32(report, 2, length);
    return Exchange(report, u"SetFeature failed retval = ");
}

// A file is read by calling this until it returns RETVAL_FILE_READ_FAILED. That is how the end of
// the file shows, so the code is returned but not logged. A file of 10000 bytes read 4096 at a
// time gives 0 three times, for 4096, 4096 and 1808 bytes, and then this code.
std::uint8_t TPadCom::CopyFileToTr(std::uint32_t length)
{
    TFeatureReport report = NewReport(feature::kCopyFileToTr);
    SetBufferU32(report, 2, length);
    std::uint8_t result = SetFeature(feature::kCopyFileToTr, report);
    if (result != 0 && result != RETVAL_FILE_READ_FAILED)
        LogMessage(u"SetFeature failed retval = " + RetvalToText(result));
    return result;
}

std::uint8_t TPadCom::DeleteFile(std::u16string_view fileName)
{
    if (!FileNameFits(fileName)) {
        LogMessage(u"[DeleteFile] " + FileNameUnfitText(fileName));
        return kPadResultInvalidValue;
    }
    TFeatureReport report = NewReport(feature::kDeleteFile);
    // Takes no field width here; the check above has already limited the name to 20 characters, so
    // it stays within bytes 2 to 21.
    CopyStringToBuffer(report, 2, 0, fileName);
    return Exchange(report, u"[DeleteFile] SetFeature failed retval = ");
}

// Sends the command once and then asks for the answer until it comes, the time is up or the script
// is stopped. The lock is held for the whole wait, so other commands that take it, such as the
// listings, wait as long.
std::uint8_t TPadCom::FormatFs(std::uint32_t timeout)
{
    AHidDevicePtr device = Device();
    TFeatureReport report = NewReport(feature::kFormatFs);
    TWriteGuard transaction(TransactionLock());
    if (!device->SetFeature(report, -1)) {
        LogMessage(u"[FormatFs] set feature returned false");
        return kPadResultNoExchange;
    }
    // The pad answers once the format is done; a pad that does not answer
    // within the time-out is taken to have formatted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        // The report still holds the request, with kFormatFs in byte 1. Without the wipe, a read
        // that changed nothing would pass for the pad's answer.
        report.fill(0);
        if (device->GetFeature(report, -1) && report[1] == feature::kFormatFs) {
            if (report[2] != 0) LogMessage(u"[FormatFs] format failed retval = " + RetvalToText(report[2]));
            return report[2];
        }
        // Tested after the read, so even a time-out of 0 asks the pad once.
        if (std::chrono::steady_clock::now() >= deadline) {
            LogMessage(u"[FormatFs] no answer within " + UIntToStr(timeout) + u" ms");
            return 0;
        }
        if (TScriptRun::StopRequested()) {
            LogMessage(u"[FormatFs] terminated");
            return kPadResultNoExchange;
        }
        PollPause(kFormatPollPause);
    }
}

std::uint8_t TPadCom::GetFreeFsSpace(std::uint32_t& bytes)
{
    TFeatureReport report = NewReport(feature::kGetFreeFsSpace);
    std::uint8_t result = Exchange(report, u"SetFeature failed retval = ");
    if (result == 0) bytes = GetBufferU32(report, 3);
    return result;
}

// Counts the space that replacing the file would free again. With 1000 bytes free and 300 held by
// a.bin, the room for a.bin or A.BIN is 1300. For a* the file matches the pattern but not the
// name, so the answer stays 1000. After a failure bytes is left alone.
std::uint8_t TPadCom::GetRoomForFile(std::u16string_view fileName, std::uint64_t& bytes)
{
    std::uint32_t free = 0;
    if (const std::uint8_t result = GetFreeFsSpace(free); result != 0) return result;
    // The info takes the name as a pattern: only the file of that very name
    // counts.
    TFileDescriptionArray list;
    if (const std::uint8_t result = GetFileInfo(fileName, list); result != 0) return result;
    std::uint64_t held = 0;
    // A negative Size is raised to 0, as the cast to an unsigned type would turn it into a huge
    // number. held has 64 bits, so the sum below cannot overflow.
    for (const TFileDescription& file : list)
        if (SameText(file.Name, fileName)) held = static_cast<std::uint64_t>(std::max<std::int32_t>(file.Size, 0));
    bytes = free + held;
    return 0;
}

std::uint8_t TPadCom::GetTransferRamSize(std::uint32_t& bytes)
{
    TFeatureReport report = NewReport(feature::kGetTransferRamSize);
    std::uint8_t result = Exchange(report, u"[GetTransferRamSize] SetFeature failed retval = ");
    if (result == 0) bytes = GetBufferU32(report, 3);
    return result;
}

// Sends the request once and then reads one entry per answer until the pad returns a code other
// than 0. Entries are appended: the list is not cleared, and those read before a failure stay in
// it. The lock covers the whole loop, because another command in between could put its own answer
// among the entries.
std::uint8_t TPadCom::Listing(TFeatureReport& report, TFileDescriptionArray& list, std::u16string_view name)
{
    // Saved now, because the answers overwrite the report and their echo is compared with it.
    const std::uint8_t command = report[1];
    AHidDevicePtr device = Device();
    TLoggerPtr logger = Logger();
    TWriteGuard transaction(TransactionLock());
    if (!device->SetFeature(report, -1)) {
        LogMessage(u"set feature returned false");
        return kPadResultNoExchange;
    }
    for (std::size_t entries = 0;; ++entries) {
        report.fill(0);
        // Unlike in FormatFs, a single failed or foreign answer ends the listing; there is no
        // second try.
        if (!device->GetFeature(report, -1) || report[1] != command) {
            LogMessage(u"get feature returned false");
            return kPadResultNoExchange;
        }
        if (report[2] != 0) {
            if (logger) logger->PrintLn(u"all done: " + RetvalToText(report[2]));
            return report[2] == RETVAL_NO_DIRECTORY_ENTRY ? 0 : report[2];
        }
        // Comes after the test for the end code, so a listing of exactly kMaxListingEntries passes
        // and one more entry stops it. The limit keeps a pad that does not send the end code from
        // holding the loop and the lock for good.
        if (entries == kMaxListingEntries) {
            LogMessage(u"[" + std::u16string(name) + u"] more than " + UIntToStr(kMaxListingEntries) +
                       u" entries, listing stopped");
            return kPadResultNoExchange;
        }
        // An entry has two 32-bit numbers, at bytes 3 and 7, and the name in bytes 11 to 30.
        std::u16string fileName = GetBufferAnsiString(report, 11, kFileNameLength);
        list.emplace_back(static_cast<std::int32_t>(GetBufferU32(report, 7)), fileName,
                          static_cast<std::int32_t>(GetBufferU32(report, 3)));
        if (logger) logger->PrintLn(u"reading: " + fileName + u"...");
    }
}

std::uint8_t TPadCom::GetDirectoryListing(TFileDescriptionArray& list)
{
    TFeatureReport report = NewReport(feature::kGetDirectoryListing);
    return Listing(report, list, u"GetDirectoryListing");
}

std::uint8_t TPadCom::GetFileInfo(std::u16string_view fileName, TFileDescriptionArray& list)
{
    if (!FileNameFits(fileName)) {
        LogMessage(u"[GetFileInfo] " + FileNameUnfitText(fileName));
        return kPadResultInvalidValue;
    }
    TFeatureReport report = NewReport(feature::kGetFileInfo);
    CopyStringToBuffer(report, 2, kFileNameLength, 0, fileName);
    return Listing(report, list, u"GetFileInfo");
}

// ---------------------------------------------------------------------------
// Firmware.

std::uint8_t TPadCom::InvalidateFirmWare()
{
    static const TCrc8 crc8;
    TFeatureReport report = NewReport(feature::kInvalidateFirmware);
    // Bytes 2 to 51 take the guard value. The CRC is computed from the report, so the fill has to
    // come first.
    std::fill(report.begin() + 2, report.begin() + 52, kInvalidationGuard);
    report[52] = crc8.GetCrc8(report, 1, 50);
    return Exchange(report, u"[InvalidateFirmWare] SetFeature failed retval = ");
}

std::uint8_t TPadCom::ResetFirmWare()
{
    TFeatureReport report = NewReport(feature::kResetFirmware);
    // No answer is waited for; 0 means that the report was sent, not that the pad has restarted.
    if (!SendRawFeature(report)) {
        LogMessage(u"set feature returned false");
        return kPadResultNoExchange;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Bootloader.

std::uint8_t TPadCom::BlGetVersion(std::uint32_t& number1, std::uint32_t& number2, std::uint32_t& number3,
                                   std::uint32_t& number4, std::u16string& text)
{
    // Bootloader commands reuse numbers of the firmware commands: 100 is this request and also
    // ReloadBitmapFromBuffer. What a request means depends on which of the two is running on the
    // pad, so the caller has to bring it into the bootloader first.
    TFeatureReport report = NewReport(bootloader::kGetVersion);
    return VersionExchange(report, true, number1, number2, number3, number4, text);
}

// Three fields end to end: key in bytes 2 to 33, serial in 34 to 43, group key in 44 to 63. A
// shorter value does not move the next field.
std::uint8_t TPadCom::BlSetAesKey(TByteView aesKey, TByteView serial, TByteView groupKey)
{
    TFeatureReport report = NewReport(bootloader::kSetAesKey);
    PutBytes(report, 2, aesKey, 32);
    PutBytes(report, 34, serial, 10);
    PutBytes(report, 44, groupKey, 20);
    LogHexDump(Logger(), TByteView(report));
    return BlExchange(report, u"[BlSetAesKey]SetFeature failed retval = ");
}

// One block of up to 48 bytes, in bytes 2 to 49; the caller splits longer data. Without a key from
// BlSetAesKey the pad answers FU_KEY_NOT_SET.
std::uint8_t TPadCom::BlWriteToRamAES(TByteView data)
{
    TFeatureReport report = NewReport(bootloader::kWriteToRamAes);
    PutBytes(report, 2, data, 48);
    return BlExchange(report, u"[BlWriteToRamAES]SetFeature failed retval = ");
}

// data is a 32-byte hash of what BlWriteToRamAES has put into the RAM, SHA-256 in the tests; one
// that does not match gives FU_HASH_NOT_EQUAL.
std::uint8_t TPadCom::BlProgFlashAES(TByteView data)
{
    TFeatureReport report = NewReport(bootloader::kProgFlashAes);
    PutBytes(report, 2, data, 32);
    std::uint8_t result = BlExchange(report, u"[BlProgFlashAES]SetFeature failed retval = ");
    if (result != 0) LogHexDump(Logger(), TByteView(report));
    return result;
}

std::uint8_t TPadCom::BlClearTr()
{
    TFeatureReport report = NewReport(bootloader::kClearTr);
    return BlExchange(report, u"[BlClearTr] SetFeature failed retval = ");
}

std::uint8_t TPadCom::BlClearFlash(std::uint8_t fromSector, std::uint8_t toSector)
{
    return BlClearFlash(fromSector, toSector, {});
}

std::uint8_t TPadCom::BlClearFlash(std::uint8_t fromSector, std::uint8_t toSector, TByteView key)
{
    TFeatureReport report = NewReport(bootloader::kClearFlash);
    report[2] = fromSector;
    report[3] = toSector;
    // The key starts at byte 5 and ends at 36. With an empty key, as from the shorter overload,
    // nothing is copied.
    PutBytes(report, 5, key, 32);
    return BlExchange(report, u"[BlClearFlash]SetFeature failed retval = ");
}

std::uint8_t TPadCom::BlValidateFirmware()
{
    TFeatureReport report = NewReport(bootloader::kValidateFirmware);
    return BlExchange(report, u"[BlValidateFirmware]SetFeature failed retval = ");
}

std::uint8_t TPadCom::BlReset()
{
    TFeatureReport report = NewReport(bootloader::kReset);
    if (!SendRawFeature(report)) {
        LogMessage(u"set feature returned false");
        return kPadResultNoExchange;
    }
    return 0;
}

// Like BlReset a raw send: the result tells whether the report went out, not whether the firmware
// came up.
std::uint8_t TPadCom::BlStartFirmware()
{
    TFeatureReport report = NewReport(bootloader::kStartFirmware);
    if (!SendRawFeature(report)) {
        LogMessage(u"set feature returned false");
        return kPadResultNoExchange;
    }
    return 0;
}

} // namespace kestrun
