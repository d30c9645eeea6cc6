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

#include <cstdint>

namespace pad_protocol {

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
} // namespace dialog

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
// clang-format on
