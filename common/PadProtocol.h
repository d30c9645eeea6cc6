#pragma once
// The facts of the pad's wire protocol that the engine (kestrun/padcom) and
// the pad simulator (platform/qelpadcom) both build on: the feature-report
// command numbers and the sub-commands some of them carry, and the value
// lists of the feature-command results, the component-protocol results and
// the component types. Each side compiles this header in (the libraries
// share no code at run time) and takes the names into its own namespace, so
// a number or a name is written once for both.
//
// The value lists are X-macros: PAD_RETVALS(X) expands X(NAME, value) once
// per entry, in value order. A side makes its enum of them and, where it
// shows the names, its name table, both from the same list.

#include <cstddef>
#include <cstdint>

namespace pad_protocol {

// A feature report: the report id and 64 bytes.
inline constexpr std::size_t kFeatureReportSize = 65;

// Commands of the firmware (byte 1 of a feature request; sub-commands go in
// byte 2). The pad answers a command it does not know with
// RETVAL_COMMAND_NOT_IMPLEMENTED. Output reports (commands that are never
// answered) share the numbering.
namespace feature {
inline constexpr std::uint8_t kSetMode = 1;
inline constexpr std::uint8_t kEnableDrawing = 2;
inline constexpr std::uint8_t kCalibrate = 3;
inline constexpr std::uint8_t kSetRotated = 4;
inline constexpr std::uint8_t kWriteRtc = 11;
inline constexpr std::uint8_t kReadRtc = 12;
inline constexpr std::uint8_t kSetRotationButtonEnabled = 13;
inline constexpr std::uint8_t kSetBatteryState = 14;
inline constexpr std::uint8_t kConfigurationTree = 15; // sub-commands: configuration::kNode..., kValue...
inline constexpr std::uint8_t kGetSerialNumber = 16;
inline constexpr std::uint8_t kGetVersion = 17;
inline constexpr std::uint8_t kGetBitmapParam = 18;
inline constexpr std::uint8_t kSetPreliminaryDocHash = 20;
inline constexpr std::uint8_t kSetFinalDocHash = 21;
inline constexpr std::uint8_t kSetAdminKey = 22;
inline constexpr std::uint8_t kPersistRotationState = 23;
inline constexpr std::uint8_t kReadTransferRam = 24;
inline constexpr std::uint8_t kWriteTransferRam = 25; // also an output report
inline constexpr std::uint8_t kTrSetValidBytes = 26;
inline constexpr std::uint8_t kGetTransferRamSize = 27;
inline constexpr std::uint8_t kClearTr = 36;
inline constexpr std::uint8_t kGetState = 39;
inline constexpr std::uint8_t kUnlock = 40;
inline constexpr std::uint8_t kDialogLastResult = 42;
inline constexpr std::uint8_t kCopyFlashToRam = 50;
inline constexpr std::uint8_t kCopyRamToFlash = 51;
inline constexpr std::uint8_t kEraseFlashSector = 52;
inline constexpr std::uint8_t kUpdateCustomerLogo = 53;
inline constexpr std::uint8_t kCopyRamToBuffer = 54;
inline constexpr std::uint8_t kWriteBuffer = 55; // output report
inline constexpr std::uint8_t kCopyDataToRam = 56;
inline constexpr std::uint8_t kGetUserInput = 57;
inline constexpr std::uint8_t kFileOpen = 58;
inline constexpr std::uint8_t kFileClose = 59;
inline constexpr std::uint8_t kDeleteFile = 60;
inline constexpr std::uint8_t kCopyTrToFile = 61;
inline constexpr std::uint8_t kCopyFileToTr = 62;
inline constexpr std::uint8_t kGetDirectoryListing = 63;
inline constexpr std::uint8_t kGetFileInfo = 64;
inline constexpr std::uint8_t kFormatFs = 66;
inline constexpr std::uint8_t kGetFreeFsSpace = 67;
inline constexpr std::uint8_t kSetPageNumStr = 70;
inline constexpr std::uint8_t kVariableGet = 71; // sub-commands: configuration::kGetStart, kGetResult
inline constexpr std::uint8_t kVariableSet = 72;
inline constexpr std::uint8_t kConfigurationSave = 73;
inline constexpr std::uint8_t kConfigurationRead = 74;
inline constexpr std::uint8_t kSaveVariable = 75;
inline constexpr std::uint8_t kVariableReset = 76;
inline constexpr std::uint8_t kGetFreeRamSpace = 80;
inline constexpr std::uint8_t kHidStreamGetEvent = 90;
inline constexpr std::uint8_t kHidStreamSetEvent = 91;
inline constexpr std::uint8_t kReloadBitmapFromBuffer = 100;
inline constexpr std::uint8_t kCreateSignatureRect = 101;
inline constexpr std::uint8_t kTouchCalibrationDataGet = 110;
inline constexpr std::uint8_t kTouchCalibrationDataSet = 111;
inline constexpr std::uint8_t kClearMemory = 112;
inline constexpr std::uint8_t kSetBrightness = 120;
inline constexpr std::uint8_t kResetBrightness = 121;
inline constexpr std::uint8_t kPersistBrightness = 122;
inline constexpr std::uint8_t kGetMinimalBrightness = 123;
inline constexpr std::uint8_t kGetMemoryHash = 124;
inline constexpr std::uint8_t kSayHello = 200;
inline constexpr std::uint8_t kWriteFrameBufferData = 211;
inline constexpr std::uint8_t kSetButtonEnabledState = 212;
inline constexpr std::uint8_t kDialog = 220; // sub-commands: dialog::
inline constexpr std::uint8_t kGetUsedTransportProtocol = 224;
inline constexpr std::uint8_t kSetUsedTransportProtocol = 225; // output report
inline constexpr std::uint8_t kSpecial = 250;                  // sub-commands: special::
inline constexpr std::uint8_t kResetFirmware = 252;
inline constexpr std::uint8_t kInvalidateFirmware = 255;
// The byte that fills bytes 2 to 51 of kInvalidateFirmware, which the pad checks.
inline constexpr std::uint8_t kInvalidationGuard = 0xA5;
// The flash sector that holds the pad's identity data.
inline constexpr std::uint8_t kIdentitySector = 2;
} // namespace feature

// Commands of the bootloader.
namespace bootloader {
inline constexpr std::uint8_t kClearFlash = 4;
inline constexpr std::uint8_t kStartFirmware = 6;
inline constexpr std::uint8_t kReset = 7;
inline constexpr std::uint8_t kClearTr = 8;
inline constexpr std::uint8_t kValidateFirmware = 17;
inline constexpr std::uint8_t kWriteToRamAes = 21;
inline constexpr std::uint8_t kProgFlashAes = 22;
inline constexpr std::uint8_t kSetAesKey = 23;
inline constexpr std::uint8_t kGetVersion = 100;
} // namespace bootloader

// Sub-commands of feature::kSpecial.
namespace special {
inline constexpr std::uint8_t kDisplayFrequency = 1;
inline constexpr std::uint8_t kToFirmware = 4;
inline constexpr std::uint8_t kTouchResolutionSet = 5;
inline constexpr std::uint8_t kTouchResolutionGet = 6;
inline constexpr std::uint8_t kUhtTest = 7;
inline constexpr std::uint8_t kForceMode = 8;
inline constexpr std::uint8_t kDbgActive = 9;
inline constexpr std::uint8_t kBioData = 10;
inline constexpr std::uint8_t kPixelClockDivider = 11;
inline constexpr std::uint8_t kRamRead = 16;
inline constexpr std::uint8_t kRamWrite = 17;
// The most bytes one kRamRead or kRamWrite carries.
inline constexpr std::uint32_t kMaxRamBytes = 50;
} // namespace special

// Sub-commands of feature::kConfigurationTree and feature::kVariableGet.
namespace configuration {
inline constexpr std::uint8_t kNodeGetName = 0;
inline constexpr std::uint8_t kNodeGetChildNodeCount = 1;
inline constexpr std::uint8_t kNodeGetValueCount = 2;
inline constexpr std::uint8_t kValueGetType = 16;
inline constexpr std::uint8_t kValueGetName = 17;
inline constexpr std::uint8_t kValueGetAccessRights = 18;
inline constexpr std::uint8_t kValueGetValue = 19;
inline constexpr std::uint8_t kValueSetValue = 20;

inline constexpr std::uint8_t kGetStart = 0;  // start reading a variable
inline constexpr std::uint8_t kGetResult = 1; // fetch the value read
} // namespace configuration

// Sub-commands of feature::kDialog and the sources of a script to execute.
namespace dialog {
inline constexpr std::uint8_t kExecute = 0;
inline constexpr std::uint8_t kLastEvent = 1;
inline constexpr std::uint8_t kReadData = 2;

inline constexpr std::uint8_t kSourceFile = 0;
inline constexpr std::uint8_t kSourceBuffer = 1;
inline constexpr std::uint8_t kSourceInline = 2;
// The longest script file name of kExecute.
inline constexpr std::size_t kMaxFileName = 19;
// Values of a button's state attribute in a dialog script.
inline constexpr std::uint8_t kButtonUngrayed = 0x0A;
inline constexpr std::uint8_t kButtonGrayed = 0x0C;
} // namespace dialog

// The events of a HID stream (feature::kHidStreamGetEvent/kHidStreamSetEvent):
// the data of a data event start at kDataPosition, at most kMaxChunk bytes.
namespace hid_stream {
inline constexpr std::uint32_t kDataPosition = 13;
inline constexpr std::size_t kMaxChunk = 49; // 13 + 49 = 62
} // namespace hid_stream

// A pen-data packet of the pad's data endpoint: byte 0 its type, the flags
// at kFlagsIndex.
namespace pen {
inline constexpr std::uint8_t kPenData = 2;
inline constexpr std::size_t kFlagsIndex = 61;
} // namespace pen

// The header of a command container (a file that the command-container
// component processes): its default size, and where its SHA-256 checksum sits.
namespace container_file {
inline constexpr std::uint32_t kDefaultHeaderSize = 48;
inline constexpr std::size_t kCheckSumOffset = 16;
inline constexpr std::size_t kCheckSumSize = 32;
} // namespace container_file

// ---------------------------------------------------------------------------
// Component messages. A request to a component is an SSP message whose
// payload byte 0 is the message id and whose parameters follow from byte 1
// (little-endian); the answer repeats the id in byte 0, carries the
// component-protocol result (PAD_CPR_RESULTS) in byte 1 and its values from
// byte 2. Message ids are numbered per component type; fixed-width texts of a
// message are one byte per character, zero-filled.

// The compatibility-form query of the largest SSP payload: a bio-data
// message of this one byte, answered with the length in two bytes.
inline constexpr std::uint8_t kGetMaximumPayloadLength = 1;

// The kernel (CT_KERNEL).
namespace kernel {
inline constexpr std::uint8_t kGetComponentTypes = 16;
} // namespace kernel

// The communication component (CT_COMMUNICATION).
namespace communication {
inline constexpr std::uint8_t kGetConnectionType = 16;
inline constexpr std::uint8_t kSetConnectionType = 17; // never answered: the pad switches
inline constexpr std::uint8_t kGetOutputControl = 19;
inline constexpr std::uint8_t kSetOutputControl = 20;
} // namespace communication

// The configuration handler (CT_CONFIGURATION_HANDLER): each job message
// starts a job whose progress kStateGet reports (PAD_CONFIGURATION_HANDLER_STATES).
namespace configuration_handler {
inline constexpr std::uint8_t kStateGet = 16;
inline constexpr std::uint8_t kSave = 17;
inline constexpr std::uint8_t kLoad = 18;
inline constexpr std::uint8_t kVariableGet = 19;
inline constexpr std::uint8_t kVariableSet = 20;
inline constexpr std::uint8_t kVariableSave = 21;
inline constexpr std::uint8_t kVariableReset = 22;
inline constexpr std::uint8_t kVariablePersist = 23;
inline constexpr std::uint8_t kVariableInvalidate = 24;
} // namespace configuration_handler

// The requests of the configuration handler: byte 1 of kLoad names the
// source, byte 1 of kVariableGet starts a read or fetches the value of the
// last finished one (id, result, one byte, then kValueLength bytes of text).
// Names and file names are one byte per character, zero-filled.
namespace configuration_handler {
inline constexpr std::uint8_t kLoadFromFile = 0;
inline constexpr std::uint8_t kLoadFromTransferRam = 1;
inline constexpr std::uint8_t kGetStart = 0;
inline constexpr std::uint8_t kGetResult = 1;
// kSave: id, file name. kLoad: id, source, file name; from the transfer RAM
// the request ends after the source.
inline constexpr std::size_t kFileNameLength = 30;
inline constexpr std::size_t kSaveLength = 31;
inline constexpr std::size_t kLoadLength = 32;
inline constexpr std::size_t kLoadTransferRamLength = 2;
// kVariableGet: id, sub-command, name. kVariableReset, kVariablePersist and
// kVariableInvalidate: id, name. kVariableSave: id, name, file name.
inline constexpr std::size_t kNameLength = 60;
inline constexpr std::size_t kVariableGetLength = 62;
inline constexpr std::size_t kVariableLength = 61;
inline constexpr std::size_t kVariableFileNameLength = 20;
inline constexpr std::size_t kVariableSaveLength = 81;
inline constexpr std::size_t kValueLength = 60;
// kVariableSet: id, a shorter name, the value's bytes.
inline constexpr std::size_t kSetNameLength = 40;
inline constexpr std::size_t kSetValueLength = 20;
inline constexpr std::size_t kVariableSetLength = 61;
} // namespace configuration_handler

// The display (CT_DISPLAY).
namespace display {
inline constexpr std::uint8_t kScreenSave = 16;
inline constexpr std::uint8_t kDimensionsGet = 17;
inline constexpr std::uint8_t kPowerSet = 18;
// The screen-save request: id, u32 screen id, u32 format, the file name.
inline constexpr std::size_t kScreenSaveLength = 41;
inline constexpr std::size_t kFileNameLength = 20;
} // namespace display

// The touch component (CT_TOUCH): its own messages, the messages to one of
// its drivers (kDriverMessage; the driver message id in byte 2) and to one
// filter of a driver (kDriverFilterMessage; the filter message id in byte 4).
namespace touch {
inline constexpr std::uint8_t kDriverCountGet = 16;
inline constexpr std::uint8_t kDriverMessage = 17;
inline constexpr std::uint8_t kDriverSelect = 18;
inline constexpr std::uint8_t kAvailableDriverCountGet = 19;
inline constexpr std::uint8_t kAvailableDriverIdentifierGet = 20;
inline constexpr std::uint8_t kEnabledSet = 21;

inline constexpr std::uint8_t kDriverIdentifierGet = 0;
inline constexpr std::uint8_t kDriverFilterCountGet = 1;
inline constexpr std::uint8_t kDriverFilterMessage = 2;

inline constexpr std::uint8_t kFilterTypeGet = 0;
inline constexpr std::uint8_t kFilterSimulatorCommand = 16;
// The simulator command's data (type, X, Y, Z, duration) in bytes.
inline constexpr std::uint32_t kSimulatorDataLength = 9;
} // namespace touch

// The simulator filter's touch: kFilterSimulatorCommand with this command at
// byte 5, then the data's length (u32, kSimulatorDataLength) and the data:
// type (u8), X, Y, Z and duration (u16 each).
namespace touch {
inline constexpr std::uint8_t kSimulatorTouch = 0;
} // namespace touch

// The signpad component (CT_SIGNPAD): its modes (PAD_SIGNPAD_MODE_TYPES) and
// the sub-commands of kModeCommand (byte 1 the mode id, byte 2 the
// sub-command), numbered per mode family.
namespace signpad {
inline constexpr std::uint8_t kModeEnumerate = 18;
inline constexpr std::uint8_t kModeCommand = 19;
inline constexpr std::uint8_t kModeCurrentGet = 20;
inline constexpr std::uint8_t kModeCurrentSet = 21;
inline constexpr std::uint8_t kReset = 22; // never answered: the pad restarts
inline constexpr std::uint8_t kResetSoft = 23;

// Signature, document view and document sign modes.
inline constexpr std::uint8_t kButtonsRefresh = 16;
inline constexpr std::uint8_t kSizeGet = 17;
inline constexpr std::uint8_t kButtonLastEventGet = 18;
// The signature confirm mode.
inline constexpr std::uint8_t kConfirmButtonLastEventGet = 16;
// The boot mode; its texts are kBootTextLength bytes.
inline constexpr std::uint8_t kBootProgressSet = 16;
inline constexpr std::uint8_t kBootSerialSet = 17;
inline constexpr std::uint8_t kBootSerialReset = 18;
inline constexpr std::uint8_t kBootVersionSet = 19;
inline constexpr std::uint8_t kBootVersionReset = 20;
inline constexpr std::uint8_t kBootRefresh = 21;
inline constexpr std::size_t kBootTextLength = 32;
} // namespace signpad

// The GUI (CT_GUI); a dialog it does not know is answered GPR_DIALOG_NOT_FOUND.
namespace gui {
inline constexpr std::uint8_t kDialogIdGet = 16;
inline constexpr std::size_t kDialogNameLength = 40;
} // namespace gui

// The command container (CT_COMMAND_CONTAINER), whose states are
// PAD_COMMAND_CONTAINER_STATES.
namespace command_container {
inline constexpr std::uint8_t kProcess = 16;
inline constexpr std::uint8_t kGetState = 17;
inline constexpr std::uint8_t kGetErrorText = 18;
// The process request: id, u32 flags, the file name.
inline constexpr std::size_t kFileNameLength = 20;
} // namespace command_container

// The tiled graphics element handler (CT_TILED_GFX_ELEMENT_HANDLER); byte 1
// of each request is the element id. Its statuses are PAD_TILED_GFX_STATUSES.
namespace tiled_gfx {
inline constexpr std::uint8_t kStatusGet = 16;
inline constexpr std::uint8_t kInitialize = 17;
inline constexpr std::uint8_t kDeinitialize = 18;
inline constexpr std::uint8_t kUpdate = 19;
inline constexpr std::uint8_t kBackgroundColorSet = 20;
// The source of an update (byte 10), its request length and file-name width.
inline constexpr std::uint8_t kFromTransferRam = 0;
inline constexpr std::uint8_t kFromFile = 1;
inline constexpr std::uint8_t kFromColor = 2;
inline constexpr std::size_t kUpdateLength = 43;
inline constexpr std::size_t kFileNameLength = 32;
} // namespace tiled_gfx

// The RAM (CT_RAM).
namespace ram {
inline constexpr std::uint8_t kCurrentFreeSpaceGet = 16;
inline constexpr std::uint8_t kRead = 17;
} // namespace ram

// The CPU (CT_CPU).
namespace cpu {
inline constexpr std::uint8_t kTicksPerSecondGet = 16;
inline constexpr std::uint8_t kTicksPerSecondSet = 17;
} // namespace cpu

// The component container (CT_COMPONENT_CONTAINER).
namespace component_container {
inline constexpr std::uint8_t kComponentActiveSet = 17;
// The active state of kComponentActiveSet (u32).
inline constexpr std::uint32_t kActive = 1;
inline constexpr std::uint32_t kInactive = 2;
} // namespace component_container

// The lengths of the RAM, CPU, GUI, component-container and command-container
// messages: the payload of a request, and the values of an answer after its
// id and result.
namespace ram {
// id, u32 granularity.
inline constexpr std::size_t kCurrentFreeSpaceGetLength = 5;
// id, u32 address, u32 length.
inline constexpr std::size_t kReadLength = 9;
// The read answer's values before its data: u32 address, u32 length.
inline constexpr std::size_t kReadValuesHeader = 8;
} // namespace ram

namespace cpu {
// id, u32 ticks per second, four zero bytes.
inline constexpr std::size_t kTicksPerSecondSetLength = 9;
} // namespace cpu

namespace gui {
// id, the dialog type, the name.
inline constexpr std::size_t kDialogIdGetLength = 2 + kDialogNameLength;
} // namespace gui

namespace component_container {
// id, u32 active state, u32 component id.
inline constexpr std::size_t kComponentActiveSetLength = 9;
} // namespace component_container

namespace command_container {
// id, u32 flags, the file name.
inline constexpr std::size_t kProcessLength = 5 + kFileNameLength;
// The state answer's values: u32 state, u32 processed command count, u32
// current command id.
inline constexpr std::size_t kStateValuesLength = 12;
// The error text answer's value: the text, one byte per character,
// zero-filled.
inline constexpr std::size_t kErrorTextLength = 64;
} // namespace command_container

} // namespace pad_protocol

// clang-format off
// Feature-command results (byte 2 of every answer); 44 has no name.
#define PAD_RETVALS(X) \
    X(RETVAL_SUCCESS, 0) \
    X(RETVAL_WRITE_OUTSIDE_RAM, 1) \
    X(RETVAL_READ_OUTSIDE_RAM, 2) \
    X(RETVAL_WRONG_SEKTOR, 3) \
    X(RETVAL_FLASH_FAILURE, 4) \
    X(RETVAL_FUNCTION_NOT_IMPLEMENTED, 5) \
    X(RETVAL_WRONG_HASH, 6) \
    X(RETVAL_IN_RROGRESS, 7) \
    X(RETVAL_INVALID_SECTOR, 8) \
    X(RETVAL_SECTOR_READ_PROTECTED, 9) \
    X(RETVAL_SECTOR_WRITE_PROTECTED, 10) \
    X(RETVAL_SECTOR_ERASE_PROTECTED, 11) \
    X(RETVAL_WRITE_OUTSIDE_SECTOR, 12) \
    X(RETVAL_READ_OUTSIDE_SECTOR, 13) \
    X(RETVAL_ADMINKEY_SET, 14) \
    X(RETVAL_ADMINKEY_NOT_SET, 15) \
    X(RETVAL_ADMINKEY_ALREADY_SET, 16) \
    X(RETVAL_WRONG_ADMINKEY, 17) \
    X(RETVAL_PAD_IS_LOCKED, 18) \
    X(RETVAL_PRE_DOCHASH_NOT_SET, 19) \
    X(RETVAL_FINAL_DOCHASH_NOT_SET, 20) \
    X(RETVAL_AESCONTEXT_NOT_SET, 21) \
    X(RETVAL_THERE_IS_NO_SIGNBMP, 22) \
    X(RETVAL_NOT_IN_SIGNATURE_MODE, 23) \
    X(RETVAL_RSA_ENCRYPTION_FAILED, 24) \
    X(RETVAL_RSA_CHECK_PUBKEY_FAILED, 25) \
    X(RETVAL_PADMODE_IS_ALREADY_SET, 26) \
    X(RETVAL_SWITCHMODE_NOT_ALLOWED, 27) \
    X(RETVAL_INVALID_ADDRESS, 28) \
    X(RETVAL_FILE_ALREADY_OPEN, 29) \
    X(RETVAL_FOPEN_FAILED, 30) \
    X(RETVAL_FILE_NOT_OPEN, 31) \
    X(RETVAL_FCLOSE_FAILED, 32) \
    X(RETVAL_DELETE_FAILED, 33) \
    X(RETVAL_FILE_READ_FAILED, 34) \
    X(RETVAL_NO_DIRECTORY_ENTRY, 35) \
    X(RETVAL_DIFFRENT_LENGTH_WRITTEN, 36) \
    X(RETVAL_OUT_OF_MEMORY, 37) \
    X(RETVAL_FORMAT_FAILED, 38) \
    X(RETVAL_NOT_IN_CONFIGURATION_MODE, 39) \
    X(RETVAL_ACTION_NOT_ALLOWED, 40) \
    X(RETVAL_INVALID_VALUE, 41) \
    X(RETVAL_COMMAND_NOT_IMPLEMENTED, 42) \
    X(RETVAL_GENERAL_FAILURE, 43) \
    X(RETVAL_HID_STREAM_FAILURE, 45)

// Component-protocol results (byte 1 of a component's answer).
#define PAD_CPR_RESULTS(X) \
    X(CPR_UNKNOWN_ERROR, 0) \
    X(CPR_SUCCESS, 1) \
    X(CPR_MESSAGE_ID_UNKNOWN, 2) \
    X(CPR_INVALID_VALUE, 3)

// Component types; 255 is the bootloader.
#define PAD_COMPONENT_TYPES(X) \
    X(CT_COMMUNICATION, 1) \
    X(CT_COMPONENT_CONTAINER, 2) \
    X(CT_CONFIGURATION_HANDLER, 3) \
    X(CT_CPU, 4) \
    X(CT_DISPLAY, 5) \
    X(CT_DMA, 6) \
    X(CT_FILE_SYSTEM, 7) \
    X(CT_GUI, 8) \
    X(CT_KERNEL, 9) \
    X(CT_RESOURCE_CACHE, 10) \
    X(CT_SIGNPAD, 11) \
    X(CT_SPI, 12) \
    X(CT_TIMER, 13) \
    X(CT_TOUCH, 14) \
    X(CT_USB, 15) \
    X(CT_COMMAND_CONTAINER, 16) \
    X(CT_RTC, 17) \
    X(CT_RAM, 18) \
    X(CT_UART, 19) \
    X(CT_SECURITY, 20) \
    X(CT_BROWN_OUT_DETECTOR, 21) \
    X(CT_EEPROM, 22) \
    X(CT_TILED_GFX_ELEMENT_HANDLER, 23) \
    X(CT_BOOTLOADER, 255)

// Results of the GUI component beyond PAD_CPR_RESULTS (byte 1 of its answer).
#define PAD_GUI_RESULTS(X) \
    X(GPR_DIALOG_NOT_FOUND, 16)

// Mode types of the signpad component.
#define PAD_SIGNPAD_MODE_TYPES(X) \
    X(MT_SIGNATURE, 0) \
    X(MT_CUSTOMER_LOGO, 1) \
    X(MT_CALIBRATE, 2) \
    X(MT_SIGNATURE_BMP_PREPARE, 3) \
    X(MT_SIGNATURE_BMP_RUN, 4) \
    X(MT_DOC_VIEW, 5) \
    X(MT_DOC_SIGN, 6) \
    X(MT_CONFIGURATION, 7) \
    X(MT_PAD_OPEN_SIGN, 8) \
    X(MT_PAD_OPEN_DIRECT, 9) \
    X(MT_DIALOG, 10) \
    X(MT_BOOT, 11) \
    X(MT_SUSPEND, 12) \
    X(MT_SIGNATURE_CONFIRM, 13)

// States of a command container's processing; 16 and above are states of
// the single commands.
#define PAD_COMMAND_CONTAINER_STATES(X) \
    X(PCCS_PENDING, 0) \
    X(PCCS_EXECUTING, 1) \
    X(PCCS_SUCCESS, 2) \
    X(PCCS_UNKNOWN_ERROR, 3) \
    X(PCCS_FILE_NOT_FOUND, 4) \
    X(PCCS_COULD_NOT_READ_COMMAND_HEADER, 5) \
    X(PCCS_CHECK_COMMAND_HEADER_FAILED, 6) \
    X(PCCS_UNKNOWN_COMMAND, 7) \
    X(PCCS_BUSSY, 8)

// States of the configuration handler's job.
#define PAD_CONFIGURATION_HANDLER_STATES(X) \
    X(CHS_IDLE, 0) \
    X(CHS_WAITING, 1) \
    X(CHS_RUNNING, 2) \
    X(CHS_FINISHED, 3) \
    X(CHS_ERROR, 4)

// Statuses of a tiled graphics element.
#define PAD_TILED_GFX_STATUSES(X) \
    X(TGEHS_NOT_INITIALIZED, 0) \
    X(TGEHS_TILE_UPDATE_IDLE, 1) \
    X(TGEHS_TILE_UPDATE_PENDING, 2) \
    X(TGEHS_TILE_UPDATE_RUNNING, 3)
// clang-format on

// The names of this header that each side takes into its own namespace, so
// that its code says feature::kGetVersion or signpad::kReset: each side
// writes PAD_PROTOCOL_NAMES() once inside its namespace.
#define PAD_PROTOCOL_NAMES()                                                                                           \
    namespace feature = pad_protocol::feature;                                                                         \
    namespace bootloader = pad_protocol::bootloader;                                                                   \
    namespace special = pad_protocol::special;                                                                         \
    namespace configuration = pad_protocol::configuration;                                                             \
    namespace dialog = pad_protocol::dialog;                                                                           \
    namespace hid_stream = pad_protocol::hid_stream;                                                                   \
    namespace pen = pad_protocol::pen;                                                                                 \
    namespace container_file = pad_protocol::container_file;                                                           \
    using pad_protocol::kGetMaximumPayloadLength;                                                                      \
    namespace kernel = pad_protocol::kernel;                                                                           \
    namespace communication = pad_protocol::communication;                                                             \
    namespace configuration_handler = pad_protocol::configuration_handler;                                             \
    namespace display = pad_protocol::display;                                                                         \
    namespace touch = pad_protocol::touch;                                                                             \
    namespace signpad = pad_protocol::signpad;                                                                         \
    namespace gui = pad_protocol::gui;                                                                                 \
    namespace command_container = pad_protocol::command_container;                                                     \
    namespace tiled_gfx = pad_protocol::tiled_gfx;                                                                     \
    namespace ram = pad_protocol::ram;                                                                                 \
    namespace cpu = pad_protocol::cpu;                                                                                 \
    namespace component_container = pad_protocol::component_container;
