// Provisioning a pad: the identity data written into flash sector 2 and
// compared with its file, the serial replaced in flash sector 0, serial and
// keys set in the firmware and in the bootloader, bootloader sectors
// cleared and a firmware text file flashed through the bootloader.

#include "pad_commands/FirmwareLines.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "archive/Archive.h"
#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kestrun::pad {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Widths that KeyBytes brings the typed keys and serials to. Text of another length is not
// refused: shorter text ends in zero bytes and longer text loses its tail.
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kGroupKeyBytes = 20;
constexpr std::size_t kSerialBytes = 10;
constexpr std::size_t kClearKeyBytes = 32;
// Size of one piece moved through the pad's transfer RAM, and of the buffer that receives an item
// read back from it.
constexpr std::uint32_t kChunk = 4096;
// The part of flash sector 0 that SerialReplace reads, patches and writes back. It is signed
// because the pad's read and write calls take their byte count as a signed value.
constexpr std::int32_t kSerialSectorBytes = 1024;
// The serial takes bytes 32 to 41 of sector 0.
constexpr std::size_t kSerialOffset = 32;
constexpr std::uint8_t kIdentitySector = feature::kIdentitySector;

// Identity data file layout (little-endian).
constexpr std::size_t kNotaryKeyAt = 1428;
// The fields lie end to end, so a changed size shifts what follows: 1428 + 516 = 1944 is where the
// notary info starts, and 1944 + 200 = 2144 is where the certificate length starts.
constexpr std::size_t kNotaryKeyBytes = 516;
constexpr std::size_t kNotaryInfoAt = 1944;
constexpr std::size_t kNotaryInfoBytes = 200;
// Two bytes, low byte first; the certificate itself follows directly at 2146.
constexpr std::size_t kCertLengthAt = 2144;
constexpr std::size_t kCertAt = 2146;

// Pad data ids for CopyDataToRam.
constexpr std::uint8_t kDataNotaryKey = 2;
constexpr std::uint8_t kDataCertificate = 3;
constexpr std::uint8_t kDataNotaryInfo = 4;

// Bootloader answers that "pad bl flash" tells apart.
constexpr std::uint8_t kFuHashNotEqual = 1;
constexpr std::uint8_t kFuSectorNumError = 6;
constexpr std::uint8_t kFuCantOverrideValidFirmware = 12;
// The one answer that WithRetries repeats a call for; any other value, an error included, counts
// as an answer.
constexpr std::uint8_t kFuNoAnswer = 255;
constexpr int kBootloaderCalls = 5;
// Counted per sector, since the count returns to 0 once a sector is programmed. One sector can
// thus be sent four times: the first try and three resends.
constexpr int kSectorResends = 3;

// One byte per character (the low byte of each UTF-16 unit), cut to `size`
// and zero-filled.
TBytes KeyBytes(std::u16string_view text, std::size_t size)
{
    // Starting from zeros makes the result exactly `size` bytes whatever the text holds: "AB12"
    // with size 10 gives 41 42 31 32 and six zero bytes.
    TBytes bytes(size, 0);
    for (std::size_t i = 0; i < std::min(size, text.size()); ++i)
        bytes[i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    return bytes;
}

// Raises instead of returning null, so callers can use the reference at once. In "pad bl flash"
// the exception is caught by BlFlash and becomes a failed result.
TArchive& ContextArchive(TCommandContext& context)
{
    if (!context.Archive()) throw Exception(u"no archive is open");
    return *context.Archive();
}

// A byte-order mark names the encoding; without one the text is UTF-8, or
// the 8-bit code page when it is no valid UTF-8.
std::u16string DecodeFileText(const TBytes& bytes)
{
    // The length is tested before the bytes are, so an empty or one-byte file is not read past its
    // end.
    const bool bom =
        (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
        (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)));
    if (bom) return DecodeTextBytes(bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Plain ASCII is valid UTF-8 too, so the code page matters just for files with bytes above 7F
    // that do not form UTF-8.
    return IsValidUtf8(text) ? Utf8ToUtf16(text) : AnsiToUtf16(text);
}

// The line that starts at `next` (lines end at CR, LF or CR LF; a line end
// at the very end starts no line: the empty text there), and `next` moved to
// the start of the line after it. The firmware file is walked line by line
// instead of being split into a list: a file of line ends would make a list
// many times its size.
std::u16string NextLine(const std::u16string& text, std::size_t& next)
{
    // A blank line inside the text gives the same empty result, so a caller cannot tell it from
    // the end. `next` may also stand one past the end here, which is why the test is not for
    // equality.
    if (next >= text.size()) return {};
    // Without a further line end the search gives npos, which the minimum turns into the text's
    // size: the last line needs no line end.
    const std::size_t end = std::min(text.find_first_of(u"\r\n", next), text.size());
    std::u16string line = text.substr(next, end - next);
    // CR LF is skipped as one line end; otherwise the LF would show up as a blank line. With "AB",
    // CR LF, "CD" the first call stops at 2 and moves `next` to 4; the second stops at 6 and moves
    // it to 7, past the end.
    next = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
    return line;
}

// Loads the whole item into memory, for callers that look at it out of order or more than once.
TBytes ReadAll(TCommandContext& context, const std::u16string& name)
{
    TSmartPointer<TStream> stream = ContextArchive(context).OpenItem(name, omRead);
    stream->SetPosition(0);
    return stream->ReadAll();
}

} // namespace

// ---- identity data ----

TCommandResult ZaltromWrite(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    const std::u16string adminKey = TextParam(context, 1);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"Writing Zaltrom: " + fileName);
    // Transfer RAM is cleared first, then the pad is unlocked and the identity sector erased, so
    // the pieces below are copied into an erased sector.
    if (std::uint8_t r = pad->ClearTr(); r != 0) return Failure(context, u"DefaultPadCom.ClearTr failed res = ", r);
    if (std::uint8_t r = pad->Unlock(adminKey); r != 0)
        return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
    if (std::uint8_t r = pad->EraseFlashSector(kIdentitySector); r != 0)
        return Failure(context, u"DefaultPadCom.EraseFlashSector failed res = ", r);

    TSmartPointer<TStream> stream = ContextArchive(context).OpenItem(fileName, omRead);
    stream->SetPosition(0);
    TBytes chunk(kChunk);
    // Cleared so that the message below cannot show an error left behind by some earlier call.
    errno = 0;
    std::int64_t n = stream->Read(chunk.data(), kChunk);
    if (n <= 0) {
        // Kept at once, because building the log text may itself change errno.
        const int error = errno;
        LogLine(context,
                u"0 bytes read! last error = " + Utf8ToUtf16(std::strerror(error)) + u" [" + IntToStr(error) + u"]");
        return CRFailure;
    }
    std::uint32_t offset = 0;
    // Each piece goes to the start of transfer RAM; just the flash offset moves on. A file of
    // 10000 bytes, read in full pieces, is written as 4096, 4096 and 1808 bytes at offsets 0, 4096
    // and 8192. The offset grows by the bytes really read, so a short read leaves no gap.
    for (; n > 0; n = stream->Read(chunk.data(), kChunk)) {
        std::int32_t count = static_cast<std::int32_t>(n);
        if (std::uint8_t r =
                pad->WriteToTrWithSetFeature(0, TByteView(chunk.data(), static_cast<std::size_t>(n)), count);
            r != 0)
            return Failure(context, u"WriteToTrWithSetFeature failed res = ", r);
        // `count` went in as the size asked for and now tells how many bytes were taken. Stopping
        // here keeps a partly filled piece from being copied to flash.
        if (count != n) {
            LogLine(context, u"something went wrong");
            return CRFailure;
        }
        // Unlocked anew for every piece, so the copy to flash does not depend on the unlock made
        // before the erase.
        if (std::uint8_t r = pad->Unlock(adminKey); r != 0)
            return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
        if (std::uint8_t r = pad->CopyRamToFlash(kIdentitySector, offset, static_cast<std::uint32_t>(n)); r != 0)
            return Failure(context, u"CopyRamToFlash failed res = ", r);
        offset += static_cast<std::uint32_t>(n);
    }
    return CRSuccess;
}

// Works in three passes: the file is checked and cut into its reference fields, all items are read
// from the pad, and then they are compared. A failing pad call ends the command, but a difference
// does not, so the log shows each item that differs.
TCommandResult ZaltromCheck(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"comparing pad contents with Zaltrom: " + fileName);
    LogLine(context, u"reading file...");
    const TBytes file = ReadAll(context, fileName);
    LogLine(context, u"parsing file...");
    // The fixed fields and the certificate the length field announces must
    // lie inside the file.
    std::size_t need = kCertAt;
    // The length is looked at only when its two bytes exist. Bytes 2C 01 give 0x012C = 300, so
    // 2446 bytes are needed. For a shorter file the need stays at 2146 and the next test refuses
    // it.
    if (file.size() >= kCertAt) need += static_cast<std::size_t>(file[kCertLengthAt] | (file[kCertLengthAt + 1] << 8));
    // A longer file is accepted; bytes after the certificate take no part in the comparison.
    if (file.size() < need) {
        LogLine(context, u"file too short: " + IntToStr(static_cast<std::int64_t>(file.size())) + u" bytes, " +
                             IntToStr(static_cast<std::int64_t>(need)) + u" needed");
        return CRFailure;
    }
    // Does no range check of its own. It relies on the length test above: the ranges asked for
    // below end at `need` or before it.
    const auto slice = [&](std::size_t at, std::size_t size) {
        return TBytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + size));
    };
    // One field to compare: `reference` comes from the file, `read` from the pad. The two label
    // texts head the hex dumps when they differ.
    struct TItem {
        std::uint8_t dataId;
        const char16_t* name;
        const char16_t* readName;
        const char16_t* refName;
        TBytes reference;
        TBytes read;
    };
    // clang-format off
    TItem items[] = {
        {kDataNotaryInfo, u"notary info", u"readNotaryInfo:", u"refNotaryInfo:", slice(kNotaryInfoAt, kNotaryInfoBytes), {}},
        {kDataNotaryKey, u"notary key", u"readNotaryKey:", u"refNotaryKey:", slice(kNotaryKeyAt, kNotaryKeyBytes), {}},
        {kDataCertificate, u"certificate", u"readCert:", u"refCert:", slice(kCertAt, need - kCertAt), {}},
    };
    // clang-format on
    for (TItem& item : items) {
        LogLine(context, u"loading " + std::u16string(item.name) + u"...");
        // The pad puts the item into its transfer RAM and the read below fetches it from offset 0,
        // so each item must be fetched before the next one is requested.
        if (std::uint8_t r = pad->CopyDataToRam(item.dataId); r != 0)
            return Failure(context, u"DefaultPadCom.CopyDataToRam failed res = ", r);
        TBytes buffer(kChunk);
        std::int32_t count = static_cast<std::int32_t>(kChunk);
        if (std::uint8_t r = pad->ReadFromTr(0, buffer, count); r != 0)
            return Failure(context, u"DefaultPadCom.ReadFromTr failed res = ", r);
        // Cuts the buffer to the bytes received, as the comparison includes the length. The clamp
        // comes first because a negative count turned into a size would be huge.
        buffer.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(kChunk))));
        item.read = std::move(buffer);
    }
    bool equal = true;
    for (const TItem& item : items) {
        LogLine(context, u"checking " + std::u16string(item.name) + u"...");
        // Vectors are equal only with the same length and the same bytes, so a truncated item
        // fails as well.
        if (item.read == item.reference) {
            context.Logger()->Print(u"success");
            continue;
        }
        equal = false;
        context.Logger()->Print(u"failed");
        LogLine(context, item.readName);
        LogHexDump(context.Logger(), item.read);
        LogLine(context, item.refName);
        LogHexDump(context.Logger(), item.reference);
    }
    return equal ? CRSuccess : CRFailure;
}

// ---- serial and keys ----

namespace {

// The last steps of "pad replace serial", once sector 0 is erased: the admin
// key, the unlock and the copy of the prepared bytes the transfer RAM holds.
bool RestoreSectorZero(TCommandContext& context, TPadCom& pad, const std::u16string& adminKey)
{
    // Failure is called here for its log line; the bool tells SerialReplace whether to run all
    // three steps again from the start.
    if (std::uint8_t r = pad.SetAdminKey(adminKey); r != 0) {
        Failure(context, u"DefaultPadCom.SetAdminKey failed res = ", r);
        return false;
    }
    if (std::uint8_t r = pad.Unlock(adminKey); r != 0) {
        Failure(context, u"DefaultPadCom.Unlock failed: ", r);
        return false;
    }
    // Copies from transfer RAM, so nothing may overwrite that RAM between WriteToTr in
    // SerialReplace and this call, a second try included.
    if (std::uint8_t r = pad.CopyRamToFlash(0, 0, kSerialSectorBytes); r != 0) {
        Failure(context, u"DefaultPadCom.CopyRamToFlash failed: ", r);
        return false;
    }
    return true;
}

} // namespace

// A read, change and write back of sector 0: its bytes are copied to transfer RAM, read here,
// given the new serial and put back into transfer RAM. Only then is the sector erased and
// rewritten, so a failure in any step before the erase leaves the flash as it was.
TCommandResult SerialReplace(TCommandContext& context, THandlerInput)
{
    const TBytes serial = KeyBytes(TextParam(context, 0), kSerialBytes);
    const std::u16string adminKey = TextParam(context, 1);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"replacing serial...");
    if (std::uint8_t r = pad->Unlock(adminKey); r != 0)
        return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
    if (std::uint8_t r = pad->CopyFlashToRam(0, 0, kSerialSectorBytes); r != 0)
        return Failure(context, u"DefaultPadCom.CopyFlashToRam failed res = ", r);
    TBytes buffer(kSerialSectorBytes);
    std::int32_t count = kSerialSectorBytes;
    if (std::uint8_t r = pad->ReadFromTr(0, buffer, count); r != 0)
        return Failure(context, u"DefaultPadCom.ReadFromTr failed res = ", r);
    // The unread rest of the buffer would be zeros, and these would replace real sector contents
    // in flash.
    if (count != kSerialSectorBytes) {
        LogLine(context, u"not enough bytes read: " + IntToStr(count));
        return CRFailure;
    }
    // Copies all ten bytes, so the zero fill of a shorter serial also wipes the remaining
    // characters of the old one.
    std::copy(serial.begin(), serial.end(), buffer.begin() + kSerialOffset);
    if (std::uint8_t r = pad->ClearTr(); r != 0) return Failure(context, u"DefaultPadCom.ClearTr failed: ", r);
    // Set again before each transfer, since the call reports its own number of bytes through it.
    count = kSerialSectorBytes;
    if (std::uint8_t r = pad->WriteToTr(0, buffer, count); r != 0)
        return Failure(context, u"DefaultPadCom.WriteToTr failed: ", r);
    if (count != kSerialSectorBytes) {
        LogLine(context, u"not enough bytes written: " + IntToStr(count));
        return CRFailure;
    }
    // Unlocked again right before the erase, the first step that changes the flash.
    if (std::uint8_t r = pad->Unlock(adminKey); r != 0) return Failure(context, u"DefaultPadCom.Unlock failed: ", r);
    if (std::uint8_t r = pad->ClearFlash(0); r != 0)
        return Failure(context, u"DefaultPadCom.ClearFlash failed res = ", r);
    // Sector 0 is erased now: a failing step is tried once more, because
    // stopping here would leave the firmware without its first sector.
    if (!RestoreSectorZero(context, *pad, adminKey)) {
        LogLine(context, u"retrying the admin key, unlock and copy to flash sector 0...");
        if (!RestoreSectorZero(context, *pad, adminKey)) {
            LogLine(context, u"writing flash sector 0 failed twice: sector 0 may be left erased");
            return CRFailure;
        }
    }
    // The sector must now hold exactly the prepared bytes.
    TBytes readBack(kSerialSectorBytes);
    count = kSerialSectorBytes;
    // Transfer RAM still holds the bytes sent earlier. Without this copy the read below would
    // compare them with themselves and tell nothing about the flash.
    if (std::uint8_t r = pad->CopyFlashToRam(0, 0, kSerialSectorBytes); r != 0)
        return Failure(context, u"DefaultPadCom.CopyFlashToRam failed res = ", r);
    if (std::uint8_t r = pad->ReadFromTr(0, readBack, count); r != 0)
        return Failure(context, u"DefaultPadCom.ReadFromTr failed res = ", r);
    if (count != kSerialSectorBytes || readBack != buffer) {
        LogLine(context, u"flash sector 0 differs from the bytes written");
        return CRFailure;
    }
    return CRSuccess;
}

// Four parameters: AES key, group key, serial and admin key. The first three are brought to fixed
// widths by KeyBytes; the admin key is passed on as text.
TCommandResult SerialAndKeysSet(TCommandContext& context, THandlerInput)
{
    const TBytes aesKey = KeyBytes(TextParam(context, 0), kAesKeyBytes);
    const TBytes groupKey = KeyBytes(TextParam(context, 1), kGroupKeyBytes);
    const TBytes serial = KeyBytes(TextParam(context, 2), kSerialBytes);
    const std::u16string adminKey = TextParam(context, 3);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"Setting serial and keys...");
    // The order differs from that of the parameters: here the serial stands between the two keys.
    // All three are byte vectors, so the compiler would not notice a swap.
    if (std::uint8_t r = pad->SetAesKey(aesKey, serial, groupKey, adminKey); r != 0)
        return Failure(context, u"DefaultPadCom.SetAesKey failed res = ", r);
    return CRSuccess;
}

// The bootloader's counterpart of SerialAndKeysSet: it takes no admin key and reports errors
// through BootloaderFailure.
TCommandResult BlSerialAndKeysSet(TCommandContext& context, THandlerInput)
{
    const TBytes aesKey = KeyBytes(TextParam(context, 0), kAesKeyBytes);
    const TBytes groupKey = KeyBytes(TextParam(context, 1), kGroupKeyBytes);
    const TBytes serial = KeyBytes(TextParam(context, 2), kSerialBytes);
    TPadComPtr pad = DefaultPad(context);
    LogLine(context, u"Setting serial and keys...");
    if (std::uint8_t r = pad->BlSetAesKey(aesKey, serial, groupKey); r != 0)
        return BootloaderFailure(context, u"DefaultPadCom.BlSetAesKey failed res = ", r);
    return CRSuccess;
}

// ---- bootloader ----

TCommandResult BlFlashClear(TCommandContext& context, THandlerInput)
{
    const std::uint32_t from = CardinalParam(context, 0);
    const std::uint32_t to = CardinalParam(context, 1);
    const TBytes key = KeyBytes(TextParam(context, 2), kClearKeyBytes);
    // Checked before the narrowing casts below: 256 would otherwise become 0 and name sector 0.
    if (from > 255 || to > 255) throw EConvertError(u"a sector number lies above 255");
    TPadComPtr pad = DefaultPad(context);
    if (std::uint8_t r = pad->BlClearFlash(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), key); r != 0)
        return BootloaderFailure(context, u"DefaultPadCom.BlClearFlash failed res = ", r);
    return CRSuccess;
}

TCommandResult BlReset(TCommandContext& context, THandlerInput)
{
    if (std::uint8_t r = DefaultPad(context)->BlReset(); r != 0)
        return BootloaderFailure(context, u"DefaultPadCom.BlReset failed res = ", r);
    return CRSuccess;
}

TCommandResult BlFirmwareStart(TCommandContext& context, THandlerInput)
{
    if (std::uint8_t r = DefaultPad(context)->BlStartFirmware(); r != 0)
        return BootloaderFailure(context, u"DefaultPadCom.BlStartFirmware failed res = ", r);
    return CRSuccess;
}

TCommandResult BlFirmwareValidate(TCommandContext& context, THandlerInput)
{
    const std::uint8_t r = DefaultPad(context)->BlValidateFirmware();
    // Written before the answer is judged, so the caller gets the text for success and failure
    // alike.
    TextResult(context, FuResultToText(r));
    if (r != 0) return BootloaderFailure(context, u"DefaultPadCom.BlValidateFirmware failed res = ", r);
    return CRSuccess;
}

namespace {

// A bootloader call, repeated while the pad gives no answer: at most five
// calls, 100 ms after each unanswered one.
template <class TCall>
std::uint8_t WithRetries(TCall call)
{
    // `call` may run several times, so it must be repeatable. Answers of 255, 255 and 0 mean three
    // calls, about 200 ms of waiting and a return of 0.
    std::uint8_t r = kFuNoAnswer;
    for (int i = 0; i < kBootloaderCalls; ++i) {
        r = call();
        if (r != kFuNoAnswer) break;
        // Also follows the fifth unanswered call, so a silent pad costs about 500 ms of waiting
        // besides the calls before 255 is returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
}

// Owned by BlFlash and filled by reference, so it outlives an exception raised while flashing. The
// word starts as the general failure, which therefore holds for every exit that sets no other.
struct TFlashState {
    std::u16string word = u"fwUlFailed";
    std::u16string line;
    TFirmwareParse parse;
};

// The flashing proper; its return is the command's result, and `state`
// tells the result word and where parsing stood when it raises.
TCommandResult FlashFirmware(TCommandContext& context, TPadCom& pad, const std::u16string& fileName, TFlashState& state)
{
    const TLoggerPtr& logger = context.Logger();
    WithRetries([&] { return pad.BlClearTr(); });
    const std::u16string text = DecodeFileText(ReadAll(context, fileName));
    std::size_t next = 0;
    // Moves `next` and replaces the current line together; the rewind below depends on both
    // staying in step.
    const auto readLine = [&] { state.line = NextLine(text, next); };
    readLine();
    int sector = 0;
    int resends = 0;
    LogLine(context, u"Writing sector " + IntToStr(sector));
    TBytes bytes;
    // Ends at the first empty line, which is the end of the text or a blank line.
    while (!state.line.empty()) {
        // A sector is a run of data lines closed by one line that starts with a full stop. Data
        // lines fill the bootloader's RAM and the closing line has it programmed.
        const TFirmwareLineKind kind = (state.line[0] == u'.') ? TFirmwareLineKind::SectorEnd : TFirmwareLineKind::Data;
        if (kind == TFirmwareLineKind::Data) {
            logger->Print(u".");
            ParseFirmwareLine(state.line, bytes, state.parse);
            const std::uint8_t r = WithRetries([&] { return pad.BlWriteToRamAES(bytes); });
            // An error on a data line ends the flashing; resending is reserved for the closing
            // line. Only the sector number error gets a word of its own.
            if (r != 0) {
                if (r == kFuSectorNumError) state.word = u"fwUlSecNumError";
                BootloaderFailure(context, u"DefaultPadCom.BlWriteToRamAES failed res = ", r);
                return CRFailure;
            }
        } else {
            logger->Print(u":");
            ParseFirmwareLine(state.line, bytes, state.parse);
            const std::uint8_t r = WithRetries([&] { return pad.BlProgFlashAES(bytes); });
            if (r != 0) {
                BootloaderFailure(context, u"DefaultPadCom.BlProgFlashAES failed res = ", r);
                // Just a hash mismatch is worth sending the sector again; other errors, or a
                // fourth mismatch in the same sector, end the command.
                if (r == kFuHashNotEqual && resends < kSectorResends) {
                    ++resends;
                    // Back to the first line of this sector.
                    next = 0;
                    // No start positions are kept, so the text is walked again from the top,
                    // counting closing lines. For sector 2 two of them are passed, and the read
                    // after the loop gives the sector's first line; for sector 0 the loop does not
                    // run.
                    for (int passed = 0; passed < sector;) {
                        readLine();
                        // Without this the loop would not end if the text ran out first, as
                        // `passed` would stop growing.
                        if (state.line.empty()) break;
                        if (state.line[0] == u'.') ++passed;
                    }
                    readLine();
                    // Skips the read at the end of the loop body, which would drop the sector's
                    // first line.
                    continue;
                }
                if (r == kFuCantOverrideValidFirmware) state.word = u"fwUlFwAlreadyValid";
                return CRFailure;
            }
            // The sector is programmed, so the next one gets its full number of resends.
            resends = 0;
            WithRetries([&] { return pad.BlClearTr(); });
            logger->Print(u"done");
            ++sector;
            LogLine(context, u"Writing sector " + IntToStr(sector));
        }
        readLine();
    }
    LogLine(context, u"upload done validating...");
    // Set before the call, so an error answer and an exception during validation both report this
    // word.
    state.word = u"fwUlValidateFailed";
    const std::uint8_t r = WithRetries([&] { return pad.BlValidateFirmware(); });
    if (r != 0) {
        BootloaderFailure(context, u"DefaultPadCom.BlValidateFirmware failed res = ", r);
        return CRFailure;
    }
    logger->Print(u"OK");
    state.word = u"fwUlOk";
    return CRSuccess;
}

} // namespace

// Runs FlashFirmware and turns whatever happens there into one result word, which is logged and
// stored on success, failure and exception alike.
TCommandResult BlFlash(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    TPadComPtr pad = DefaultPad(context);
    TFlashState state;
    TCommandResult result = CRFailure;
    std::u16string failure;
    bool raised = false;
    LogLine(context, u"Flashing Firmware: " + fileName);
    {
        // Lives for this block alone, so it is gone before the result is written. The handlers sit
        // inside the block and just note the failure, which keeps that order after an exception
        // too.
        TUnlocked unlocked;
        try {
            result = FlashFirmware(context, *pad, fileName, state);
        } catch (const Exception& e) {
            raised = true;
            failure = e.Message();
        } catch (const std::exception& e) {
            raised = true;
            failure = Utf8ToUtf16(e.what());
        }
    }
    LogLine(context, u"resString = " + state.word);
    TextResult(context, state.word);
    if (raised) {
        LogLine(context, u"returning \"" + state.word + u"\" cause: " + failure);
        // The line and the parse position show where in the firmware text the work stood when the
        // exception came.
        LogLine(context, u"Current src: \"" + state.line + u"\" Position: " +
                             IntToStr(static_cast<std::int64_t>(state.parse.position)));
        LogLine(context, u"convertSrc: \"" + state.parse.convertSource);
        return CRFailure;
    }
    return result;
}

} // namespace kestrun::pad
