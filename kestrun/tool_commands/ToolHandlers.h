#pragma once
// The handlers of the tool command set, one free function per row of its
// table (ToolCommands.cpp). Each is defined in the Tool...Commands.cpp file
// of its subject; the set itself keeps no state. A handler is named after
// its command's words (StrUp for "str up $str"); the script-control
// handlers keep the names the class library gives them (SecureCommand...).

#include "base/ByteTools.h"
#include "base/SmartPointer.h"
#include "interpreter/CommandNode.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun {

class TCommandContext;

namespace tool {

// ---- time, waiting and the terminate flag (ToolCommands.cpp) ----
TCommandResult Wait(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTime(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentDate(TCommandContext& context, const std::u16string& input);
TCommandResult DayOfWeek(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTimeGmt(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentDateGmt(TCommandContext& context, const std::u16string& input);
TCommandResult CurrentTimeStamp(TCommandContext& context, const std::u16string& input);
TCommandResult Terminating(TCommandContext& context, const std::u16string& input);

// ---- files (ToolFileCommands.cpp) ----
TCommandResult FsCreateTestFile(TCommandContext& context, const std::u16string& input);
TCommandResult FsDir(TCommandContext& context, const std::u16string& input);
TCommandResult FsDirPath(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileSizeGet(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileInfoGet(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileCopy(TCommandContext& context, const std::u16string& input);
TCommandResult FsReload(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileExists(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileDelete(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileAppend(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileAppendNewLine(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileReadLine(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileReadLines(TCommandContext& context, const std::u16string& input);
TCommandResult FsFolderExists(TCommandContext& context, const std::u16string& input);
TCommandResult FsFolderIncludeTrailingBackslash(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileNameSplit(TCommandContext& context, const std::u16string& input);
TCommandResult FsBinaryCreate(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileRead(TCommandContext& context, const std::u16string& input);
TCommandResult FsFileWrite(TCommandContext& context, const std::u16string& input);

// ---- the archive layer (ToolArchiveLayerCommands.cpp) ----
TCommandResult AlList(TCommandContext& context, const std::u16string& input);
TCommandResult AlMount(TCommandContext& context, const std::u16string& input);
TCommandResult AlUnmount(TCommandContext& context, const std::u16string& input);

// ---- texts and the library version (ToolCommands.cpp) ----
TCommandResult StrCmp(TCommandContext& context, const std::u16string& input);
TCommandResult StrUp(TCommandContext& context, const std::u16string& input);
TCommandResult StrLow(TCommandContext& context, const std::u16string& input);
TCommandResult StrAdd(TCommandContext& context, const std::u16string& input);
TCommandResult StrReplace(TCommandContext& context, const std::u16string& input);
TCommandResult StrPos(TCommandContext& context, const std::u16string& input);
TCommandResult StrCat(TCommandContext& context, const std::u16string& input);
TCommandResult StrTrim(TCommandContext& context, const std::u16string& input);
TCommandResult StrDevide(TCommandContext& context, const std::u16string& input);
TCommandResult StrLen(TCommandContext& context, const std::u16string& input);
TCommandResult KestrunVersionGet(TCommandContext& context, const std::u16string& input);

// ---- program start (ToolCommands.cpp) ----
TCommandResult Start(TCommandContext& context, const std::u16string& input);

// ---- script control (ToolScriptControlCommands.cpp): the class library's names ----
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
// are refused as a version declared so is (EParseVariableException saying
// how a version is written).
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
TCommandResult MountCryptedArchive(TCommandContext& context, const std::u16string& input);
TCommandResult MountPad(TCommandContext& context, const std::u16string& input);
TCommandResult MountKivOverlay(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngOverlay(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngBlendOverlay(TCommandContext& context, const std::u16string& input);
TCommandResult MountPngColorBlendOverlay(TCommandContext& context, const std::u16string& input);
TCommandResult MountCompilerOverlay(TCommandContext& context, const std::u16string& input);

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
TCommandResult ZaltromCreate(TCommandContext& context, const std::u16string& input);

} // namespace tool

} // namespace kestrun
