// The pad's RAM buffer: reserving and freeing it, filling it from a stream
// through the buffer write of the HID sub-devices or through the transfer
// RAM, loading a bitmap from it, and flashing a bitmap resource file into
// flash sector 3 through the transfer RAM.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "archive/Archive.h"
#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/StopWatch.h"
#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>

namespace kestrun::pad {

namespace {

// The most bytes that go into the transfer RAM in one write.
constexpr std::size_t kChunk = 4096;
// The largest resource file in bytes: 32767 is accepted, 32768 raises.
constexpr std::int64_t kMaxResource = 32767;
constexpr std::uint8_t kResourceSector = 3;

// Milliseconds on a monotonic clock since the watch started; 0 counts as 1
// so that rates never divide by 0.
std::int64_t Elapsed(const TStopWatch& watch)
{
    return std::max<std::int64_t>(1, watch.GetTime());
}

// The rate is whole bytes per second, rounded down: 4096 bytes in 50 ms give 4096 * 1000 / 50 =
// 81920. The product is 64 bits wide, so large transfers do not overflow it.
void LogRate(TCommandContext& context, std::int64_t n, const TStopWatch& watch)
{
    const std::int64_t elapsed = Elapsed(watch);
    LogLine(context, IntToStr(n) + u" Bytes Transfered in " + IntToStr(elapsed) + u"ms = " +
                         IntToStr(n * 1000 / elapsed) + u" Bps");
}

// The stream's bytes from its position, n = its size; false (after the log
// line) when fewer arrive, and false when a stop request ends the read,
// which it hears before every 64 KiB (a stream of hundreds of megabytes,
// read in portions of 16 bytes, takes many seconds).
bool ReadAll(TCommandContext& context, const TSmartPointer<TStream>& stream, TBytes& bytes)
{
    constexpr int kPortion = 64 * 1024;
    const std::int64_t n = stream->Size();
    LogLine(context, u"Transfering " + IntToStr(n) + u" Bytes...");
    bytes.assign(static_cast<std::size_t>(n), 0);
    int read = 0;
    while (read < n) {
        if (Terminating(context)) return false;
        // The last portion is cut to what is left: 100000 bytes are read as 65536 and then 34464.
        // An empty stream skips the loop and succeeds with no bytes.
        const int portion = static_cast<int>(std::min<std::int64_t>(kPortion, n - read));
        const int got = ReadStreamToBytes(stream, bytes, read, portion);
        read += got;
        // A short portion counts as the end of the stream; without this a stream that delivers
        // nothing more would keep the loop running.
        if (got < portion) break;
    }
    if (read != n) {
        LogLine(context, u"bytesRead[" + IntToStr(read) + u"] <> fileSize[" + IntToStr(n) + u"]");
        return false;
    }
    return true;
}

// Into the buffer through the buffer write; `reserve` first reserves n bytes.
TCommandResult BufferTransfer(TCommandContext& context, std::int32_t address, const TSmartPointer<TStream>& stream,
                              std::int32_t hidCount, bool reserve)
{
    TBytes bytes;
    if (!ReadAll(context, stream, bytes)) return CRFailure;
    const std::int32_t n = static_cast<std::int32_t>(bytes.size());
    // The pad is fetched only once the whole stream is in memory, so a failed or stopped read
    // leaves it untouched. The watch starts later still and times the pad alone.
    TPadComPtr pad = DefaultPad(context);
    TStopWatch watch;
    watch.Start();
    // An empty stream must not reach the reservation: CopyRamToBuffer with length 0 is the call
    // RamFree uses to free the buffer. The command then succeeds with result 0.
    if (n != 0) {
        if (reserve)
            if (const std::uint8_t r = pad->CopyRamToBuffer(0, static_cast<std::uint32_t>(n)); r != 0)
                return Failure(context, u"CopyRamToBuffer failed res = ", r);
        // Goes in as the number of bytes wanted and is read back as the number written.
        std::int32_t count = n;
        if (const std::uint8_t r = pad->WriteToBuffer(address, bytes, count, hidCount); r != 0)
            return Failure(context, u"WriteToBuffer failed res = ", r);
        if (count != n) {
            // Fewer bytes in the buffer than the stream held: a failure.
            LogLine(context, u"bytesWritten[" + IntToStr(count) + u"] <> fileSize[" + IntToStr(n) + u"]");
            return CRFailure;
        }
    }
    LogRate(context, n, watch);
    return IntResult(context, n);
}

// Sends the stream through the transfer RAM in chunks, each written at its address 0: 10000 bytes
// go as 4096, 4096 and 1808 when the pad takes each chunk whole. An empty stream sends nothing and
// gives result 0.
TCommandResult TransferRamTransfer(TCommandContext& context, const TSmartPointer<TStream>& stream,
                                   std::int32_t hidCount)
{
    TBytes bytes;
    if (!ReadAll(context, stream, bytes)) return CRFailure;
    const std::size_t n = bytes.size();
    TPadComPtr pad = DefaultPad(context);
    TStopWatch watch;
    watch.Start();
    for (std::size_t position = 0; position < n;) {
        // A stop request is heard between chunks; nothing here takes back the chunks already sent.
        if (Terminating(context)) return CRFailure;
        const std::size_t length = std::min(kChunk, n - position);
        std::int32_t count = static_cast<std::int32_t>(length);
        if (const std::uint8_t r = pad->WriteToTr(0, TByteView(bytes.data() + position, length), count, hidCount);
            r != 0)
            return Failure(context, u"WriteToTr failed res = ", r);
        if (const std::uint8_t r = pad->CopyRamToBuffer(0, static_cast<std::uint32_t>(n)); r != 0)
            return Failure(context, u"CopyRamToBuffer failed res = ", r);
        if (count <= 0) {
            // The walk would stay where it is for ever.
            LogLine(context, u"something went wrong");
            return CRFailure;
        }
        // Advances by what the pad reports as written, not by the chunk's length, so after a short
        // write the next round starts at the first byte not yet taken.
        position += static_cast<std::size_t>(count);
    }
    LogRate(context, static_cast<std::int64_t>(n), watch);
    return IntResult(context, static_cast<std::int64_t>(n));
}

// Reads the optional count of HID sub-devices, 0 when the script leaves it out. BufferWrite passes
// the same 0 itself.
std::int32_t HidCount(TCommandContext& context, int index)
{
    return Optional<std::int32_t>(context, index, 0, IntParam);
}

} // namespace

// Freeing is a reservation of 0 bytes.
TCommandResult RamFree(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Freeing RAM...");
    return Checked(context, u"CopyRamToBuffer failed res = ", DefaultPad(context)->CopyRamToBuffer(0, 0));
}

TCommandResult BufferCreate(TCommandContext& context, THandlerInput)
{
    const std::uint32_t size = CardinalParam(context, 0);
    return Checked(context, u"CopyRamToBuffer failed res = ", DefaultPad(context)->CopyRamToBuffer(0, size));
}

// Reserves the buffer at exactly the stream's size and fills it from address 0, so no BufferCreate
// is needed before it.
TCommandResult FileToRamTransfer(TCommandContext& context, THandlerInput)
{
    const TSmartPointer<TStream> stream = StreamParam(context, 0);
    return BufferTransfer(context, 0, stream, HidCount(context, 1), true);
}

TCommandResult FileToRamByTransferRam(TCommandContext& context, THandlerInput)
{
    const TSmartPointer<TStream> stream = StreamParam(context, 0);
    return TransferRamTransfer(context, stream, HidCount(context, 1));
}

// Reserves nothing, so the script must have made the buffer before, for example with BufferCreate.
// Several streams can then go to different addresses of one buffer.
TCommandResult BufferWrite(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 0);
    const TSmartPointer<TStream> stream = StreamParam(context, 1);
    return BufferTransfer(context, static_cast<std::int32_t>(address), stream, 0, false);
}

// Sends no image data itself: the bitmap has to be in the RAM buffer already, put there by an
// earlier transfer command.
TCommandResult BitmapFromRamLoad(TCommandContext& context, THandlerInput)
{
    const std::u16string name = TextParam(context, 0);
    const std::int32_t offset = IntParam(context, 1);
    const std::int32_t size = IntParam(context, 2);
    return Checked(context, u"DefaultPadCom.ReloadBitmapFromBuffer failed: res = ",
                   DefaultPad(context)->ReloadBitmapFromBuffer(name, static_cast<std::uint32_t>(offset),
                                                               static_cast<std::uint32_t>(size)));
}

TCommandResult QuarnCustomerLogoUpdate(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Updating CustomerLogo...");
    return CRSuccess;
}

// Everything that can fail without the pad comes first: opening the file, checking its size and
// reading it. Once the sector is erased the old content is gone, and a later failure or stop
// request leaves it partly written.
TCommandResult BitmapResourceFlash(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Flashing Bitmaps...");
    const std::u16string adminKey = TextParam(context, 0);
    const std::u16string fileName = TextParam(context, 1);
    if (!context.Archive()) throw Exception(u"no archive to open \"" + shown_text::Shown(fileName) + u"\" in");
    TSmartPointer<TStream> file = context.Archive()->OpenItem(fileName, omRead);
    const std::int64_t size = file->Size();
    if (size > kMaxResource) throw Exception(u"FlashBitmapRessource: ressource file is too large: " + IntToStr(size));
    const TBytes bytes = StreamToBytes(file);

    TPadComPtr pad = DefaultPad(context);
    if (const std::uint8_t r = pad->Unlock(adminKey); r != 0)
        return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
    if (const std::uint8_t r = pad->EraseFlashSector(kResourceSector); r != 0)
        return Failure(context, u"DefaultPadCom.EraseFlashSector failed res = ", r);

    TBytes buffer(kChunk, 0);
    // A progress line is due whenever the bytes sent pass the mark, which moves on by 1% of the
    // size. For 20000 bytes the step is 200, far below a chunk, so in practice each chunk logs one
    // line.
    const std::int64_t step = size / 100;
    std::int64_t mark = step;
    TStopWatch watch;
    watch.Start();
    std::size_t offset = 0;
    // 10000 bytes give lengths 4096, 4096, 1808 and then 0, which ends the loop. The offset never
    // passes the size, so the unsigned difference cannot wrap. An empty file erases the sector,
    // writes nothing and succeeds.
    for (std::size_t length = std::min<std::size_t>(kChunk, bytes.size()); length > 0;
         length = std::min(kChunk, bytes.size() - offset)) {
        if (Terminating(context)) return CRFailure;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, buffer.begin());
        std::int32_t count = static_cast<std::int32_t>(length);
        if (const std::uint8_t r = pad->WriteToTrWithSetFeature(0, TByteView(buffer.data(), length), count); r != 0)
            return Failure(context, u"WriteToTrWithSetFeature failed res = ", r);
        // A short write fails the command here, where TransferRamTransfer would go on from the
        // first byte not taken.
        if (count != static_cast<std::int32_t>(length)) {
            LogLine(context, u"something went wrong");
            return CRFailure;
        }
        // The unlock is repeated before each copy to flash; the one above the loop comes before
        // the erase.
        if (const std::uint8_t r = pad->Unlock(adminKey); r != 0)
            return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
        if (const std::uint8_t r = pad->CopyRamToFlash(kResourceSector, static_cast<std::uint32_t>(offset),
                                                       static_cast<std::uint32_t>(count));
            r != 0)
            return Failure(context, u"CopyRamToFlash failed res = ", r);
        offset += length;
        const std::int64_t sent = static_cast<std::int64_t>(offset);
        if (sent > mark) {
            // A monotonic clock; a rate of 0 shows an ETA of 0.
            const std::int64_t elapsed = Elapsed(watch);
            const std::int64_t rate = sent * 1000 / elapsed;
            // With 8192 of 20000 bytes sent in 2000 ms the rate is 4096 and the ETA 11808 / 4096 =
            // 2 seconds, rounded down. The size cannot be 0 here, since an empty file never enters
            // the loop.
            const std::int64_t eta = rate > 0 ? (size - sent) / rate : 0;
            LogLine(context, IntToStr(sent * 100 / size) + u"% " + IntToStr(sent) + u" bytes sent: " +
                                 IntToStr(elapsed) + u"ms = " + IntToStr(rate) + u" Bps ETA: " + IntToStr(eta) + u"s");
            mark += step;
        }
    }
    return CRSuccess;
}

// Sends no unlock of its own, unlike BitmapResourceFlash, which unlocks before its erase.
TCommandResult FlashSectorClear(TCommandContext& context, THandlerInput)
{
    // The form with an admin key does not read it.
    const std::int32_t sector = IntParam(context, 0);
    return Checked(context, u"DefaultPadCom.EraseFlashSector failed res = ",
                   DefaultPad(context)->EraseFlashSector(static_cast<std::uint8_t>(sector)));
}

TCommandResult BitmapsFlash(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Flashing Bitmaps...");
    return CRFailure;
}

} // namespace kestrun::pad
