// The fixed order of the pad command set: every syntax the set registers, in
// the order it registers them, with its help text (null where the set's help
// is its own choice). The table in PadCommands.cpp holds the rows whose
// handlers are built; they must appear here in this order.

#include "interpreter/CommandTable.h"
#include "pad_commands/PadCommands.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"

#include <memory>
#include <set>
#include <string>

namespace kestrun {
namespace {

struct TOrderRow {
    const char16_t* syntax;
    const char16_t* help;
};

const TOrderRow kPadOrder[] = {
    {u"pad ssp send $componentId $dataStream", u"Sends $data to $componentId."},
    {u"pad ssp receive $timeout", u"Receives a ssp message."},
    {u"pad report output $deviceId $epId send $dataStream", u"Sends an output report to the pad."},
    {u"pad report input $deviceId $epId recv", u"Receives an output report from the pad."},
    {u"pad report feature $deviceId $epId set $dataStream", u"Sets a feature report to the pad."},
    {u"pad report feature $deviceId $epId get", u"Gets a feature report from the pad."},
    {u"pad endpoint count $deviceId get", u"Gets the endpoint count from the pad."},
    {u"pad report feature $deviceId get retry count set $retryCount", u"Sets the retry count."},
    {u"pad report feature $deviceId get retry count get", u"Gets the retry count."},
    {u"pad report feature $deviceId get retry delay set $retryDelay", u"Sets the retry delay."},
    {u"pad report feature $deviceId get retry delay get", u"Gets the retry delay."},
    {u"pad report input $deviceId recv retry count set $retryCount", u"Sets the retry count."},
    {u"pad report input $deviceId recv retry count get", u"Gets the retry count."},
    {u"pad report input $deviceId recv retry delay set $retryDelay", u"Sets the retry delay."},
    {u"pad report input $deviceId recv retry delay get", u"Gets the retry delay."},
    {u"pad get product id $deviceId $epId", u"Gets the product id from the pad."},
    {u"pad get product name $deviceId $epId", u"Gets the product name from the pad."},
    {u"pad get vendor id $deviceId", u"Gets the vendor id from the pad."},
    {u"pad get vendor name $deviceId", u"Gets the vendor name from the pad."},
    {u"pad com $comPortName test performance send $byteCount $chunkSize",
     u"Tests the comport of the pad (eg. \\\\.\\COM29)."},
    {u"pad com $comPortName set mode $mode", u"Sets the mode of the pad."},
    {u"pad com device add $deviceName", u"Adds a com device."},
    {u"pad com $comPortName get state", u"Gets the state of the pad."},
    {u"pad com enumerate", u"Enummerates all com ports."},
    {u"pad ssp get maximum payload length", u"Returnes the maximum payload length of an ssp message."},
    {u"pad get component types", u"Lists the types of all components."},
    {u"pad component container $componentId component types get", u"Returnes the types of all components."},
    {u"pad component container $componentId component $componentId active set $active",
     u"Sets the active state of the component."},
    {u"pad communication $componentId output configuration set $enabled $burstSize $throughPut",
     u"Sets the output configuration."},
    {u"pad communication $componentId output configuration get", u"Gets the output configuration."},
    {u"pad communication $componentId get connection type", u"Reads the current connection type."},
    {u"pad communication $componentId set connection type $type", nullptr},
    {u"pad set data received handler $endPointId $doSet", u"Starts dumping all received data."},
    {u"pad set data receiving enabled $endPointId $enabled", u"Stops dumping all received data."},
    {u"pad set data checking enabled $endPointId $enabled", nullptr},
    {u"pad get data checking stats", nullptr},
    {u"pad data packets get available $endPointId", u"Reads the data packets available."},
    {u"pad data packets flush $endPointId", u"Flushes the data packets."},
    {u"pad set biodata dumper enabled $endPointId $enabled", u"Sets the bio data dumper."},
    {u"pad configuration variable $name get", u"Reads the configuration variable from the pad."},
    {u"pad configuration variable $name get string", u"Reads the string configuration variable from the pad."},
    {u"pad configuration variable $name reset", u"Resets the configuration variable of the pad."},
    {u"pad configuration variable $name set $value", u"Sets the configuration variable of the pad."},
    {u"pad configuration variable $name set string $value", u"Sets the string configuration variable of the pad."},
    {u"pad configuration save $fileName", u"Saves the configuration variables of the pad to $filename."},
    {u"pad configuration read $fileName", u"Reads the configuration variables of the pad from $filename."},
    {u"pad configuration save $fileName $variableName",
     u"Saves the configuration variable named $variableName of the pad to $filename."},
    {u"pad configuration handler $componentId configuration state get", u"Returns the configuration sate."},
    {u"pad configuration handler $componentId configuration save $fileName", u"Saves the configuration."},
    {u"pad configuration handler $componentId configuration save $fileName $timeout", u"Saves the configuration."},
    {u"pad configuration handler $componentId configuration load $fileName", u"Loads the configuration."},
    {u"pad configuration handler $componentId configuration load from transfer ram $timeout",
     u"Loads the configuration."},
    {u"pad configuration handler $componentId configuration variable $variableName get",
     u"Gets the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName get string",
     u"Gets the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName set $numericValue",
     u"Sets the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName set bytes $stream",
     u"Sets the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName save $fileName",
     u"Saves the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName reset",
     u"Resets the configuration variable to its persistant state."},
    {u"pad configuration handler $componentId configuration variable $variableName persist",
     u"Persists the configuration variable."},
    {u"pad configuration handler $componentId configuration variable $variableName invalidate",
     u"Invalidates the configuration variable, will set to firmware default."},
    {u"pad touch performance monitor start", u"Starts the touch prformance monitor."},
    {u"pad touch performance monitor stop", u"Stops the touch prformance monitor."},
    {u"pad touch configuration get $streamId", u"Reads the touch configuration."},
    {u"pad touch configuration set $streamId $configuration", u"Writes the touch configuration."},
    {u"pad touch configuration $stream parse", u"Creates a touch configuration struct."},
    {u"pad touch configuration $configStruct generate", u"Generates a stream from a touch configuration struct."},
    {u"pad touch configuration2 $stream parse", u"Creates a touch configuration version 2 struct."},
    {u"pad touch configuration2 $configStruct generate",
     u"Generates a stream from a touch configuration version 2 struct."},
    {u"pad touch $componentId driver count get", u"Gets the driver count."},
    {u"pad touch $componentId driver $driverId select", u"Selects a driver."},
    {u"pad touch $componentId driver available count get", u"Gets the amount of available drivers."},
    {u"pad touch $componentId driver available $availableId identifier get",
     u"Gets the identifier of an available driver."},
    {u"pad touch $componentId driver $driverId identifier get", u"Gets the identifier of a driver."},
    {u"pad touch $componentId driver $driverId filter count get", u"Gets the amount of filters of a driver."},
    {u"pad touch $componentId driver $driverId filter $filterId type get", u"Gets the type of a filter of a driver."},
    {u"pad touch $componentId driver $driverId filter $filterId simulator command send $duration $type $posX $posY "
     u"$posZ",
     u"Sends a command to the simulator."},
    {u"pad touch $componentId enabled set $isEnabled", u"Sets the touch component enabled state."},
    {u"pad ram get free space", u"Returns the free RAM space of the pad."},
    {u"pad ram $componentId current free space get", u"Returns the currently free RAM space of the pad."},
    {u"pad ram $componentId current free space get $granularity", u"Returns the currently free RAM space of the pad."},
    {u"pad ram $componentId read $address $length", u"Returns a stream of data read."},
    {u"pad ram $componentId write $address $data", u"Writes some data."},
    {u"pad cpu $componentId current ticks per second get", u"Returnes the current ticks per second."},
    {u"pad cpu $componentId current ticks per second set $ticksPerSecond", u"Sets the current ticks per second."},
    {u"pad frame buffer write $flags $byteAddress $1bppDataStream",
     u"Writes the $1bppDataStream to the byte address of frame buffer. $flags = [0: Overwrite, 1: Add]"},
    {u"pad gui $componentId dialog $type $name id get", u"Gets the dialog id of the given dialog $type and $name."},
    {u"pad transfer ram write $address $stream", u"Writes the $stream to $address of the Transfer Ram."},
    {u"pad transfer ram size set $size", u"Sets the valid data size of the Transfer Ram."},
    {u"pad copy data to transfer ram $dataId", u"Copies the $dataId data to the Transfer Ram."},
    {u"pad copy flash to transfer ram $sectorId $startAddress $dataLength",
     u"Copies the flash sector to the Transfer Ram."},
    {u"pad read transfer ram $startPosition", u"Returnes a stream of transfer ram data beginning at $startPosition."},
    {u"pad write transfer ram to file $filename", u"Copies the transfer ram to $fileName."},
    {u"pad clear transfer ram", u"Clears the transfer ram."},
    {u"pad signature taking start $filename", u"Writes the biodata to $fileName."},
    {u"pad signature taking stop", u"Stops biodata writing."},
    {u"pad set time $date $time $AdminKey", u"Sets the time of the pad (YYYY.MM.DD hh:mm:ss)."},
    {u"pad set time $date $time", u"Sets the time of the pad (YYYY.MM.DD hh:mm:ss)."},
    {u"pad set brightness $brightness", u"Sets the brightness in percent of the pad."},
    {u"pad set rotate $", u"Sets the rotation state of the pad."},
    {u"pad set rotation button visible $", u"Sets the rotation button state of the pad."},
    {u"pad set battery state $", u"Sets the battery state of the pad."},
    {u"pad set button enabled state $buttonId $enabled", u"Sets the button with $buttonID to the $enabled state."},
    {u"pad set admin key $Adminkey", u"Sets the admin key of the pad."},
    {u"pad set page text $text", u"Sets the current page text (eg. \"1 / 12\") of the pad."},
    {u"pad set final doc hash $hash", u"Sets the final doc hash of the pad."},
    {u"pad set preliminary doc hash $hash", u"Sets the preliminary doc hash of the pad."},
    {u"pad set mode $mode", u"Sets the mode of the pad. (Call pad set mode $help for a list of modes)"},
    {u"pad set mode $mode $param", u"Sets the mode of the pad with a parameter."},
    {u"pad set used transport protocol $TransportProtocol", u"Sets the used transport protocol 0 = old | 1 = UHT."},
    {u"pad persist brightness", u"Persists the brightness of the pad."},
    {u"pad persist, rotation, state", u"Persists the rotation state on Pads with no Clock."},
    {u"pad reset brightness", u"Resets the brightness of the pad to the default value."},
    {u"pad reset", nullptr},
    {u"pad get user input", u"Returns the user input."},
    {u"pad get bitmap param", u"Displays width and height of the sign bitmap of the pad."},
    {u"pad get version", u"Displays the current varsion of the pad."},
    {u"pad get state", u"Displays the current state of the pad."},
    {u"pad get serial", u"Gets the serial number of the pad."},
    {u"pad get vid", u"Gets the vendor id of the pad."},
    {u"pad get pid", u"Gets the product id of the pad."},
    {u"pad get time", u"Gets the current time of the pad."},
    {u"pad get date", u"Gets the current date of the pad."},
    {u"pad get in report", u"Displays an in report."},
    {u"pad get memory hash $address $size", u"Returnes the hash of a sha256 memory region."},
    {u"pad get brightness minimum", nullptr},
    {u"pad get used transport protocol", u"Gets the used transport protocol 0 = old | 1 = UHT."},
    {u"pad touch pressure resolution set $resolution $adminkey",
     u"Sets the touch pressure resolution to 1=256 2=512 3=1024 Bit."},
    {u"pad touch pressure resolution get", u"Gets the current pressure resolution of the Pad 1=256 2=512 3=1024 Bit."},
    {u"pad touch calibration data get", u"Gets the current calibration data."},
    {u"pad touch calibration data set $left $top $right $bottom", u"Sets the current calibration data."},
    {u"pad memory clear", u"Clears the memory."},
    {u"pad create sign rect $posX $posY $width $height", u"Creates the sign rect of the Pad."},
    {u"pad ram free", u"Frees allocated data from the pad ram."},
    {u"pad transfer file to ram $stream", u"Transfers file $fileName to the ram of the pad."},
    {u"pad transfer file to ram $stream $hidCount",
     u"Transfers file $fileName to the ram of the pad using $hidCount hid endpoints."},
    {u"pad transfer file to ram using transfer ram $stream", u"Transfers file $fileName to the ram of the pad."},
    {u"pad transfer file to ram using transfer ram $stream $hidCount",
     u"Transfers file $fileName to the ram of the pad, using $hidCount hid endpoints."},
    {u"pad buffer create $sizeBytes", u"Creates a buffer on the pad."},
    {u"pad buffer write $address $stream", u"Writes data to the buffer."},
    {u"pad load bitmap from ram $bmpName, $offset $size", u"Loads bitmap $bmpName from ram at $offset with $size."},
    {u"pad enable drawing $enabled", u"Enables or disables singature capturing."},
    {u"pad invalidate", u"Invalidates the Firmware of the pad."},
    {u"pad unlock $AdminKey", u"Unlocks the pad."},
    {u"pad calibrate", u"Calibrates the pad."},
    {u"pad quarn update customer logo $bitmap", u"Flashes the bitmap as new customer logo (only quarn)"},
    {u"pad flash bitmap ressource $Adminkey, $fileName", u"Flashes the bitmaps in the file."},
    {u"pad flash clear sector $sectorId", u"Clears the specified sectorId."},
    {u"pad flash clear sector $SectorId $AdminKey", nullptr},
    {u"pad flash bitmaps $Adminkey $bitmaps",
     u"Flashes the bitmaps \"n1, n2, n3\" to the pad. Use only whith tarvo, melin and quarn. The order is Important!"},
    {u"pad say hello", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1 $p2", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1 $p2 $p3", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1 $p2 $p3 $p4", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1 $p2 $p3 $p4 $p5", u"Sends the Hello command to the pad."},
    {u"pad say hello $p1 $p2 $p3 $p4 $p5 $p6", u"Sends the Hello command to the pad."},
    {u"pad fs get free space", u"Displays the free file system space of the pad."},
    {u"pad fs read all $dst $adminKey", u"Reads all files from the file system of the pad."},
    {u"pad fs read all $dst $adminKey $pattern", u"Reads all files from the file system of the pad."},
    {u"pad fs read file $src", u"Reads a file from the file system of the pad."},
    {u"pad fs write file $src $dst $adminKey", u"Writes a file to the file system of the pad."},
    {u"pad fs write file using set feature $src $dst $adminKey", u"Writes a file to the file system of the pad."},
    {u"pad fs write file $src $dst $adminKey hidCount $hidCount",
     u"Writes a file to the file system of the pad and uses only hidCount Threads."},
    {u"pad fs write file $src $dst", u"Writes a file to the file system of the pad."},
    {u"pad fs write file $src $dst hidCount $hidCount",
     u"Writes a file to the file system of the pad and uses only hidCount Threads."},
    {u"pad fs delete file $dst", u"Deletes a file from the file system of the pad."},
    {u"pad fs delete file $dst $Adminkey", u"Deletes a secured file from the file system of the pad."},
    {u"pad fs format $adminKey", u"Formats the file system of the pad."},
    {u"pad fs format $adminKey $timeout", u"Formats the file system of the pad with a timeout of $timeout Seconds."},
    {u"pad fs transmit folder $folderName $adminKey",
     u"Transmitts all files of the given folder to the file system of the pad."},
    {u"pad fs transmit folder using set feature $folderName $adminKey",
     u"Transmitts all files of the given folder to the file system of the pad and uses set feature."},
    {u"pad fs dir", u"Lists the content of the file system of the pad."},
    {u"pad fs file info $fileName", u"Gets infos about the file name."},
    {u"pad cc create test hid stream $fileName", u"Tests the command container."},
    {u"pad cc $componentId process command container $fileName $flags", u"Starts processing the command container."},
    {u"pad cc $componentId get state", u"Gets the current state of the command container."},
    {u"pad cc $componentId get error text", u"Gets the current error text of the command container."},
    {u"pad zaltrom $FileName write $Adminkey", u"Writes the Zaltrom from the file to the pad."},
    {u"pad zaltrom $FileName check", u"Checks the Zaltrom from the file against the data from the pad."},
    {u"pad replace serial $Serial $AdminKey", u"Replaces the serial in the Firmware."},
    {u"pad bl get version", u"Displays the current varsion of the pad bootloader."},
    {u"pad set serial and keys $aesKey $GroupKey $Serial $AdminKey", u"Sets the serial and keys to the Firmware."},
    {u"pad bl set serial and keys $aesKey $GroupKey $Serial", u"Sets the serial and keys to the Bootloader."},
    {u"pad bl clear flash $fromSector $toSector $aesKey", nullptr},
    {u"pad bl flash $FileName", u"Writes the FirmWare the pad. Returnes: fwUlOk | fwUlSecNumError | fwUlFwAlreadyValid "
                                u"| fwUlValidateFailed | fwUlFailed"},
    {u"pad bl reset", u"Resets the bootloader."},
    {u"pad bl start firmware", u"Starts the firmware."},
    {u"pad bl validate firmware", nullptr},
    {u"pad p140 get touch values", u"Prints the touch values read from the pad."},
    {u"pad get touch values", u"Prints the touch values read from the pad."},
    {u"pad special force mode $mode",
     u"Forces the mode of the pad to the given value (will not notify the main process)."},
    {u"pad special set debug $active", u"Enables or disables the debug output of the pad."},
    {u"pad special set display frequency $frequency",
     u"Sets the frequency of the backlight PWM of the Display of the Pad."},
    {u"pad special set display pixel clock divider $divider",
     u"Sets the pixel clock divider of the Display of the Pad."},
    {u"pad special ram $address read $length", u"Reads the data from the pad. $length = Max 50B"},
    {u"pad special ram $address write $stream", u"Writes the data to the pad."},
    {u"pad update preparer convert fw1.x to fw3.11", u"Converts the 1.x rtc_nvmem values to 3.11 compatible ones."},
    {u"pad update preparer compatibility value set $val", u"Sets the compatibility value."},
    {u"pad update preparer serial check", u"Checks the serial value of 1.4 and syncs with Bootloader."},
    {u"pad uht test reinit", u"Reinitializes the uht test."},
    {u"pad uht test print stats", u"Prints the general stats of the uht test."},
    {u"pad uht test message count send messages $startIndex $messageCount",
     u"Sends $messageCount messages to the pad."},
    {u"pad uht test message count print stats $index",
     u"Prints the stats of the test (the $index should be the last index from the send command + 1)."},
    {u"pad get current bio data", u"Reads the current bio data from the pad."},
    {u"pad dialog execute script $fileName $baseMetaId",
     u"Executes the script from $filename from the pads flash memory."},
    {u"pad dialog execute script $fileName", u"Executes the script from $filename from the pads flash memory."},
    {u"pad dialog execute script from memory $size", u"Executes the script from the pads buffer."},
    {u"pad dialog execute script from memory $size $offset", u"Executes the script from the pads buffer."},
    {u"pad dialog execute script from memory $size $offset $baseMetaId", u"Executes the script from the pads buffer."},
    {u"pad dialog get last script result", u"Gets the last script result from the pad."},
    {u"pad dialog get last event", u"Gets the last event from the Pad (-1 is no event)."},
    {u"pad dialog data read $metaId $variableId", u"Reads the $variableId from the $metaId."},
    {u"pad dialog data write $metaId $variableId $data",
     u"Writes the $data number to the $variableId from the $metaId."},
    {u"pad dialog set bitmap $metaId $variableId $sourceOffset $sourceSize",
     u"Reads the bitmap from the buffer and set it to the $variableId of the $metaId."},
    {u"pad dialog set font bitmap font $metaId $variableId $sourceOffset $sourceSize",
     u"Reads the font from the buffer and set it to the font bitmap in $variableId of the $metaId."},
    {u"pad dialog set font bitmap font $metaId $variableId $streamId",
     u"Reads the font from the stream and set it to the font bitmap in $variableId of the $metaId."},
    {u"pad dialog set root element $metaId", u"Sets the root element id to $metaId."},
    {u"pad dialog set button grayed $metaId", u"Sets the the button with $metaId to the grayed state."},
    {u"pad dialog set button ungrayed $metaId", u"Sets the the button with $metaId to the not grayed state."},
    {u"pad dialog clear", u"Clears the dialog."},
    {u"pad configuration node $address get name", u"Gets the Name of a configuration node. (Address: \"0,1,2,3\")"},
    {u"pad configuration node $address get child node count",
     u"Gets the child node count of a configuration node. (Address: \"0,1,2,3\")"},
    {u"pad configuration node $address get value count",
     u"Gets the value count of a configuration node. (Address: \"0,1,2,3\")"},
    {u"pad configuration value $address get type",
     u"Gets the type of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)"},
    {u"pad configuration value $address get name",
     u"Gets the name of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)"},
    {u"pad configuration value $address get access rights",
     u"Gets the access rights of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)"},
    {u"pad configuration value $address get value",
     u"Gets the value of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)"},
    {u"pad configuration value $address set value $value",
     u"Sets the value of a configuration value. (Address: \"0,1,2,(3)\" the last number is the value id)"},
    {u"pad configuration print tree", u"Prints the complete configuration."},
    {u"pad signpad $componentId reset", u"Resets the pad."},
    {u"pad signpad $componentId reset soft $SoftResetStrategy", u"Soft resets the pad."},
    {u"pad signpad $componentId mode enumerate", u"Enumerates the available modes on the pad."},
    {u"pad signpad $componentId mode current get", u"Gets the current mode of the pad."},
    {u"pad signpad $componentId mode current set $modeId $paramEnter $paramLeave",
     u"Sets the current mode of the pad."},
    {u"pad signpad $componentId mode docSign $modeId buttons refresh", u"Refreshes the buttons."},
    {u"pad signpad $componentId mode docSign $modeId scroll view size get", u"Returns the scroll view size."},
    {u"pad signpad $componentId mode docSign $modeId button last event get", u"Returns the last button event."},
    {u"pad signpad $componentId mode docView $modeId buttons refresh", u"Refreshes the buttons."},
    {u"pad signpad $componentId mode docView $modeId scroll view size get", u"Returns the scroll view size."},
    {u"pad signpad $componentId mode docView $modeId button last event get", u"Returns the last button event."},
    {u"pad signpad $componentId mode signature $modeId buttons refresh", u"Refreshes the buttons."},
    {u"pad signpad $componentId mode signature $modeId sign info size get", u"Returns the sign info size."},
    {u"pad signpad $componentId mode signature $modeId button last event get", u"Returns the last button event."},
    {u"pad signpad $componentId mode signature confirm $modeId button last event get",
     u"Returns the last button event."},
    {u"pad signpad $componentId mode boot $modeId progress set $progress", u"Sets the progress."},
    {u"pad signpad $componentId mode boot $modeId serial set $serial", u"Sets the serial string."},
    {u"pad signpad $componentId mode boot $modeId serial reset", u"Resets the serial string."},
    {u"pad signpad $componentId mode boot $modeId version set $version", u"Sets the version string."},
    {u"pad signpad $componentId mode boot $modeId version reset", u"Resets the version string."},
    {u"pad signpad $componentId mode boot $modeId refresh", u"Refreshes the display."},
    {u"pad tiled gfx element handler $componentId element $elementId status get",
     u"Gets the status of the tiled gfx element handler."},
    {u"pad tiled gfx element handler $componentId element $elementId initialize $sizeX $sizeY $countX $countY "
     u"$visibleOffsetX $visibleOffsetY $virtualCountX $virtualCountY",
     u"Initializes the tiled gfx element."},
    {u"pad tiled gfx element handler $componentId element $elementId deinitialize",
     u"Deinitializes the tiled gfx element."},
    {u"pad tiled gfx element handler $componentId element $elementId update from buffer $tileIds_topLeftX "
     u"$tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $address $size",
     u"Updates the tiled gfx element from the transfer ram."},
    {u"pad tiled gfx element handler $componentId element $elementId update from file $tileIds_topLeftX "
     u"$tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $fileName",
     u"Updates the tiled gfx element."},
    {u"pad tiled gfx element handler $componentId element $elementId update from color $tileIds_topLeftX "
     u"$tileIds_topLeftY $tileIds_sizeX  $tileIds_sizeY $color",
     u"Updates the tiled gfx element with the $color RGBA888."},
    {u"pad tiled gfx element handler $componentId element $elementId background color set $color",
     u"Sets the background color of the tiled gfx element to $color RGBA888."},
    {u"pad button configuration create $visible $enabled $color", u"Creates the button state."},
    {u"pad button configuration parse $state", u"Parses the button state."},
    {u"pad color create $a $r $g $b", u"Creates the color."},
    {u"pad color parse $color", u"Parses the color."},
    {u"pad open event cache parse $stream", u"Parses the open event cache."},
    {u"pad display $componentId screen $screenId save $fileName", u"Saves a screenshot to $filename."},
    {u"pad display $componentId screen $screenId save $fileName $posX $posY $width $height",
     u"Saves a screenshot to $filename."},
    {u"pad display $componentId screen $screenId dimensions get", u"Returnes the screen dimensions."},
    {u"pad display $componentId power set $isOn", u"Sets the powerer state of the display."},
    {u"pad hid stream $streamId create $stream",
     u"Creates a read only hid stream presenting the stream. Returns the streamId."},
    {u"pad hid stream $streamId create $stream $writeable",
     u"Creates an hid stream presenting the stream. Returns the streamId."},
    {u"pad hid stream $streamId create from file $filename",
     u"Creates an hid stream presenting the file. Returns the streamId."},
    {u"pad hid stream $streamId create from file $filename $flags",
     u"Creates an hid stream presenting the file using the given flags (R, W). Returns the streamId."},
    {u"pad hid stream $streamId close", u"Closes an hid stream."},
    {u"pad hid stream manager start", u"Starts the eventhandling of the HidStreamManager."},
    {u"pad hid stream manager stop", u"Stops the eventhandling of the HidStreamManager."},
    {u"pad hid stream manager reset", u"Resets the HidStreamManager."},
    {u"pad hid stream manager worker intervall set $intervall", u"Sets the worker intervall to $interval ms."},
    {u"pad hid stream manager worker intervall get", u"Returns the worker intervall."},
};

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

TEST(PadCommands, TheOrderHoldsEverySyntaxOnce)
{
    std::set<std::u16string> seen;
    for (const TOrderRow& row : kPadOrder)
        EXPECT_TRUE(seen.insert(row.syntax).second) << Narrow(row.syntax);
}

TEST(PadCommands, TheTableFollowsTheOrder)
{
    TPadCommands set;
    std::size_t next = 0; // the first position of the order not yet passed
    std::set<std::u16string> registered;
    std::size_t withHandler = 0;
    for (const TCommandRow& row : set.Table()) {
        ASSERT_NE(row.syntax, nullptr);
        EXPECT_TRUE(registered.insert(row.syntax).second) << "twice: " << Narrow(row.syntax);
        std::size_t at = next;
        while (at < std::size(kPadOrder) && std::u16string(kPadOrder[at].syntax) != row.syntax)
            ++at;
        ASSERT_LT(at, std::size(kPadOrder))
            << "\"" << Narrow(row.syntax) << "\" is not a pad syntax, or stands before \""
            << (next > 0 ? Narrow(kPadOrder[next - 1].syntax) : std::string()) << "\" (position " << next << ")";
        ASSERT_NE(row.help, nullptr) << Narrow(row.syntax);
        if (kPadOrder[at].help)
            EXPECT_EQ(std::u16string(row.help), kPadOrder[at].help) << "help of " << Narrow(row.syntax);
        else EXPECT_NE(std::u16string(row.help), u"") << "help of " << Narrow(row.syntax);
        if (row.handler) ++withHandler;
        next = at + 1;
    }
    EXPECT_EQ(registered.size(), std::size(kPadOrder)) << "every pad syntax is registered";
    EXPECT_EQ(withHandler, std::size(kPadOrder)) << "every pad syntax has a handler";
}

// The set's fields are reached while the set exists and are shared by all
// who ask; once it is gone, asking raises instead of reaching freed fields.
TEST(PadCommands, FieldsBelongToTheLivingSet)
{
    std::shared_ptr<TPadSetFields> fields;
    {
        TPadCommands set;
        fields = TPadCommands::Fields();
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(TPadCommands::Fields(), fields);
        EXPECT_TRUE(fields->DataChecker().IsNull());
        fields->SetDumpLogger(TLoggerPtr());
        EXPECT_EQ(fields->SspBuilder(), nullptr);
    }
    EXPECT_THROW(TPadCommands::Fields(), Exception);
}

} // namespace
} // namespace kestrun
