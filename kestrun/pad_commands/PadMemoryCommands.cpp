// The pad's memory: the free space of its RAM and file system, reads of the
// RAM component, the CPU component's tick rate, the GUI component's dialog
// ids, the frame buffer, and the transfer RAM through which data move between
// host and pad (written, sized, filled from data items and flash, read back
// into a stream or a host file, cleared).

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/SystemComponents.h"

#include "archive/Archive.h"
#include "archive/WriteBackStream.h"
#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include "ShownText.h"

#include <algorithm>
#include <iterator>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kDefaultGranularity = 10240;
constexpr std::size_t kFrameBufferPart = 50;
// The host's buffer of the transfer-RAM commands.
constexpr std::size_t kTransferBuffer = 4096;

TRamComponent Ram(TCommandContext& context, std::int32_t componentId)
{
    return TRamComponent(DefaultPad(context), componentId, context.Logger());
}

TCpuComponent Cpu(TCommandContext& context, std::int32_t componentId)
{
    return TCpuComponent(DefaultPad(context), componentId, context.Logger());
}

TGuiComponent Gui(TCommandContext& context, std::int32_t componentId)
{
    return TGuiComponent(DefaultPad(context), componentId, context.Logger());
}

struct TDataId {
    std::uint8_t id;
    const char16_t* name;
};

// The data items a pad copies into its transfer RAM.
constexpr TDataId kDataIds[] = {
    {0, u"aeskey"},      {1, u"signed doc hash"}, {2, u"public key1"},
    {3, u"certificate"}, {4, u"notary info"},     {16, u"bootloader info"},
};
constexpr std::uint8_t kUnknownDataId = 255;

bool SameLetters(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::uint8_t DataIdFromName(std::u16string_view name)
{
    for (const TDataId& item : kDataIds)
        if (SameLetters(name, item.name)) return item.id;
    return kUnknownDataId;
}

bool KnownDataId(std::uint8_t id)
{
    return std::any_of(std::begin(kDataIds), std::end(kDataIds), [id](const TDataId& item) { return item.id == id; });
}

} // namespace

TCommandResult RamFreeSpaceGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t bytes = 0;
    if (const std::uint8_t result = DefaultPad(context)->GetFreeRamSpace(bytes); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetRamFreeSpace failed: res = ", result);
    return IntResult(context, bytes);
}

TCommandResult RamCurrentFreeSpaceGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint32_t granularity = Optional(context, 1, kDefaultGranularity, CardinalParam);
    return IntResult(context, Ram(context, componentId).CurrentFreeSpaceGet(granularity));
}

TCommandResult RamRead(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint32_t address = CardinalParam(context, 1);
    const std::uint32_t length = CardinalParam(context, 2);
    return StreamResult(context, Ram(context, componentId).Read(address, length));
}

// The pad has no RAM write message: nothing is sent.
TCommandResult RamWrite(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"[RamWrite] command not implemented!");
    return CRFailure;
}

TCommandResult CpuTicksPerSecondGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    return IntResult(context, Cpu(context, componentId).TicksPerSecondGet());
}

TCommandResult CpuTicksPerSecondSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint32_t ticks = CardinalParam(context, 1);
    Cpu(context, componentId).TicksPerSecondSet(ticks);
    return CRSuccess;
}

TCommandResult FrameBufferWrite(TCommandContext& context, THandlerInput)
{
    const std::uint32_t flags = CardinalParam(context, 0);
    const std::uint32_t byteAddress = CardinalParam(context, 1);
    const TSmartPointer<TStream> stream = StreamParam(context, 2);
    TPadComPtr pad = DefaultPad(context);
    stream->SetPosition(0);
    // 64-bit, so that an address near the top of the range cannot wrap.
    const std::uint64_t end = std::uint64_t{byteAddress} + static_cast<std::uint64_t>(stream->Size());
    std::uint64_t address = byteAddress;
    TBytes part;
    while (address < end) {
        if (Terminating(context)) return CRFailure;
        const std::uint64_t remaining = end - address;
        LogLine(context, u"[FrameBufferWrite] remaining bytes: " + UIntToStr(remaining));
        part.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFrameBufferPart)));
        part.resize(static_cast<std::size_t>(stream->Read(part.data(), static_cast<std::int64_t>(part.size()))));
        if (part.empty()) break; // the stream ended before its size said
        const std::uint8_t result =
            pad->WriteFrameBufferData(static_cast<std::uint8_t>(flags), static_cast<std::uint32_t>(address), part);
        if (result != 0) throw Exception(u"[FrameBufferWrite] SetFeature failed retval = " + RetvalToText(result));
        address += part.size();
    }
    return CRSuccess;
}

TCommandResult GuiDialogIdGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t type = static_cast<std::uint8_t>(CardinalParam(context, 1));
    const std::u16string name = TextParam(context, 2);
    return IntResult(context, Gui(context, componentId).DialogIdGet(type, name));
}

// The transfer RAM's size as the pad reports it; a pad that does not tell
// it is taken to hold what the 16-bit offsets of its chunks reach.
std::int64_t TransferRamSize(TCommandContext& context)
{
    constexpr std::int64_t kOffsetLimit = 0x10000;
    std::uint32_t size = 0;
    if (DefaultPad(context)->GetTransferRamSize(size) != 0) return kOffsetLimit;
    return size;
}

// A range past the end of the transfer RAM is refused: the pad would drop
// what does not fit and the command would still count it.
bool InTransferRam(TCommandContext& context, std::int64_t address, std::int64_t length, std::u16string_view what)
{
    const std::int64_t size = TransferRamSize(context);
    if (address >= 0 && length >= 0 && address + length <= size) return true;
    LogLine(context,
            u"refused: " + std::u16string(what) + u" lies outside the transfer RAM of " + IntToStr(size) + u" bytes");
    return false;
}

TCommandResult TransferRamWrite(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 0);
    const TSmartPointer<TStream> stream = StreamParam(context, 1);
    TBytes buffer(kTransferBuffer, 0);
    const std::int64_t position = stream->Position();
    const auto taken = static_cast<std::int32_t>(stream->Read(buffer.data(), kTransferBuffer));
    if (!InTransferRam(context, address, taken,
                       u"address " + UIntToStr(address) + u" + " + IntToStr(taken) + u" bytes")) {
        // Nothing was taken: the stream stays where it was.
        stream->SetPosition(position);
        return CRFailure;
    }
    std::int32_t count = taken;
    const std::uint8_t result =
        DefaultPad(context)->WriteToTr(static_cast<std::int32_t>(address), TByteView(buffer.data(), taken), count);
    if (result != 0) return Failure(context, u"DefaultPadCom.WriteToTr failed res = ", result);
    return IntResult(context, taken);
}

TCommandResult TransferRamSizeSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t size = CardinalParam(context, 0);
    // The pad takes a 16-bit count, and no more than its transfer RAM holds.
    if (size > 0xFFFF || static_cast<std::int64_t>(size) > TransferRamSize(context)) {
        LogLine(context, u"DefaultPadCom.TrSetValidBytes: size too large: " + UIntToStr(size));
        return CRFailure;
    }
    return Checked(context, u"DefaultPadCom.TrSetValidBytes failed res = ",
                   DefaultPad(context)->TrSetValidBytes(static_cast<std::uint16_t>(size)));
}

TCommandResult DataToTransferRamCopy(TCommandContext& context, THandlerInput)
{
    std::u16string text;
    std::uint8_t id = 0;
    try {
        id = static_cast<std::uint8_t>(IntParam(context, 0));
    } catch (const Exception&) {
        text = TextParam(context, 0);
        id = DataIdFromName(text);
    }
    if (!KnownDataId(id)) {
        LogLine(context, u"dataId: \"" + shown_text::Shown(text) + u"\" unknown possible dataIds are:");
        for (const TDataId& item : kDataIds)
            LogLine(context,
                    (item.id < 10 ? u"  [" + UIntToStr(item.id) : u"[$" + IntToHex(item.id, 2)) + u"]" + item.name);
        return CRFailure;
    }
    return Checked(context, u"DefaultPadCom.CopyDataToRam failed: res = ", DefaultPad(context)->CopyDataToRam(id));
}

TCommandResult FlashToTransferRamCopy(TCommandContext& context, THandlerInput)
{
    const auto sector = static_cast<std::uint8_t>(CardinalParam(context, 0));
    const std::uint32_t startAddress = CardinalParam(context, 1);
    const std::uint32_t length = CardinalParam(context, 2);
    if (!InTransferRam(context, 0, length, u"length " + UIntToStr(length))) return CRFailure;
    return Checked(context, u"DefaultPadCom.CopyFlashToRam failed: res = ",
                   DefaultPad(context)->CopyFlashToRam(sector, startAddress, length));
}

TCommandResult TransferRamRead(TCommandContext& context, THandlerInput)
{
    const std::int32_t start = IntParam(context, 0);
    if (!InTransferRam(context, start, 0, u"start position " + IntToStr(start))) return CRFailure;
    // More valid bytes than the buffer holds fail the pad object's read.
    TBytes buffer(kTransferBuffer, 0);
    std::int32_t count = 0;
    if (const std::uint8_t result = DefaultPad(context)->ReadFromTr(start, buffer, count); result != 0)
        return Failure(context, u"DefaultPadCom.ReadFromTr failed res = ", result);
    buffer.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kTransferBuffer)));
    return StreamResult(context, buffer);
}

TCommandResult TransferRamToFileWrite(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    if (!context.Archive()) throw EArchiveException(u"the context has no archive");
    const TSmartPointer<TStream> file = context.Archive()->CreateItem(fileName);
    LogLine(context, u"Writing Transfer RAM to file: " + fileName);
    // Stopped or failed, the file stays empty.
    if (Terminating(context)) {
        FlushWriteBack(*file);
        return CRFailure;
    }
    TBytes buffer(kTransferBuffer, 0);
    std::int32_t count = 0;
    if (const std::uint8_t result = DefaultPad(context)->ReadFromTr(0, buffer, count); result != 0) {
        FlushWriteBack(*file);
        return Failure(context, u"DefaultPadCom.ReadFromTr failed: res = ", result);
    }
    // The bytes as ASCII text: bytes above 127 are no ASCII and become "?".
    buffer.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kTransferBuffer)));
    for (std::uint8_t& byte : buffer)
        if (byte >= 0x80) byte = '?';
    if (!buffer.empty()) file->Write(buffer.data(), static_cast<std::int64_t>(buffer.size()));
    FlushWriteBack(*file);
    return CRSuccess;
}

TCommandResult TransferRamClear(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"DefaultPadCom.ClearTr failed: res = ", DefaultPad(context)->ClearTr());
}

TCommandResult FsFreeSpaceGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t bytes = 0;
    if (const std::uint8_t result = DefaultPad(context)->GetFreeFsSpace(bytes); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetFreeFsSpace failed: res = ", result);
    return IntResult(context, bytes);
}

} // namespace kestrun::pad
