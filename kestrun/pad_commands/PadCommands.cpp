/*
 * Declares the pad command set: a constant table that ties each command syntax to its help text
 * and handler, and the one state object the set shares with code running elsewhere. Constructing a
 * set publishes that state through a global weak reference, Fields() turns the reference into an
 * owning pointer for whoever asks, and destroying the set withdraws it. All three steps go through
 * one mutex, and Fields() works only between construction and destruction of a set. Apart from
 * that, a cleanup routine lets go of the signature file and of the HID streams held for the
 * connected pads.
 */
#include "pad_commands/PadCommands.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "interpreter/CommandTable.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/PadComManager.h"

#include <mutex>

namespace kestrun {

namespace {

// All pad commands in the order they enter the tree, one row per syntax.
// The families interleave as the comments show (docs/commands.md holds the
// order with the help texts).
// clang-format off
const TCommandRow kPadCommands[] = {
    // Raw protocol messages, HID reports, retry settings and identity.
    {u"pad ssp send $componentId $dataStream", u"Sends $data to $componentId.", pad::SspSend},
    {u"pad ssp receive $timeout", u"Receives a ssp message.", pad::SspReceive},
    {u"pad report output $deviceId $epId send $dataStream", u"Sends an output report to the pad.", pad::OutputReportSend},
    {u"pad report input $deviceId $epId recv", u"Receives an output report from the pad.", pad::InputReportRecv},
    {u"pad report feature $deviceId $epId set $dataStream", u"Sets a feature report to the pad.", pad::FeatureReportSet},
    {u"pad report feature $deviceId $epId get", u"Gets a feature report from the pad.", pad::FeatureReportGet},
    {u"pad endpoint count $deviceId get", u"Gets the endpoint count from the pad.", pad::EndpointCountGet},
    {u"pad report feature $deviceId get retry count set $retryCount", u"Sets the retry count.", pad::FeatureRetryCountSet},
    {u"pad report feature $deviceId get retry count get", u"Gets the retry count.", pad::FeatureRetryCountGet},
    {u"pad report feature $deviceId get retry delay set $retryDelay", u"Sets the retry delay.", pad::FeatureRetryDelaySet},
    {u"pad report feature $deviceId get retry delay get", u"Gets the retry delay.", pad::FeatureRetryDelayGet},
    {u"pad report input $deviceId recv retry count set $retryCount", u"Sets the retry count.", pad::InputRetryCountSet},
    {u"pad report input $deviceId recv retry count get", u"Gets the retry count.", pad::InputRetryCountGet},
    {u"pad report input $deviceId recv retry delay set $retryDelay", u"Sets the retry delay.", pad::InputRetryDelaySet},
    {u"pad report input $deviceId recv retry delay get", u"Gets the retry delay.", pad::InputRetryDelayGet},
    {u"pad get product id $deviceId $epId", u"Gets the product id from the pad.", pad::ProductIdGet},
    {u"pad get product name $deviceId $epId", u"Gets the product name from the pad.", pad::ProductNameGet},
    {u"pad get vendor id $deviceId", u"Gets the vendor id from the pad.", pad::VendorIdGet},
    {u"pad get vendor name $deviceId", u"Gets the vendor name from the pad.", pad::VendorNameGet},
    // 20-24: COM ports.
    {u"pad com $comPortName test performance send $byteCount $chunkSize", u"Tests the comport of the pad (eg. \\\\.\\COM29).", pad::ComPerformanceSend},
    {u"pad com $comPortName set mode $mode", u"Sets the mode of the pad.", pad::ComSetMode},
    {u"pad com device add $deviceName", u"Adds a com device.", pad::ComDeviceAdd},
    {u"pad com $comPortName get state", u"Gets the state of the pad.", pad::ComGetState},
    {u"pad com enumerate", u"Enummerates all com ports.", pad::ComEnumerate},
    // 25-39: components, communication and data reception.
    {u"pad ssp get maximum payload length", u"Returnes the maximum payload length of an ssp message.", pad::SspMaximumPayloadLengthGet},
    {u"pad get component types", u"Lists the types of all components.", pad::ComponentTypesGet},
    {u"pad component container $componentId component types get", u"Returnes the types of all components.", pad::ContainerComponentTypesGet},
    {u"pad component container $componentId component $componentId active set $active", u"Sets the active state of the component.", pad::ContainerComponentActiveSet},
    {u"pad communication $componentId output configuration set $enabled $burstSize $throughPut", u"Sets the output configuration.", pad::OutputConfigurationSet},
    {u"pad communication $componentId output configuration get", u"Gets the output configuration.", pad::OutputConfigurationGet},
    {u"pad communication $componentId get connection type", u"Reads the current connection type.", pad::ConnectionTypeGet},
    {u"pad communication $componentId set connection type $type", u"Sets the current connection type.", pad::ConnectionTypeSet},
    {u"pad set data received handler $endPointId $doSet", u"Starts dumping all received data.", pad::DataReceivedHandlerSet},
    {u"pad set data receiving enabled $endPointId $enabled", u"Stops dumping all received data.", pad::DataReceivingEnabledSet},
    {u"pad set data checking enabled $endPointId $enabled", u"Starts or stops checking the received data for lost packets.", pad::DataCheckingEnabledSet},
    {u"pad get data checking stats", u"Returns the statistics of the data checking.", pad::DataCheckingStatsGet},
    {u"pad data packets get available $endPointId", u"Reads the data packets available.", pad::DataPacketsAvailableGet},
    {u"pad data packets flush $endPointId", u"Flushes the data packets.", pad::DataPacketsFlush},
    {u"pad set biodata dumper enabled $endPointId $enabled", u"Sets the bio data dumper.", pad::BioDataDumperEnabledSet},
    // Configuration variables and the configuration handler.
    {u"pad configuration variable $name get", u"Reads the configuration variable from the pad.", pad::ConfigurationVariableGet},
    {u"pad configuration variable $name get string", u"Reads the string configuration variable from the pad.", pad::ConfigurationVariableGetString},
    {u"pad configuration variable $name reset", u"Resets the configuration variable of the pad.", pad::ConfigurationVariableReset},
    {u"pad configuration variable $name set $value", u"Sets the configuration variable of the pad.", pad::ConfigurationVariableSet},
    {u"pad configuration variable $name set string $value", u"Sets the string configuration variable of the pad.", pad::ConfigurationVariableSetString},
    {u"pad configuration save $fileName", u"Saves the configuration variables of the pad to $filename.", pad::ConfigurationSave},
    {u"pad configuration read $fileName", u"Reads the configuration variables of the pad from $filename.", pad::ConfigurationRead},
    {u"pad configuration save $fileName $variableName", u"Saves the configuration variable named $variableName of the pad to $filename.", pad::ConfigurationSaveVariable},
    {u"pad configuration handler $componentId configuration state get", u"Returns the configuration sate.", pad::ConfigurationHandlerStateGet},
    {u"pad configuration handler $componentId configuration save $fileName", u"Saves the configuration.", pad::ConfigurationHandlerSave},
    {u"pad configuration handler $componentId configuration save $fileName $timeout", u"Saves the configuration.", pad::ConfigurationHandlerSave},
    {u"pad configuration handler $componentId configuration load $fileName", u"Loads the configuration.", pad::ConfigurationHandlerLoad},
    {u"pad configuration handler $componentId configuration load from transfer ram $timeout", u"Loads the configuration.", pad::ConfigurationHandlerLoadTransferRam},
    {u"pad configuration handler $componentId configuration variable $variableName get", u"Gets the configuration variable.", pad::ConfigurationHandlerVariableGet},
    {u"pad configuration handler $componentId configuration variable $variableName get string", u"Gets the configuration variable.", pad::ConfigurationHandlerVariableGetString},
    {u"pad configuration handler $componentId configuration variable $variableName set $numericValue", u"Sets the configuration variable.", pad::ConfigurationHandlerVariableSet},
    {u"pad configuration handler $componentId configuration variable $variableName set bytes $stream", u"Sets the configuration variable.", pad::ConfigurationHandlerVariableSetBytes},
    {u"pad configuration handler $componentId configuration variable $variableName save $fileName", u"Saves the configuration variable.", pad::ConfigurationHandlerVariableSave},
    {u"pad configuration handler $componentId configuration variable $variableName reset", u"Resets the configuration variable to its persistant state.", pad::ConfigurationHandlerVariableReset},
    {u"pad configuration handler $componentId configuration variable $variableName persist", u"Persists the configuration variable.", pad::ConfigurationHandlerVariablePersist},
    {u"pad configuration handler $componentId configuration variable $variableName invalidate", u"Invalidates the configuration variable, will set to firmware default.", pad::ConfigurationHandlerVariableInvalidate},
    // 61-62: touch performance monitor.
    {u"pad touch performance monitor start", u"Starts the touch prformance monitor.", pad::TouchPerformanceMonitorStart},
    {u"pad touch performance monitor stop", u"Stops the touch prformance monitor.", pad::TouchPerformanceMonitorStop},
    // Touch configuration records.
    {u"pad touch configuration get $streamId", u"Reads the touch configuration.", pad::TouchConfigurationGet},
    {u"pad touch configuration set $streamId $configuration", u"Writes the touch configuration.", pad::TouchConfigurationSet},
    {u"pad touch configuration $stream parse", u"Creates a touch configuration struct.", pad::TouchConfigurationParse},
    {u"pad touch configuration $configStruct generate", u"Generates a stream from a touch configuration struct.", pad::TouchConfigurationGenerate},
    {u"pad touch configuration2 $stream parse", u"Creates a touch configuration version 2 struct.", pad::TouchConfiguration2Parse},
    {u"pad touch configuration2 $configStruct generate", u"Generates a stream from a touch configuration version 2 struct.", pad::TouchConfiguration2Generate},
    // 69-77: touch components.
    {u"pad touch $componentId driver count get", u"Gets the driver count.", pad::TouchDriverCountGet},
    {u"pad touch $componentId driver $driverId select", u"Selects a driver.", pad::TouchDriverSelect},
    {u"pad touch $componentId driver available count get", u"Gets the amount of available drivers.", pad::TouchDriverAvailableCountGet},
    {u"pad touch $componentId driver available $availableId identifier get", u"Gets the identifier of an available driver.", pad::TouchDriverAvailableIdentifierGet},
    {u"pad touch $componentId driver $driverId identifier get", u"Gets the identifier of a driver.", pad::TouchDriverIdentifierGet},
    {u"pad touch $componentId driver $driverId filter count get", u"Gets the amount of filters of a driver.", pad::TouchDriverFilterCountGet},
    {u"pad touch $componentId driver $driverId filter $filterId type get", u"Gets the type of a filter of a driver.", pad::TouchDriverFilterTypeGet},
    {u"pad touch $componentId driver $driverId filter $filterId simulator command send $duration $type $posX $posY $posZ", u"Sends a command to the simulator.", pad::TouchSimulatorCommandSend},
    {u"pad touch $componentId enabled set $isEnabled", u"Sets the touch component enabled state.", pad::TouchEnabledSet},
    // 78-93: RAM, CPU, GUI, frame buffer and transfer RAM.
    {u"pad ram get free space", u"Returns the free RAM space of the pad.", pad::RamFreeSpaceGet},
    {u"pad ram $componentId current free space get", u"Returns the currently free RAM space of the pad.", pad::RamCurrentFreeSpaceGet},
    {u"pad ram $componentId current free space get $granularity", u"Returns the currently free RAM space of the pad.", pad::RamCurrentFreeSpaceGet},
    {u"pad ram $componentId read $address $length", u"Returns a stream of data read.", pad::RamRead},
    {u"pad ram $componentId write $address $data", u"Writes some data.", pad::RamWrite},
    {u"pad cpu $componentId current ticks per second get", u"Returnes the current ticks per second.", pad::CpuTicksPerSecondGet},
    {u"pad cpu $componentId current ticks per second set $ticksPerSecond", u"Sets the current ticks per second.", pad::CpuTicksPerSecondSet},
    {u"pad frame buffer write $flags $byteAddress $1bppDataStream", u"Writes the $1bppDataStream to the byte address of frame buffer. $flags = [0: Overwrite, 1: Add]", pad::FrameBufferWrite},
    {u"pad gui $componentId dialog $type $name id get", u"Gets the dialog id of the given dialog $type and $name.", pad::GuiDialogIdGet},
    {u"pad transfer ram write $address $stream", u"Writes the $stream to $address of the Transfer Ram.", pad::TransferRamWrite},
    {u"pad transfer ram size set $size", u"Sets the valid data size of the Transfer Ram.", pad::TransferRamSizeSet},
    {u"pad copy data to transfer ram $dataId", u"Copies the $dataId data to the Transfer Ram.", pad::DataToTransferRamCopy},
    {u"pad copy flash to transfer ram $sectorId $startAddress $dataLength", u"Copies the flash sector to the Transfer Ram.", pad::FlashToTransferRamCopy},
    {u"pad read transfer ram $startPosition", u"Returnes a stream of transfer ram data beginning at $startPosition.", pad::TransferRamRead},
    {u"pad write transfer ram to file $filename", u"Copies the transfer ram to $fileName.", pad::TransferRamToFileWrite},
    {u"pad clear transfer ram", u"Clears the transfer ram.", pad::TransferRamClear},
    // 94-156: signature capture, information, clock, modes, settings, buffers and flash.
    {u"pad signature taking start $filename", u"Writes the biodata to $fileName.", pad::SignatureTakingStart},
    {u"pad signature taking stop", u"Stops biodata writing.", pad::SignatureTakingStop},
    {u"pad set time $date $time $AdminKey", u"Sets the time of the pad (YYYY.MM.DD hh:mm:ss).", pad::TimeSet},
    {u"pad set time $date $time", u"Sets the time of the pad (YYYY.MM.DD hh:mm:ss).", pad::TimeSet},
    {u"pad set brightness $brightness", u"Sets the brightness in percent of the pad.", pad::BrightnessSet},
    {u"pad set rotate $", u"Sets the rotation state of the pad.", pad::RotateSet},
    {u"pad set rotation button visible $", u"Sets the rotation button state of the pad.", pad::RotationButtonVisibleSet},
    {u"pad set battery state $", u"Sets the battery state of the pad.", pad::BatteryStateSet},
    {u"pad set button enabled state $buttonId $enabled", u"Sets the button with $buttonID to the $enabled state.", pad::ButtonEnabledStateSet},
    {u"pad set admin key $Adminkey", u"Sets the admin key of the pad.", pad::AdminKeySet},
    {u"pad set page text $text", u"Sets the current page text (eg. \"1 / 12\") of the pad.", pad::PageTextSet},
    {u"pad set final doc hash $hash", u"Sets the final doc hash of the pad.", pad::FinalDocHashSet},
    {u"pad set preliminary doc hash $hash", u"Sets the preliminary doc hash of the pad.", pad::PreliminaryDocHashSet},
    {u"pad set mode $mode", u"Sets the mode of the pad. (Call pad set mode $help for a list of modes)", pad::ModeSet},
    {u"pad set mode $mode $param", u"Sets the mode of the pad with a parameter.", pad::ModeWithParamSet},
    {u"pad set used transport protocol $TransportProtocol", u"Sets the used transport protocol 0 = old | 1 = UHT.", pad::TransportProtocolSet},
    {u"pad persist brightness", u"Persists the brightness of the pad.", pad::BrightnessPersist},
    {u"pad persist, rotation, state", u"Persists the rotation state on Pads with no Clock.", pad::RotationStatePersist},
    {u"pad reset brightness", u"Resets the brightness of the pad to the default value.", pad::BrightnessReset},
    {u"pad reset", u"Resets the pad.", pad::PadReset},
    {u"pad get user input", u"Returns the user input.", pad::UserInputGet},
    {u"pad get bitmap param", u"Displays width and height of the sign bitmap of the pad.", pad::BitmapParamGet},
    {u"pad get version", u"Displays the current varsion of the pad.", pad::VersionGet},
    {u"pad get state", u"Displays the current state of the pad.", pad::StateGet},
    {u"pad get serial", u"Gets the serial number of the pad.", pad::SerialGet},
    {u"pad get vid", u"Gets the vendor id of the pad.", pad::VidGet},
    {u"pad get pid", u"Gets the product id of the pad.", pad::PidGet},
    {u"pad get time", u"Gets the current time of the pad.", pad::TimeGet},
    {u"pad get date", u"Gets the current date of the pad.", pad::DateGet},
    {u"pad get in report", u"Displays an in report.", pad::InReportGet},
    {u"pad get memory hash $address $size", u"Returnes the hash of a sha256 memory region.", pad::MemoryHashGet},
    {u"pad get brightness minimum", u"Gets the minimum brightness of the pad.", pad::BrightnessMinimumGet},
    {u"pad get used transport protocol", u"Gets the used transport protocol 0 = old | 1 = UHT.", pad::TransportProtocolGet},
    {u"pad touch pressure resolution set $resolution $adminkey", u"Sets the touch pressure resolution to 1=256 2=512 3=1024 Bit.", pad::TouchPressureResolutionSet},
    {u"pad touch pressure resolution get", u"Gets the current pressure resolution of the Pad 1=256 2=512 3=1024 Bit.", pad::TouchPressureResolutionGet},
    {u"pad touch calibration data get", u"Gets the current calibration data.", pad::TouchCalibrationDataGet},
    {u"pad touch calibration data set $left $top $right $bottom", u"Sets the current calibration data.", pad::TouchCalibrationDataSet},
    {u"pad memory clear", u"Clears the memory.", pad::MemoryClear},
    {u"pad create sign rect $posX $posY $width $height", u"Creates the sign rect of the Pad.", pad::SignRectCreate},
    {u"pad ram free", u"Frees allocated data from the pad ram.", pad::RamFree},
    {u"pad transfer file to ram $stream", u"Transfers file $fileName to the ram of the pad.", pad::FileToRamTransfer},
    {u"pad transfer file to ram $stream $hidCount", u"Transfers file $fileName to the ram of the pad using $hidCount hid endpoints.", pad::FileToRamTransfer},
    {u"pad transfer file to ram using transfer ram $stream", u"Transfers file $fileName to the ram of the pad.", pad::FileToRamByTransferRam},
    {u"pad transfer file to ram using transfer ram $stream $hidCount", u"Transfers file $fileName to the ram of the pad, using $hidCount hid endpoints.", pad::FileToRamByTransferRam},
    {u"pad buffer create $sizeBytes", u"Creates a buffer on the pad.", pad::BufferCreate},
    {u"pad buffer write $address $stream", u"Writes data to the buffer.", pad::BufferWrite},
    {u"pad load bitmap from ram $bmpName, $offset $size", u"Loads bitmap $bmpName from ram at $offset with $size.", pad::BitmapFromRamLoad},
    {u"pad enable drawing $enabled", u"Enables or disables singature capturing.", pad::EnableDrawing},
    {u"pad invalidate", u"Invalidates the Firmware of the pad.", pad::Invalidate},
    {u"pad unlock $AdminKey", u"Unlocks the pad.", pad::Unlock},
    {u"pad calibrate", u"Calibrates the pad.", pad::Calibrate},
    {u"pad quarn update customer logo $bitmap", u"Flashes the bitmap as new customer logo (only quarn)", pad::QuarnCustomerLogoUpdate},
    {u"pad flash bitmap ressource $Adminkey, $fileName", u"Flashes the bitmaps in the file.", pad::BitmapResourceFlash},
    {u"pad flash clear sector $sectorId", u"Clears the specified sectorId.", pad::FlashSectorClear},
    {u"pad flash clear sector $SectorId $AdminKey", u"Clears the specified sectorId; the admin key is not used.", pad::FlashSectorClear},
    {u"pad flash bitmaps $Adminkey $bitmaps", u"Flashes the bitmaps \"n1, n2, n3\" to the pad. Use only whith tarvo, melin and quarn. The order is Important!", pad::BitmapsFlash},
    {u"pad say hello", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1 $p2", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1 $p2 $p3", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1 $p2 $p3 $p4", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1 $p2 $p3 $p4 $p5", u"Sends the Hello command to the pad.", pad::SayHello},
    {u"pad say hello $p1 $p2 $p3 $p4 $p5 $p6", u"Sends the Hello command to the pad.", pad::SayHello},
    // 157: free file-system space.
    {u"pad fs get free space", u"Displays the free file system space of the pad.", pad::FsFreeSpaceGet},
    {u"pad fs read all $dst $adminKey", u"Reads all files from the file system of the pad.", pad::FsReadAll},
    {u"pad fs read all $dst $adminKey $pattern", u"Reads all files from the file system of the pad.", pad::FsReadAll},
    {u"pad fs read file $src", u"Reads a file from the file system of the pad.", pad::FsReadFile},
    {u"pad fs write file $src $dst $adminKey", u"Writes a file to the file system of the pad.", pad::FsWriteFileWithKey},
    {u"pad fs write file using set feature $src $dst $adminKey", u"Writes a file to the file system of the pad.", pad::FsWriteFileBySetFeature},
    {u"pad fs write file $src $dst $adminKey hidCount $hidCount", u"Writes a file to the file system of the pad and uses only hidCount Threads.", pad::FsWriteFileWithKey},
    {u"pad fs write file $src $dst", u"Writes a file to the file system of the pad.", pad::FsWriteFile},
    {u"pad fs write file $src $dst hidCount $hidCount", u"Writes a file to the file system of the pad and uses only hidCount Threads.", pad::FsWriteFile},
    {u"pad fs delete file $dst", u"Deletes a file from the file system of the pad.", pad::FsDeleteFile},
    {u"pad fs delete file $dst $Adminkey", u"Deletes a secured file from the file system of the pad.", pad::FsDeleteFile},
    {u"pad fs format $adminKey", u"Formats the file system of the pad.", pad::FsFormat},
    {u"pad fs format $adminKey $timeout", u"Formats the file system of the pad with a timeout of $timeout Seconds.", pad::FsFormat},
    {u"pad fs transmit folder $folderName $adminKey", u"Transmitts all files of the given folder to the file system of the pad.", pad::FsTransmitFolder},
    {u"pad fs transmit folder using set feature $folderName $adminKey", u"Transmitts all files of the given folder to the file system of the pad and uses set feature.", pad::FsTransmitFolderBySetFeature},
    {u"pad fs dir", u"Lists the content of the file system of the pad.", pad::FsDir},
    {u"pad fs file info $fileName", u"Gets infos about the file name.", pad::FsFileInfo},
    // 174-177: command containers.
    {u"pad cc create test hid stream $fileName", u"Tests the command container.", pad::CcCreateTestHidStream},
    {u"pad cc $componentId process command container $fileName $flags", u"Starts processing the command container.", pad::CcProcessCommandContainer},
    {u"pad cc $componentId get state", u"Gets the current state of the command container.", pad::CcGetState},
    {u"pad cc $componentId get error text", u"Gets the current error text of the command container.", pad::CcGetErrorText},
    // 178-188: identity data, serial, keys and bootloader.
    {u"pad zaltrom $FileName write $Adminkey", u"Writes the Zaltrom from the file to the pad.", pad::ZaltromWrite},
    {u"pad zaltrom $FileName check", u"Checks the Zaltrom from the file against the data from the pad.", pad::ZaltromCheck},
    {u"pad replace serial $Serial $AdminKey", u"Replaces the serial in the Firmware.", pad::SerialReplace},
    {u"pad bl get version", u"Displays the current varsion of the pad bootloader.", pad::BootloaderVersionGet},
    {u"pad set serial and keys $aesKey $GroupKey $Serial $AdminKey", u"Sets the serial and keys to the Firmware.", pad::SerialAndKeysSet},
    {u"pad bl set serial and keys $aesKey $GroupKey $Serial", u"Sets the serial and keys to the Bootloader.", pad::BlSerialAndKeysSet},
    {u"pad bl clear flash $fromSector $toSector $aesKey", u"Clears the bootloader flash sectors from $fromSector to $toSector.", pad::BlFlashClear},
    {u"pad bl flash $FileName", u"Writes the FirmWare the pad. Returnes: fwUlOk | fwUlSecNumError | fwUlFwAlreadyValid | fwUlValidateFailed | fwUlFailed", pad::BlFlash},
    {u"pad bl reset", u"Resets the bootloader.", pad::BlReset},
    {u"pad bl start firmware", u"Starts the firmware.", pad::BlFirmwareStart},
    {u"pad bl validate firmware", u"Validates the firmware. Returns the bootloader's answer.", pad::BlFirmwareValidate},
    {u"pad p140 get touch values", u"Prints the touch values read from the pad.", pad::P140TouchValuesGet},
    {u"pad get touch values", u"Prints the touch values read from the pad.", pad::TouchValuesGet},
    {u"pad special force mode $mode", u"Forces the mode of the pad to the given value (will not notify the main process).", pad::SpecialForceMode},
    {u"pad special set debug $active", u"Enables or disables the debug output of the pad.", pad::SpecialDebugSet},
    {u"pad special set display frequency $frequency", u"Sets the frequency of the backlight PWM of the Display of the Pad.", pad::SpecialDisplayFrequencySet},
    {u"pad special set display pixel clock divider $divider", u"Sets the pixel clock divider of the Display of the Pad.", pad::SpecialPixelClockDividerSet},
    {u"pad special ram $address read $length", u"Reads the data from the pad. $length = Max 50B", pad::SpecialRamRead},
    {u"pad special ram $address write $stream", u"Writes the data to the pad.", pad::SpecialRamWrite},
    {u"pad update preparer convert fw1.x to fw3.11", u"Converts the 1.x rtc_nvmem values to 3.11 compatible ones.", pad::UpdatePreparer1xTo311},
    {u"pad update preparer compatibility value set $val", u"Sets the compatibility value.", pad::UpdatePreparerCompatibilitySet},
    {u"pad update preparer serial check", u"Checks the serial value of 1.4 and syncs with Bootloader.", pad::UpdatePreparerSerialCheck},
    // 200-203: UHT transport test.
    {u"pad uht test reinit", u"Reinitializes the uht test.", pad::UhtTestReinit},
    {u"pad uht test print stats", u"Prints the general stats of the uht test.", pad::UhtTestPrintStats},
    {u"pad uht test message count send messages $startIndex $messageCount", u"Sends $messageCount messages to the pad.", pad::UhtTestMessageCountSendMessages},
    {u"pad uht test message count print stats $index", u"Prints the stats of the test (the $index should be the last index from the send command + 1).", pad::UhtTestMessageCountPrintStats},
    {u"pad get current bio data", u"Reads the current bio data from the pad.", pad::CurrentBioDataGet},
    // 205-220: dialog scripts.
    {u"pad dialog execute script $fileName $baseMetaId", u"Executes the script from $filename from the pads flash memory.", pad::DialogExecuteScript},
    {u"pad dialog execute script $fileName", u"Executes the script from $filename from the pads flash memory.", pad::DialogExecuteScript},
    {u"pad dialog execute script from memory $size", u"Executes the script from the pads buffer.", pad::DialogExecuteScriptFromMemory},
    {u"pad dialog execute script from memory $size $offset", u"Executes the script from the pads buffer.", pad::DialogExecuteScriptFromMemory},
    {u"pad dialog execute script from memory $size $offset $baseMetaId", u"Executes the script from the pads buffer.", pad::DialogExecuteScriptFromMemory},
    {u"pad dialog get last script result", u"Gets the last script result from the pad.", pad::DialogLastScriptResultGet},
    {u"pad dialog get last event", u"Gets the last event from the Pad (-1 is no event).", pad::DialogLastEventGet},
    {u"pad dialog data read $metaId $variableId", u"Reads the $variableId from the $metaId.", pad::DialogDataRead},
    {u"pad dialog data write $metaId $variableId $data", u"Writes the $data number to the $variableId from the $metaId.", pad::DialogDataWrite},
    {u"pad dialog set bitmap $metaId $variableId $sourceOffset $sourceSize", u"Reads the bitmap from the buffer and set it to the $variableId of the $metaId.", pad::DialogBitmapSet},
    {u"pad dialog set font bitmap font $metaId $variableId $sourceOffset $sourceSize", u"Reads the font from the buffer and set it to the font bitmap in $variableId of the $metaId.", pad::DialogFontFromBufferSet},
    {u"pad dialog set font bitmap font $metaId $variableId $streamId", u"Reads the font from the stream and set it to the font bitmap in $variableId of the $metaId.", pad::DialogFontFromStreamSet},
    {u"pad dialog set root element $metaId", u"Sets the root element id to $metaId.", pad::DialogRootElementSet},
    {u"pad dialog set button grayed $metaId", u"Sets the the button with $metaId to the grayed state.", pad::DialogButtonGrayedSet},
    {u"pad dialog set button ungrayed $metaId", u"Sets the the button with $metaId to the not grayed state.", pad::DialogButtonUngrayedSet},
    {u"pad dialog clear", u"Clears the dialog.", pad::DialogClear},
    // The configuration tree.
    {u"pad configuration node $address get name", u"Gets the Name of a configuration node. (Address: \"0,1,2,3\")", pad::ConfigurationNodeGetName},
    {u"pad configuration node $address get child node count", u"Gets the child node count of a configuration node. (Address: \"0,1,2,3\")", pad::ConfigurationNodeGetChildNodeCount},
    {u"pad configuration node $address get value count", u"Gets the value count of a configuration node. (Address: \"0,1,2,3\")", pad::ConfigurationNodeGetValueCount},
    {u"pad configuration value $address get type", u"Gets the type of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)", pad::ConfigurationValueGetType},
    {u"pad configuration value $address get name", u"Gets the name of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)", pad::ConfigurationValueGetName},
    {u"pad configuration value $address get access rights", u"Gets the access rights of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)", pad::ConfigurationValueGetAccessRights},
    {u"pad configuration value $address get value", u"Gets the value of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)", pad::ConfigurationValueGetValue},
    {u"pad configuration value $address set value $value", u"Sets the value of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)", pad::ConfigurationValueSetValue},
    {u"pad configuration print tree", u"Prints the complete configuration.", pad::ConfigurationPrintTree},
    // The signpad component.
    {u"pad signpad $componentId reset", u"Resets the pad.", pad::SignPadReset},
    {u"pad signpad $componentId reset soft $SoftResetStrategy", u"Soft resets the pad.", pad::SignPadResetSoft},
    {u"pad signpad $componentId mode enumerate", u"Enumerates the available modes on the pad.", pad::SignPadModeEnumerate},
    {u"pad signpad $componentId mode current get", u"Gets the current mode of the pad.", pad::SignPadModeCurrentGet},
    {u"pad signpad $componentId mode current set $modeId $paramEnter $paramLeave", u"Sets the current mode of the pad.", pad::SignPadModeCurrentSet},
    {u"pad signpad $componentId mode docSign $modeId buttons refresh", u"Refreshes the buttons.", pad::SignPadModeDocSignButtonsRefresh},
    {u"pad signpad $componentId mode docSign $modeId scroll view size get", u"Returns the scroll view size.", pad::SignPadModeDocSignScrollViewSizeGet},
    {u"pad signpad $componentId mode docSign $modeId button last event get", u"Returns the last button event.", pad::SignPadModeDocSignButtonLastEventGet},
    {u"pad signpad $componentId mode docView $modeId buttons refresh", u"Refreshes the buttons.", pad::SignPadModeDocViewButtonsRefresh},
    {u"pad signpad $componentId mode docView $modeId scroll view size get", u"Returns the scroll view size.", pad::SignPadModeDocViewScrollViewSizeGet},
    {u"pad signpad $componentId mode docView $modeId button last event get", u"Returns the last button event.", pad::SignPadModeDocViewButtonLastEventGet},
    {u"pad signpad $componentId mode signature $modeId buttons refresh", u"Refreshes the buttons.", pad::SignPadModeSignatureButtonsRefresh},
    {u"pad signpad $componentId mode signature $modeId sign info size get", u"Returns the sign info size.", pad::SignPadModeSignatureSignInfoSizeGet},
    {u"pad signpad $componentId mode signature $modeId button last event get", u"Returns the last button event.", pad::SignPadModeSignatureButtonLastEventGet},
    {u"pad signpad $componentId mode signature confirm $modeId button last event get", u"Returns the last button event.", pad::SignPadModeSignatureConfirmButtonLastEventGet},
    {u"pad signpad $componentId mode boot $modeId progress set $progress", u"Sets the progress.", pad::SignPadModeBootProgressSet},
    {u"pad signpad $componentId mode boot $modeId serial set $serial", u"Sets the serial string.", pad::SignPadModeBootSerialSet},
    {u"pad signpad $componentId mode boot $modeId serial reset", u"Resets the serial string.", pad::SignPadModeBootSerialReset},
    {u"pad signpad $componentId mode boot $modeId version set $version", u"Sets the version string.", pad::SignPadModeBootVersionSet},
    {u"pad signpad $componentId mode boot $modeId version reset", u"Resets the version string.", pad::SignPadModeBootVersionReset},
    {u"pad signpad $componentId mode boot $modeId refresh", u"Refreshes the display.", pad::SignPadModeBootRefresh},
    // Tiled graphics, buttons, colours, event cache, display.
    {u"pad tiled gfx element handler $componentId element $elementId status get", u"Gets the status of the tiled gfx element handler.", pad::TiledGfxStatusGet},
    {u"pad tiled gfx element handler $componentId element $elementId initialize $sizeX $sizeY $countX $countY $visibleOffsetX $visibleOffsetY $virtualCountX $virtualCountY", u"Initializes the tiled gfx element.", pad::TiledGfxInitialize},
    {u"pad tiled gfx element handler $componentId element $elementId deinitialize", u"Deinitializes the tiled gfx element.", pad::TiledGfxDeinitialize},
    {u"pad tiled gfx element handler $componentId element $elementId update from buffer $tileIds_topLeftX $tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $address $size", u"Updates the tiled gfx element from the transfer ram.", pad::TiledGfxUpdateFromBuffer},
    {u"pad tiled gfx element handler $componentId element $elementId update from file $tileIds_topLeftX $tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $fileName", u"Updates the tiled gfx element.", pad::TiledGfxUpdateFromFile},
    {u"pad tiled gfx element handler $componentId element $elementId update from color $tileIds_topLeftX $tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $color", u"Updates the tiled gfx element with the $color RGBA888.", pad::TiledGfxUpdateFromColor},
    {u"pad tiled gfx element handler $componentId element $elementId background color set $color", u"Sets the background color of the tiled gfx element to $color RGBA888.", pad::TiledGfxBackgroundColorSet},
    {u"pad button configuration create $visible $enabled $color", u"Creates the button state.", pad::ButtonStateCreate},
    {u"pad button configuration parse $state", u"Parses the button state.", pad::ButtonStateParse},
    {u"pad color create $a $r $g $b", u"Creates the color.", pad::ColorCreate},
    {u"pad color parse $color", u"Parses the color.", pad::ColorParse},
    {u"pad open event cache parse $stream", u"Parses the open event cache.", pad::OpenEventCacheParse},
    {u"pad display $componentId screen $screenId save $fileName", u"Saves a screenshot to $filename.", pad::DisplayScreenSave},
    {u"pad display $componentId screen $screenId save $fileName $posX $posY $width $height", u"Saves a screenshot to $filename.", pad::DisplayScreenSave},
    {u"pad display $componentId screen $screenId dimensions get", u"Returnes the screen dimensions.", pad::DisplayScreenDimensionsGet},
    {u"pad display $componentId power set $isOn", u"Sets the powerer state of the display.", pad::DisplayPowerSet},
    // HID streams and their manager.
    {u"pad hid stream $streamId create $stream", u"Creates a read only hid stream presenting the stream. Returns the streamId.", pad::HidStreamCreate},
    {u"pad hid stream $streamId create $stream $writeable", u"Creates an hid stream presenting the stream. Returns the streamId.", pad::HidStreamCreate},
    {u"pad hid stream $streamId create from file $filename", u"Creates an hid stream presenting the file. Returns the streamId.", pad::HidStreamCreateFromFile},
    {u"pad hid stream $streamId create from file $filename $flags", u"Creates an hid stream presenting the file using the given flags (R, W). Returns the streamId.", pad::HidStreamCreateFromFile},
    {u"pad hid stream $streamId close", u"Closes an hid stream.", pad::HidStreamClose},
    {u"pad hid stream manager start", u"Starts the eventhandling of the HidStreamManager.", pad::HidStreamManagerStart},
    {u"pad hid stream manager stop", u"Stops the eventhandling of the HidStreamManager.", pad::HidStreamManagerStop},
    {u"pad hid stream manager reset", u"Resets the HidStreamManager.", pad::HidStreamManagerReset},
    {u"pad hid stream manager worker intervall set $intervall", u"Sets the worker intervall to $interval ms.", pad::HidStreamManagerWorkerIntervallSet},
    {u"pad hid stream manager worker intervall get", u"Returns the worker intervall.", pad::HidStreamManagerWorkerIntervallGet},
};
// clang-format on

std::mutex g_setGuard;
// The single slot through which the current set's fields are found. It is weak on purpose: the set
// owns the fields through m_fields, and a strong reference here would keep them alive until the
// end of the program. An empty slot means that no set is started. The constructor and the
// destructor write it and Fields() reads it, and each of them has to hold g_setGuard, because a
// weak_ptr object may not be read in one thread while another assigns it.
std::weak_ptr<TPadSetFields> g_setFields;

} // namespace

// Creates the fields first and publishes them second. The allocation runs in the initialiser list,
// before the mutex is taken, so other threads are not held up by it, and if it throws, the slot
// still holds what it held before. There is one slot and not a stack: when set A exists and set B
// is constructed, Fields() hands out B's fields from then on, while A keeps its own through
// m_fields.
TPadCommands::TPadCommands() : m_fields(std::make_shared<TPadSetFields>())
{
    // Keeps a Fields() call in another thread from reading the slot while it is being assigned.
    // Such a call sees either the previous content or the finished new one. The mutex guards the
    // slot alone and gives no protection to the contents of the fields.
    std::lock_guard lock(g_setGuard);
    // Assigning a shared_ptr to a weak_ptr leaves the owner count as it is, so after this line
    // m_fields is still the only owner. This has to stay the last step of the constructor: once
    // the mutex is released, another thread can fetch the fields, so any setup added later belongs
    // before this line.
    g_setFields = m_fields;
}

// Holders of the fields (a data handler on the pad library's thread) keep
// them alive, but a set that is gone hands them out no more.
TPadCommands::~TPadCommands()
{
    // The mutex is held for the body of the destructor only. m_fields is a member and is released
    // after the body, when the guard is already gone, so if this set is the last owner, the fields
    // are destroyed without the mutex held. Keep it that way: std::mutex is not recursive, and
    // cleanup of the fields that came back to Fields() under the lock would block itself.
    std::lock_guard lock(g_setGuard);
    // Empties the slot only if it still points to this set's own fields. If A was followed by B,
    // the slot holds B's fields, the comparison fails when A goes, and B stays reachable. The
    // explicit reset is needed although the pointer is weak: as long as some holder still owns the
    // fields, lock() would go on succeeding after the set is gone. An expired or empty slot yields
    // null, which never equals the fields made by make_shared, so nothing happens then.
    if (g_setFields.lock() == m_fields) g_setFields.reset();
}

// Gives access to the fields of the current set without needing the set itself, since it looks
// only at the global slot. The result is an owner, so a caller that uses the fields over a longer
// time, such as a callback on another thread, should keep the pointer and not just a reference
// taken from it. Getting the pointer does not lock the fields: the mutex is released on return,
// and two callers can work on the same object at the same time. Throws when no set is started.
std::shared_ptr<TPadSetFields> TPadCommands::Fields()
{
    // Held across the lookup so that the destructor cannot empty the slot halfway through it. The
    // guard also releases the mutex when the exception below is thrown, so a failed call does not
    // block the construction of a set later on.
    std::lock_guard lock(g_setGuard);
    // This lock() belongs to the weak_ptr and has nothing to do with the mutex. It tests whether
    // the fields still exist and takes a share in them in one step. Asking expired() first and
    // converting afterwards would leave a gap in which the last owner could let go, because owners
    // drop their pointers without taking g_setGuard.
    std::shared_ptr<TPadSetFields> fields = g_setFields.lock();
    // Reached when no set has been constructed yet, or when the one in the slot has been destroyed
    // and has cleared it. Throwing here means that a caller never receives null and can use the
    // result without a test. Code that may run after the set is gone, for example a late callback,
    // has to be ready for this exception or hold a pointer it fetched earlier.
    if (!fields) throw Exception(u"the pad command set is not started");
    // From here on the caller shares ownership. With one set and one caller the count is 2; if the
    // set is destroyed now, it drops to 1 and the fields live on until the caller lets go. Their
    // destructor then runs on the caller's thread, so it must not depend on the thread that
    // created the set.
    return fields;
}

// Hands out the rows above for building the command tree. Nothing of the object is read, so every
// set gives the same table, and since the rows are constant no lock is needed. Several rows may
// name the same handler with a different number of $ arguments: pad::SayHello stands behind seven
// rows, from none up to $p1 to $p6, and pad::FsFormat behind one row with $timeout and one
// without. Such a handler has to cope with each argument count its rows allow, so look up all of
// its rows before changing how it reads its arguments.
TCommandTable TPadCommands::Table() const
{
    // The array has static storage, so whatever the result refers to stays valid after this set is
    // destroyed. There is no row count and no end marker to maintain: a new row only has to be
    // added to the initialiser. Its place matters, though, because the order is the order of entry
    // into the tree, and the numbers in the group comments count rows. The first group has 19
    // rows, hence "20-24" for the COM ports; one more row in front would make that 21-25. A syntax
    // may also be the beginning of a longer one, as with "pad configuration variable $name get"
    // and "... get string".
    return kPadCommands;
}

// Releases in two stages what earlier commands may have left open: first the signature file, then
// the HID streams of each connected pad. The second stage is best effort, so a pad that fails is
// reported and the next one is still handled. Only the work on a single pad is guarded, however.
// An exception from releasing the signature file, from fetching the manager or from reading the
// pad count leaves this function and reaches the caller. With a null logger the pad failures
// caught here pass without a message.
void LetGoKeptStreams(TLogger* logger)
{
    // Comes before the manager is looked up because it does not depend on one: the early return
    // below must not skip it, or the signature file would stay held whenever there is no pad
    // manager. The logger is passed on as it came in, so it may be null here too.
    pad::LetGoSignatureFile(logger);
    // The pads' stream managers log their failures on the pads' loggers.
    const TPadComManagerPtr pads = TPadComManager::Current();
    // Without a current manager there are no pads to walk, which is a normal state and not an
    // error, so nothing is logged. The manager was fetched once into a local, so the test, the
    // count and each lookup in the loop use the same one, even if another becomes current
    // meanwhile.
    if (!pads) return;
    // The count is read once, before the first round, and the indexes run from 0 to count - 1; a
    // count of 0 skips the loop. Pads can come and go during the walk, so the count is only a
    // snapshot. If it was 3 and the last pad is unplugged after the first round, index 2 is still
    // asked for, and the not-found handler below deals with that. Indexes past the snapshot, such
    // as that of a fourth pad added during the walk, are not visited.
    for (std::int32_t i = 0, count = pads->GetSignPadCount(); i < count; ++i) {
        // The try block sits inside the loop so that one failure costs one pad only: if the second
        // of three pads throws, the third still gets its turn. Around the loop it would end the
        // walk at the first error. The handler for the vanished pad has to stay ahead of the
        // general one, since handlers are tried in order and a handler for a base class placed
        // first would take the exception and log a plain unplug as an error.
        try {
            // Looks the pad up by its position, afresh in every round, and inside the try block
            // because a pad may have disappeared since the count was taken. The result is used
            // without a null test, so the loop relies on a missing pad being reported by
            // ESignPadNotFoundException. The local keeps the pad at hand until the round is over,
            // while its manager is being worked on.
            const TSignPadPtr pad = pads->ReadIndexedSignPad(i);
            // The stream manager is reached through the pad's communication object, so each pad is
            // asked for its own. It is kept in a local so that the test and the call below are
            // sure to use the same pointer, which two separate calls to the getter would not
            // guarantee.
            const THidStreamManagerPtr manager = pad->PadCom()->HidStreamManager();
            // A pad may have no stream manager, in which case it has no streams to release and is
            // passed over silently. Only the streams are released here: this function does not
            // itself call for the manager to be stopped or reset, for which there are separate
            // commands in the table.
            if (manager) manager->ReleaseStreams();
        } catch (const ESignPadNotFoundException&) {
            // Gone meanwhile (an unplug): its streams went with it.
        } catch (const std::exception& e) {
            // Reports only what arrives here as an exception, then the loop goes on with the next
            // pad. what() returns narrow text while the log line is UTF-16, so it has to be
            // converted before the two can be joined. The line does not say which pad failed: two
            // failing pads give two lines that differ at most in the exception text. Anything
            // thrown while building or printing the line is not caught by the handlers of this
            // same try block and would end the walk, so keep this step simple. A null logger is
            // allowed and only drops the message.
            if (logger) logger->PrintLn(u"ERROR: letting go of the HID streams failed: " + Utf8ToUtf16(e.what()));
        }
    }
}

} // namespace kestrun
