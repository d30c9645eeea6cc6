#pragma once
// The handlers of the tool command set, one free function per row of its
// table (ToolCommands.cpp). Each is defined in the Tool...Commands.cpp file
// of its subject; the set itself keeps no state.

#include "interpreter/CommandNode.h"
#include "base/SmartPointer.h"
#include "base/ByteTools.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun {

class TCommandContext;

namespace tool {

// ---- time, waiting and the terminate flag (ToolCommands.cpp) ----
TCommandResult WaitCommand(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTimeCommand(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentDateCommand(TCommandContext& context, const std::u16string& input);
TCommandResult DayOfWeekCommand(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTimeGmtCommand(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentDateGmtCommand(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTimeStampCommand(TCommandContext& context, const std::u16string& input);
TCommandResult TerminatingCommand(TCommandContext& context, const std::u16string& input);

// ---- files (ToolFileCommands.cpp) ----
TCommandResult FsCreateTestFileCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsDirCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsDirPathCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileSizeGetCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileInfoGetCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileCopyCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsReloadCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileExistsCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileDeleteCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileAppendCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileAppendNewLineCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileReadLineCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileReadLinesCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFolderExistsCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFolderIncludeTrailingBackslashCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileNameSplitCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsBinaryCreateCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileReadCommand(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileWriteCommand(TCommandContext& context, const std::u16string& input);

// ---- the archive layer (ToolArchiveLayerCommands.cpp) ----
TCommandResult AlListCommand(TCommandContext& context, const std::u16string& input);
TCommandResult AlMountCommand(TCommandContext& context, const std::u16string& input);
TCommandResult AlUnmountCommand(TCommandContext& context, const std::u16string& input);

// ---- texts and the library version (ToolCommands.cpp) ----
TCommandResult StrCmpCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrUpCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrLowCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrAddCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrReplaceCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrPosCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrCatCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrTrimCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrDevideCommand(TCommandContext& context, const std::u16string& input);
TCommandResult StrLenCommand(TCommandContext& context, const std::u16string& input);
TCommandResult KestrunVersionGetCommand(TCommandContext& context, const std::u16string& input);

// ---- program start (ToolCommands.cpp) ----
TCommandResult StartCommand(TCommandContext& context, const std::u16string& input);

// ---- script control (ToolScriptControlCommands.cpp) ----
TCommandResult SecureCommand(TCommandContext& context, const std::u16string& input);
TCommandResult IgnoreFailureCommand(TCommandContext& context, const std::u16string& input);
TCommandResult SilentCommand(TCommandContext& context, const std::u16string& input);
TCommandResult GlobalCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ParentCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ContextCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ScriptContextSelfCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ScriptContextListCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ScriptContextCreateCommand(TCommandContext& context, const std::u16string& input);
TCommandResult ScriptContextDestroyCommand(TCommandContext& context, const std::u16string& input);

// ---- streams (ToolStreamCommands.cpp) ----
TCommandResult StreamPositionSet(TCommandContext& context, const std::u16string& input);
TCommandResult StreamPositionGet(TCommandContext& context, const std::u16string& input);
TCommandResult StreamDump(TCommandContext& context, const std::u16string& input);
TCommandResult StreamCombine(TCommandContext& context, const std::u16string& input);
TCommandResult StreamFromByteString(TCommandContext& context, const std::u16string& input);
TCommandResult StreamFromByteArray(TCommandContext& context, const std::u16string& input);
TCommandResult StreamFromNumber(TCommandContext& context, const std::u16string& input);
TCommandResult StreamToByteString(TCommandContext& context, const std::u16string& input);
TCommandResult StreamToByteArray(TCommandContext& context, const std::u16string& input);
TCommandResult StreamToDec(TCommandContext& context, const std::u16string& input);
TCommandResult StreamToHex(TCommandContext& context, const std::u16string& input);
TCommandResult StreamCut(TCommandContext& context, const std::u16string& input);
TCommandResult StreamSize(TCommandContext& context, const std::u16string& input);
TCommandResult StreamCreate(TCommandContext& context, const std::u16string& input);
TCommandResult StreamAppend(TCommandContext& context, const std::u16string& input);
TCommandResult StreamCompare(TCommandContext& context, const std::u16string& input);
// The first differing byte of `first` minus that of `second`; when one is
// the other's beginning, the difference of the sizes.
std::int64_t CompareStreamBytes(TByteView first, TByteView second);
// What "stream cut" makes of the bytes: those from `from` (never negative),
// `length` of them or all to the end, a length beyond the size taken as the
// size, cut short at the end. An empty input or a length below 1 gives no
// bytes and the reason the command logs.
struct TStreamCut {
    bool done;
    TBytes bytes;
    std::u16string failure;
};
TStreamCut CutStreamBytes(TByteView bytes, std::int64_t from, std::optional<std::int64_t> length);

// ---- stream containers (ToolStreamContainerCommands.cpp) ----
TCommandResult FsStreamContainerCreate(TCommandContext& context, const std::u16string& input);
TCommandResult FsStreamContainerList(TCommandContext& context, const std::u16string& input);
TCommandResult FsStreamContainerCopy(TCommandContext& context, const std::u16string& input);
TCommandResult StreamContainerAdd(TCommandContext& context, const std::u16string& input);
TCommandResult StreamContainerList(TCommandContext& context, const std::u16string& input);
TCommandResult StreamContainerRead(TCommandContext& context, const std::u16string& input);

// ---- data (ToolDataCommands.cpp) ----
TCommandResult RleEncode(TCommandContext& context, const std::u16string& input);
TCommandResult RleDecode(TCommandContext& context, const std::u16string& input);
TCommandResult Sha256Hash(TCommandContext& context, const std::u16string& input);
TCommandResult SspCreate(TCommandContext& context, const std::u16string& input);
TCommandResult SspDump(TCommandContext& context, const std::u16string& input);
TCommandResult SspGetPayload(TCommandContext& context, const std::u16string& input);
TCommandResult NumberToBytes(TCommandContext& context, const std::u16string& input);
TCommandResult NumberToHex(TCommandContext& context, const std::u16string& input);
TCommandResult VersionSplit(TCommandContext& context, const std::u16string& input);
TCommandResult PacketDumpToCsv(TCommandContext& context, const std::u16string& input);
TCommandResult TransportStatisticsGet(TCommandContext& context, const std::u16string& input);
TCommandResult TransportStatisticsReset(TCommandContext& context, const std::u16string& input);

// A version text "major.minorManufacturer.patch.revision" in its parts. The
// minor number and the manufacturer are split where the first non-digit of
// the second part stands; without one both stay empty. Fewer than four parts
// raise EListError.
struct TVersionParts {
    std::u16string major, minor, patch, revision, manufacturer;
};
TVersionParts SplitVersion(const std::u16string& text);

// A packet dump is records of this many bytes: byte 0, then 16 groups of
// four bytes.
inline constexpr int kPacketDumpRecordSize = 65;
// The CSV line of one record, UTF-8 with its CR LF.
std::string PacketDumpCsvLine(std::uint32_t recordNumber, const std::uint8_t* record);

// ---- command containers (ToolCommandContainerCommands.cpp) ----
TCommandResult CcCreateKey(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateResetOpenState(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateExecuteInMemory(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateUnlockPad(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateUpdateAdminKey(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateUpdateConfiguration(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateFileWrite(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateFileDelete(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateFileCopy(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateFileFormat(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateReplaceResource(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateNotaryPublicKey(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateNotaryInformation(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateSignatureKeyPair(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateZaltrom(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateDecryptUpdateCommands(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateCheckPadType(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateGetFreshnessToken(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateExecuteFresh(TCommandContext& context, const std::u16string& input);
TCommandResult CcCreateUpdateClock(TCommandContext& context, const std::u16string& input);
TCommandResult CcCombineCommands(TCommandContext& context, const std::u16string& input);
TCommandResult CcDump(TCommandContext& context, const std::u16string& input);
TCommandResult CcDumpCombined(TCommandContext& context, const std::u16string& input);

// ---- mounts of encrypted archives, pads and overlays (ToolMountCommands.cpp) ----
TCommandResult MountCryptedArchiveCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountPadCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountKivOverlayCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngOverlayCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngBlendOverlayCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngColorBlendOverlayCommand(TCommandContext& context, const std::u16string& input);
TCommandResult MountCompilerOverlayCommand(TCommandContext& context, const std::u16string& input);

// ---- pad images, pictures and bitmap sectors (ToolImageCommands.cpp) ----
TCommandResult BitmapSectorCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivDump(TCommandContext& context, const std::u16string& input);
TCommandResult KivRead(TCommandContext& context, const std::u16string& input);
TCommandResult KivCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderDataPlainCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderDataRleCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderChainedImageRotatedCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderImage16Bpp565Create(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderImage8BppAlphaCreate(TCommandContext& context, const std::u16string& input);
TCommandResult KivHeaderImageLinkFileCreate(TCommandContext& context, const std::u16string& input);
TCommandResult ImageParse(TCommandContext& context, const std::u16string& input);
TCommandResult ImageGeneratePng(TCommandContext& context, const std::u16string& input);
TCommandResult ImageSizeGet(TCommandContext& context, const std::u16string& input);
TCommandResult ImageRotate(TCommandContext& context, const std::u16string& input);
TCommandResult ImageMirrorX(TCommandContext& context, const std::u16string& input);
TCommandResult ImageMirrorY(TCommandContext& context, const std::u16string& input);
TCommandResult ImageTranspose(TCommandContext& context, const std::u16string& input);
TCommandResult ImageDataEncode(TCommandContext& context, const std::u16string& input);

// ---- fonts (ToolFontCommands.cpp) ----
TCommandResult FontCreate(TCommandContext& context, const std::u16string& input);

// ---- the identity-data library (ToolZaltromCommands.cpp) ----
TCommandResult ZaltromCreateCommand(TCommandContext& context, const std::u16string& input);

} // namespace tool

} // namespace kestrun
