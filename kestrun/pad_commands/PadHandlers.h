/*
 * Declares the functions that carry out the pad commands, grouped by family, so that the command
 * table and the family sources share one signature. A handler gets the script's context as a
 * mutable reference and the command's input text as a const reference, and answers a
 * TCommandResult. The HID stream handlers show the usual path: parameters are read from the
 * context by index, progress lines go to its log, and a failure leaves as an exception, not as a
 * result. A definition whose parameters differ from its declaration here still compiles, as an
 * overload, and the mismatch shows up only when the declared function fails to link.
 */
#pragma once
// The handlers of the pad command set, one block per family, each defined in
// its Pad<Family>Commands.cpp file and named in its row of the table in
// PadCommands.cpp. Internal to the set. A handler follows PadContract.h.

#include "interpreter/CommandNode.h"

#include <string>

namespace kestrun {
// A forward declaration is enough because the handlers take the context by reference only; a
// source that calls a member of it must include the full definition. It has to stand in kestrun,
// outside the pad namespace: declared inside kestrun::pad it would be a different type, and the
// handlers would no longer accept the interpreter's context.
class TCommandContext;
// Needed by pointer only, for LetGoSignatureFile, which has no context parameter from which it
// could take a logger. The same namespace rule holds as for the context class above.
class TLogger;
} // namespace kestrun

namespace kestrun::pad {

using THandlerInput = const std::u16string&;

// ---- raw protocol messages, HID reports, retries, identity (PadRawCommands.cpp) ----
TCommandResult SspSend(TCommandContext& context, THandlerInput input);
TCommandResult SspReceive(TCommandContext& context, THandlerInput input);
TCommandResult OutputReportSend(TCommandContext& context, THandlerInput input);
TCommandResult InputReportRecv(TCommandContext& context, THandlerInput input);
TCommandResult FeatureReportSet(TCommandContext& context, THandlerInput input);
TCommandResult FeatureReportGet(TCommandContext& context, THandlerInput input);
TCommandResult EndpointCountGet(TCommandContext& context, THandlerInput input);
TCommandResult FeatureRetryCountSet(TCommandContext& context, THandlerInput input);
TCommandResult FeatureRetryCountGet(TCommandContext& context, THandlerInput input);
TCommandResult FeatureRetryDelaySet(TCommandContext& context, THandlerInput input);
TCommandResult FeatureRetryDelayGet(TCommandContext& context, THandlerInput input);
TCommandResult InputRetryCountSet(TCommandContext& context, THandlerInput input);
TCommandResult InputRetryCountGet(TCommandContext& context, THandlerInput input);
TCommandResult InputRetryDelaySet(TCommandContext& context, THandlerInput input);
TCommandResult InputRetryDelayGet(TCommandContext& context, THandlerInput input);
TCommandResult ProductIdGet(TCommandContext& context, THandlerInput input);
TCommandResult ProductNameGet(TCommandContext& context, THandlerInput input);
TCommandResult VendorIdGet(TCommandContext& context, THandlerInput input);
TCommandResult VendorNameGet(TCommandContext& context, THandlerInput input);

// ---- COM ports (PadComPortCommands.cpp) ----
TCommandResult ComPerformanceSend(TCommandContext& context, THandlerInput input);
TCommandResult ComSetMode(TCommandContext& context, THandlerInput input);
TCommandResult ComDeviceAdd(TCommandContext& context, THandlerInput input);
TCommandResult ComGetState(TCommandContext& context, THandlerInput input);
TCommandResult ComEnumerate(TCommandContext& context, THandlerInput input);

// ---- components, communication and data reception (PadComponentCommands.cpp) ----
TCommandResult SspMaximumPayloadLengthGet(TCommandContext& context, THandlerInput input);
TCommandResult ComponentTypesGet(TCommandContext& context, THandlerInput input);
TCommandResult ContainerComponentTypesGet(TCommandContext& context, THandlerInput input);
TCommandResult ContainerComponentActiveSet(TCommandContext& context, THandlerInput input);
TCommandResult OutputConfigurationSet(TCommandContext& context, THandlerInput input);
TCommandResult OutputConfigurationGet(TCommandContext& context, THandlerInput input);
TCommandResult ConnectionTypeGet(TCommandContext& context, THandlerInput input);
TCommandResult ConnectionTypeSet(TCommandContext& context, THandlerInput input);
TCommandResult DataReceivedHandlerSet(TCommandContext& context, THandlerInput input);
TCommandResult DataReceivingEnabledSet(TCommandContext& context, THandlerInput input);
TCommandResult DataCheckingEnabledSet(TCommandContext& context, THandlerInput input);
TCommandResult DataCheckingStatsGet(TCommandContext& context, THandlerInput input);
TCommandResult DataPacketsAvailableGet(TCommandContext& context, THandlerInput input);
TCommandResult DataPacketsFlush(TCommandContext& context, THandlerInput input);
TCommandResult BioDataDumperEnabledSet(TCommandContext& context, THandlerInput input);

// ---- touch performance monitor and touch component (PadTouchComponentCommands.cpp) ----
TCommandResult TouchPerformanceMonitorStart(TCommandContext& context, THandlerInput input);
TCommandResult TouchPerformanceMonitorStop(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverCountGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverSelect(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverAvailableCountGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverAvailableIdentifierGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverIdentifierGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverFilterCountGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchDriverFilterTypeGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchSimulatorCommandSend(TCommandContext& context, THandlerInput input);
TCommandResult TouchEnabledSet(TCommandContext& context, THandlerInput input);

// ---- RAM, CPU, GUI, frame buffer, transfer RAM, free space (PadMemoryCommands.cpp) ----
TCommandResult RamFreeSpaceGet(TCommandContext& context, THandlerInput input);
TCommandResult RamCurrentFreeSpaceGet(TCommandContext& context, THandlerInput input);
TCommandResult RamRead(TCommandContext& context, THandlerInput input);
TCommandResult RamWrite(TCommandContext& context, THandlerInput input);
TCommandResult CpuTicksPerSecondGet(TCommandContext& context, THandlerInput input);
TCommandResult CpuTicksPerSecondSet(TCommandContext& context, THandlerInput input);
TCommandResult FrameBufferWrite(TCommandContext& context, THandlerInput input);
TCommandResult GuiDialogIdGet(TCommandContext& context, THandlerInput input);
TCommandResult TransferRamWrite(TCommandContext& context, THandlerInput input);
TCommandResult TransferRamSizeSet(TCommandContext& context, THandlerInput input);
TCommandResult DataToTransferRamCopy(TCommandContext& context, THandlerInput input);
TCommandResult FlashToTransferRamCopy(TCommandContext& context, THandlerInput input);
TCommandResult TransferRamRead(TCommandContext& context, THandlerInput input);
TCommandResult TransferRamToFileWrite(TCommandContext& context, THandlerInput input);
TCommandResult TransferRamClear(TCommandContext& context, THandlerInput input);
TCommandResult FsFreeSpaceGet(TCommandContext& context, THandlerInput input);

// ---- signature capture and calibration (PadCaptureCommands.cpp) ----
TCommandResult SignatureTakingStart(TCommandContext& context, THandlerInput input);
TCommandResult SignatureTakingStop(TCommandContext& context, THandlerInput input);
TCommandResult UserInputGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchPressureResolutionSet(TCommandContext& context, THandlerInput input);
TCommandResult TouchPressureResolutionGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchCalibrationDataGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchCalibrationDataSet(TCommandContext& context, THandlerInput input);
TCommandResult Calibrate(TCommandContext& context, THandlerInput input);
TCommandResult EnableDrawing(TCommandContext& context, THandlerInput input);
TCommandResult SignRectCreate(TCommandContext& context, THandlerInput input);
TCommandResult BitmapParamGet(TCommandContext& context, THandlerInput input);
// Not a handler: the library's stop closes the file of a signature taking
// still running (see LetGoKeptStreams in PadCommands.h).
void LetGoSignatureFile(TLogger* logger);

// ---- pad information and clock (PadInfoCommands.cpp) ----
TCommandResult VersionGet(TCommandContext& context, THandlerInput input);
TCommandResult BootloaderVersionGet(TCommandContext& context, THandlerInput input);
TCommandResult StateGet(TCommandContext& context, THandlerInput input);
TCommandResult SerialGet(TCommandContext& context, THandlerInput input);
TCommandResult VidGet(TCommandContext& context, THandlerInput input);
TCommandResult PidGet(TCommandContext& context, THandlerInput input);
TCommandResult TimeGet(TCommandContext& context, THandlerInput input);
TCommandResult DateGet(TCommandContext& context, THandlerInput input);
TCommandResult TimeSet(TCommandContext& context, THandlerInput input);
TCommandResult InReportGet(TCommandContext& context, THandlerInput input);
TCommandResult MemoryHashGet(TCommandContext& context, THandlerInput input);

// ---- modes, settings and locks (PadModeCommands.cpp) ----
TCommandResult BrightnessSet(TCommandContext& context, THandlerInput input);
TCommandResult BrightnessPersist(TCommandContext& context, THandlerInput input);
TCommandResult BrightnessReset(TCommandContext& context, THandlerInput input);
TCommandResult BrightnessMinimumGet(TCommandContext& context, THandlerInput input);
TCommandResult MemoryClear(TCommandContext& context, THandlerInput input);
TCommandResult PadReset(TCommandContext& context, THandlerInput input);
TCommandResult RotationStatePersist(TCommandContext& context, THandlerInput input);
TCommandResult RotateSet(TCommandContext& context, THandlerInput input);
TCommandResult RotationButtonVisibleSet(TCommandContext& context, THandlerInput input);
TCommandResult BatteryStateSet(TCommandContext& context, THandlerInput input);
TCommandResult ButtonEnabledStateSet(TCommandContext& context, THandlerInput input);
TCommandResult AdminKeySet(TCommandContext& context, THandlerInput input);
TCommandResult Unlock(TCommandContext& context, THandlerInput input);
TCommandResult Invalidate(TCommandContext& context, THandlerInput input);
TCommandResult PageTextSet(TCommandContext& context, THandlerInput input);
TCommandResult FinalDocHashSet(TCommandContext& context, THandlerInput input);
TCommandResult PreliminaryDocHashSet(TCommandContext& context, THandlerInput input);
TCommandResult ModeSet(TCommandContext& context, THandlerInput input);
TCommandResult ModeWithParamSet(TCommandContext& context, THandlerInput input);
TCommandResult SayHello(TCommandContext& context, THandlerInput input);
TCommandResult TransportProtocolSet(TCommandContext& context, THandlerInput input);
TCommandResult TransportProtocolGet(TCommandContext& context, THandlerInput input);

// ---- the pad file system (PadFileSystemCommands.cpp) ----
TCommandResult FsReadAll(TCommandContext& context, THandlerInput input);
TCommandResult FsReadFile(TCommandContext& context, THandlerInput input);
TCommandResult FsWriteFileWithKey(TCommandContext& context, THandlerInput input);
TCommandResult FsWriteFileBySetFeature(TCommandContext& context, THandlerInput input);
TCommandResult FsWriteFile(TCommandContext& context, THandlerInput input);
TCommandResult FsDeleteFile(TCommandContext& context, THandlerInput input);
TCommandResult FsFormat(TCommandContext& context, THandlerInput input);
TCommandResult FsTransmitFolder(TCommandContext& context, THandlerInput input);
TCommandResult FsTransmitFolderBySetFeature(TCommandContext& context, THandlerInput input);
TCommandResult FsDir(TCommandContext& context, THandlerInput input);
TCommandResult FsFileInfo(TCommandContext& context, THandlerInput input);

// ---- the command-container component (PadCommandContainerCommands.cpp) ----
TCommandResult CcCreateTestHidStream(TCommandContext& context, THandlerInput input);
TCommandResult CcProcessCommandContainer(TCommandContext& context, THandlerInput input);
TCommandResult CcGetState(TCommandContext& context, THandlerInput input);
TCommandResult CcGetErrorText(TCommandContext& context, THandlerInput input);

// ---- identity data, serial, keys and bootloader (PadProvisionCommands.cpp) ----
TCommandResult ZaltromWrite(TCommandContext& context, THandlerInput input);
TCommandResult ZaltromCheck(TCommandContext& context, THandlerInput input);
TCommandResult SerialReplace(TCommandContext& context, THandlerInput input);
TCommandResult SerialAndKeysSet(TCommandContext& context, THandlerInput input);
TCommandResult BlSerialAndKeysSet(TCommandContext& context, THandlerInput input);
TCommandResult BlFlashClear(TCommandContext& context, THandlerInput input);
TCommandResult BlFlash(TCommandContext& context, THandlerInput input);
TCommandResult BlReset(TCommandContext& context, THandlerInput input);
TCommandResult BlFirmwareStart(TCommandContext& context, THandlerInput input);
TCommandResult BlFirmwareValidate(TCommandContext& context, THandlerInput input);

// ---- dialog scripts (PadDialogCommands.cpp) ----
TCommandResult DialogExecuteScript(TCommandContext& context, THandlerInput input);
TCommandResult DialogExecuteScriptFromMemory(TCommandContext& context, THandlerInput input);
TCommandResult DialogLastScriptResultGet(TCommandContext& context, THandlerInput input);
TCommandResult DialogLastEventGet(TCommandContext& context, THandlerInput input);
TCommandResult DialogDataRead(TCommandContext& context, THandlerInput input);
TCommandResult DialogDataWrite(TCommandContext& context, THandlerInput input);
TCommandResult DialogBitmapSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogFontFromBufferSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogFontFromStreamSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogRootElementSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogButtonGrayedSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogButtonUngrayedSet(TCommandContext& context, THandlerInput input);
TCommandResult DialogClear(TCommandContext& context, THandlerInput input);

// ---- RAM buffer, transfers and bitmap flash (PadBufferCommands.cpp) ----
TCommandResult RamFree(TCommandContext& context, THandlerInput input);
TCommandResult FileToRamTransfer(TCommandContext& context, THandlerInput input);
TCommandResult FileToRamByTransferRam(TCommandContext& context, THandlerInput input);
TCommandResult BufferCreate(TCommandContext& context, THandlerInput input);
TCommandResult BufferWrite(TCommandContext& context, THandlerInput input);
TCommandResult BitmapFromRamLoad(TCommandContext& context, THandlerInput input);
TCommandResult QuarnCustomerLogoUpdate(TCommandContext& context, THandlerInput input);
TCommandResult BitmapResourceFlash(TCommandContext& context, THandlerInput input);
TCommandResult FlashSectorClear(TCommandContext& context, THandlerInput input);
TCommandResult BitmapsFlash(TCommandContext& context, THandlerInput input);

// ---- the UHT transport test (PadUhtCommands.cpp) ----
TCommandResult UhtTestReinit(TCommandContext& context, THandlerInput input);
TCommandResult UhtTestPrintStats(TCommandContext& context, THandlerInput input);
TCommandResult UhtTestMessageCountSendMessages(TCommandContext& context, THandlerInput input);
TCommandResult UhtTestMessageCountPrintStats(TCommandContext& context, THandlerInput input);

// ---- touch values, special and update-preparer commands (PadServiceCommands.cpp) ----
TCommandResult P140TouchValuesGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchValuesGet(TCommandContext& context, THandlerInput input);
TCommandResult CurrentBioDataGet(TCommandContext& context, THandlerInput input);
TCommandResult SpecialForceMode(TCommandContext& context, THandlerInput input);
TCommandResult SpecialDebugSet(TCommandContext& context, THandlerInput input);
TCommandResult SpecialDisplayFrequencySet(TCommandContext& context, THandlerInput input);
TCommandResult SpecialPixelClockDividerSet(TCommandContext& context, THandlerInput input);
TCommandResult SpecialRamRead(TCommandContext& context, THandlerInput input);
TCommandResult SpecialRamWrite(TCommandContext& context, THandlerInput input);
TCommandResult UpdatePreparer1xTo311(TCommandContext& context, THandlerInput input);
TCommandResult UpdatePreparerCompatibilitySet(TCommandContext& context, THandlerInput input);
TCommandResult UpdatePreparerSerialCheck(TCommandContext& context, THandlerInput input);

// ---- configuration variables, handler component and tree (PadConfigurationCommands.cpp) ----
TCommandResult ConfigurationVariableGet(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationVariableGetString(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationVariableReset(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationVariableSet(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationVariableSetString(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationSave(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationRead(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationSaveVariable(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerStateGet(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerSave(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerLoad(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerLoadTransferRam(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableGet(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableGetString(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableSet(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableSetBytes(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableSave(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableReset(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariablePersist(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationHandlerVariableInvalidate(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationNodeGetName(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationNodeGetChildNodeCount(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationNodeGetValueCount(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationValueGetType(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationValueGetName(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationValueGetAccessRights(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationValueGetValue(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationValueSetValue(TCommandContext& context, THandlerInput input);
TCommandResult ConfigurationPrintTree(TCommandContext& context, THandlerInput input);

// ---- touch configuration records (PadTouchConfigurationCommands.cpp) ----
TCommandResult TouchConfigurationGet(TCommandContext& context, THandlerInput input);
TCommandResult TouchConfigurationSet(TCommandContext& context, THandlerInput input);
TCommandResult TouchConfigurationParse(TCommandContext& context, THandlerInput input);
TCommandResult TouchConfigurationGenerate(TCommandContext& context, THandlerInput input);
TCommandResult TouchConfiguration2Parse(TCommandContext& context, THandlerInput input);
TCommandResult TouchConfiguration2Generate(TCommandContext& context, THandlerInput input);

// ---- HID streams and their manager (PadHidStreamCommands.cpp) ----
TCommandResult HidStreamCreate(TCommandContext& context, THandlerInput input);
// Parameter 0 is the id, 1 the archive item, 2 the optional flags text. The letters speak from the
// script's side: "W" opens the item for reading and lets the pad read, "R" opens it for writing
// and lets the pad write, "R|W" does both, "C" creates the item for the pad to write, and "C|W"
// lets the pad read it as well. "C|R" gives the same as "C". An empty text or a trailing bar
// leaves an empty part and is refused. Flags are checked before the archive is touched, so a typo
// can never create or empty a file.
TCommandResult HidStreamCreateFromFile(TCommandContext& context, THandlerInput input);
// Cuts the id to 16 bits just as the create commands do, so 65541 closes the stream with id 5, the
// one that 65541 would have made. For a stream made from a file this is where the write-back
// matters: called without a failure log, it flushes the stream, lets an error escape as the
// command's failure, and only then notes the item as written in the archive. The "done" line is
// logged after the manager's close and the check for a departed pad have both passed, so its
// absence in the log means the close failed.
TCommandResult HidStreamClose(TCommandContext& context, THandlerInput input);
// Starts the manager's worker and then waits 200 ms inside the same manager call, so the command
// takes at least that long. The wait must stay inside the lambda: the context's logger is lent to
// the manager only until WithManager returns, and a pause placed after it would send the worker's
// first line to the manager's own logger. What the worker logs later goes to that own logger
// again, not to the script's log.
TCommandResult HidStreamManagerStart(TCommandContext& context, THandlerInput input);
// Runs the manager's Stop with the script's logger in place, so what the manager logs while
// stopping lands between the "stopping" and "done" lines. The logger is put back when the guard
// leaves its scope, also when Stop raises. The pad and manager are held outside that scope, which
// keeps the manager alive until its logger is restored, even if the pad is dropped during the
// call; keep that order when changing WithManager.
TCommandResult HidStreamManagerStop(TCommandContext& context, THandlerInput input);
// Takes no parameters and acts on whichever pad is the default one when the command runs, since
// the pad is looked up anew for each call. The "resetting" line is written before that lookup, so
// a missing pad or a pad without a stream manager leaves this line in the log with no "done" after
// it, and the command fails with the exception. If the pad leaves during the reset, the pad
// library's failure replaces the one raised by the call itself.
TCommandResult HidStreamManagerReset(TCommandContext& context, THandlerInput input);
// Passes parameter 0 on to the manager as an unsigned 32-bit number. The log line is written first
// and shows the value asked for, not one that the manager has confirmed; a script that needs to be
// sure reads it back with the Get command. The setting belongs to the default pad's manager, so it
// does not follow the script to another pad that becomes the default later.
TCommandResult HidStreamManagerWorkerIntervallSet(TCommandContext& context, THandlerInput input);
// Reads the value from the default pad's manager and answers it as an integer result, with no log
// line of its own. The value is kept in a local while WithManager checks that the pad is still
// there, so a number read from a pad that left during the call is dropped and the command fails
// instead of answering it.
TCommandResult HidStreamManagerWorkerIntervallGet(TCommandContext& context, THandlerInput input);
// ---- signpad component (PadSignpadCommands.cpp) ----
TCommandResult SignPadReset(TCommandContext& context, THandlerInput input);
TCommandResult SignPadResetSoft(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeEnumerate(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeCurrentGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeCurrentSet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocSignButtonsRefresh(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocSignScrollViewSizeGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocSignButtonLastEventGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocViewButtonsRefresh(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocViewScrollViewSizeGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeDocViewButtonLastEventGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeSignatureButtonsRefresh(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeSignatureSignInfoSizeGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeSignatureButtonLastEventGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeSignatureConfirmButtonLastEventGet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootProgressSet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootSerialSet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootSerialReset(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootVersionSet(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootVersionReset(TCommandContext& context, THandlerInput input);
TCommandResult SignPadModeBootRefresh(TCommandContext& context, THandlerInput input);

// ---- tiled graphics element handler (PadTiledGfxCommands.cpp) ----
TCommandResult TiledGfxStatusGet(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxInitialize(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxDeinitialize(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxUpdateFromBuffer(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxUpdateFromFile(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxUpdateFromColor(TCommandContext& context, THandlerInput input);
TCommandResult TiledGfxBackgroundColorSet(TCommandContext& context, THandlerInput input);

// ---- button state, colour and open-event cache records (PadRecordCommands.cpp) ----
TCommandResult ButtonStateCreate(TCommandContext& context, THandlerInput input);
TCommandResult ButtonStateParse(TCommandContext& context, THandlerInput input);
TCommandResult ColorCreate(TCommandContext& context, THandlerInput input);
TCommandResult ColorParse(TCommandContext& context, THandlerInput input);
TCommandResult OpenEventCacheParse(TCommandContext& context, THandlerInput input);

// ---- display component (PadDisplayCommands.cpp) ----
TCommandResult DisplayScreenSave(TCommandContext& context, THandlerInput input);
TCommandResult DisplayScreenDimensionsGet(TCommandContext& context, THandlerInput input);
TCommandResult DisplayPowerSet(TCommandContext& context, THandlerInput input);

} // namespace kestrun::pad
