#pragma once
// The numbers of the pad's feature-report commands (byte 1 of a feature
// request) and of the sub-commands some of them carry in byte 2. The pad
// answers a command it does not know with RETVAL_COMMAND_NOT_IMPLEMENTED.
// Output reports (commands that are never answered) share the numbering.

#include <cstdint>

namespace kestrun {

// Commands of the firmware.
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

} // namespace kestrun
