#pragma once
// TPadCom: the command object of one connected pad. Everything the library
// says to a pad outside the serial link goes through it and the pad's
// AHidDevice: feature-report commands (a 65-byte report carrying a command
// byte, answered by a report that echoes it with a result byte and data),
// protocol messages to and from the pad's components, and plain output and
// input reports.
//
// Threads: m_rwLockSetFeature is held exclusively around every feature-report
// transaction (write and echo poll as one unit), every raw send and the
// locked message operations, so one thread's poll never takes another's
// echo. m_rwLock is taken shared by input-report reads. Device failures that
// the device raises pass through; the locks are released on every path.

#include "PadProtocol.h"
#include "base/Logger.h"
#include "base/MyThread.h"
#include "base/RWLock.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "padcom/BufferWriter.h"
#include "padcom/HidDevice.h"
#include "padcom/HidStreamManager.h"
#include "padcom/QelPadComTypes.h"
#include "padcom/TouchPerformanceMonitor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

inline constexpr std::size_t kFeatureReportSize = pad_protocol::kFeatureReportSize;
using TFeatureReport = std::array<std::uint8_t, kFeatureReportSize>;

// Result bytes that a command method sets itself.
inline constexpr std::uint8_t kPadResultNoExchange = 255;
inline constexpr std::uint8_t kPadResultInvalidValue = 41;   // refused before sending
inline constexpr std::uint8_t kPadResultGeneralFailure = 43; // detected by the method

// One entry of the pad's file system.
struct TFileDescription {
    TFileDescription(std::int32_t p_ID, std::u16string p_Name, std::int32_t p_Size)
        : Name(std::move(p_Name)), ID(p_ID), Size(p_Size)
    {
    }
    std::u16string Name;
    std::int32_t ID = 0;
    std::int32_t Size = 0;
};
using TFileDescriptionArray = std::vector<TFileDescription>;

// The 62-byte record of a touch-value input report (report bytes 1 to 62).
using TTouchValues = std::array<std::uint8_t, 62>;

class TPadCom : public THidStreamPadCom {
public:
    TPadCom(AHidDevicePtr device, TLoggerPtr logger);
    // Stops the workers first (StopWorkers).
    virtual ~TPadCom();
    TPadCom(const TPadCom&) = delete;
    TPadCom& operator=(const TPadCom&) = delete;

    // Ends the HID stream worker and the touch monitor and waits for them;
    // the stream cannot be started again afterwards. Both call virtual
    // methods of this object, so a subclass that overrides one calls this in
    // its own destructor: by the time ~TPadCom runs, the subclass's part is
    // gone.
    void StopWorkers() noexcept;

    TLoggerPtr Logger() const;
    void SetLogger(TLoggerPtr logger);
    AHidDevicePtr Device() const;
    void SetDevice(AHidDevicePtr device);

    // Device identity, read once and cached; 0 or an empty text counts as
    // not read yet. ProductId and ProductName ask sub-device 0.
    std::u16string VendorName();
    std::u16string ProductName();
    std::uint32_t VendorId();
    std::uint32_t ProductId();
    std::u16string Seral();

    // Sends the report (command byte already at byte 1) and polls for the
    // echo of `command`: at most 3 reads, 100 ms apart. Returns the answer's
    // result byte, or 255 when the write failed or no echo came. The report
    // then holds the last answer read (the unchanged request when the write
    // failed).
    std::uint8_t SetFeature(std::uint8_t command, TFeatureReport& report);
    // Sends the report once, without waiting for an echo, under the
    // transaction lock. True when the device took it.
    bool SendRawFeature(TFeatureReport& report);
    // Sends the report as a 65-byte output report without a lock; fewer bytes
    // written logs the failure and gives 255, else 0.
    std::uint8_t SendOutputReport(TFeatureReport& report);

    // A message to the pad's default sub-device and the next message back, as
    // one exchange under the transaction lock. A message whose header is not
    // valid means no answer within `ATimeout` ms.
    TSspMessage SendAndReceiveSspMessage(TSspMessage& AMessage, std::uint32_t ATimeout);
    void SendSspMessage(TSspMessage& AMessage);
    TSspMessage ReceiveSspMessage(std::uint32_t ATimeout);
    // Makes `message` a one-byte SSP request to the component; the caller
    // sets the returned payload byte 0 to the message id.
    static std::uint8_t* NewSspRequest(TSspMessage& message, std::int32_t componentId);

    // Component requests of the pad object. They answer 0, or 255 with
    // "receive failed!" when the pad did not answer; a component error or an
    // answer too short for what it must hold raises Exception.
    std::uint8_t SspGetMaximumPayloadLength(std::uint16_t& length);
    std::uint8_t GetComponentTypes(std::vector<std::int32_t>& types);
    std::uint8_t CommunicationGetCurrentConnectionType(std::int32_t componentId, std::uint8_t& connectionType);
    std::uint8_t CommunicationSetCurrentConnectionType(std::int32_t componentId, std::uint8_t connectionType);
    std::uint8_t SetOutputControlConfiguration(std::int32_t componentId, bool enabled, std::uint32_t value1,
                                               std::uint32_t value2);
    std::uint8_t GetOutputControlConfiguration(std::int32_t componentId, bool& enabled, std::uint32_t& value1,
                                               std::uint32_t& value2);

    // Data reception, forwarded to the device.
    void SetOnDataReceivedHandler(std::uint32_t p_endPointId, THidDataEvent p_onDataReceivedHandler);
    void SetDataReceivingEnabled(std::uint32_t p_endPointId, bool p_enabled);
    std::uint32_t GetDataPacketsAvailable(std::uint32_t p_endPointId);
    void FlushDataPackets(std::uint32_t p_endPointId);

    // One input report of at most min(input report size, 101) bytes, copied
    // to the start of buffer (clipped); true when bytes came.
    bool GetInReport(TByteSpan buffer, std::uint32_t& count);

    // ----------------------------------------------------------------------
    // Command methods. Each sends one feature-report command (byte 1 the
    // command, parameters after it, every other byte 0) and answers the pad's
    // result byte: 0 success; 255 when the exchange failed; 41 for an
    // argument refused before sending. A result other than 0 is logged with
    // the method's failure text and the result's text. Out values are set
    // only on success unless a comment says "always".

    // Identity, version and state (PadComDevice.cpp).
    // Numbers at 5, 9, 13, 17, a 4-character text at 21. When number1 is
    // below 1 the product id decides: 0x2000 1.40.1.1 "E", 0x2001 3.11.1.1
    // "E", 0x2002 3.12.1.1 "E", 0xFE12 and 1 0.0.0.0 "?".
    std::uint8_t GetVersion(std::uint32_t& number1, std::uint32_t& number2, std::uint32_t& number3,
                            std::uint32_t& number4, std::u16string& text);
    // At most 9 characters; an empty serial is asked for once more.
    std::uint8_t GetSerialNumber(std::u16string& serial);
    std::uint8_t GetBitmapParam(std::uint16_t& width, std::uint16_t& height);
    std::uint8_t GetFreeRamSpace(std::uint32_t& bytes);
    std::uint8_t GetUserInput(std::uint8_t& value);
    // At most count bytes of data (clipped to the data and the report).
    std::uint8_t SayHello(TByteView data, std::int32_t count);
    // The device's vendor id, and product id of sub-device 0; always 0.
    std::uint8_t GetVID(std::uint32_t& vid);
    std::uint8_t GetPID(std::uint32_t& pid);
    // The 62-byte state block into block from index 0 (clipped).
    std::uint8_t GetState(TByteSpan block);
    std::uint8_t GetState(TPadState& state);
    // Sends the mode, then polls the state block (byte 9) up to count times,
    // 100 ms apart: 0 when the pad shows the mode, 255 when it never did
    // ("[SetMode] timeout = 0"), or the failing state read's result.
    std::uint8_t SetMode(std::uint8_t mode, std::uint8_t option = 0, std::int32_t count = 20);
    // The same for the rotation (state byte 10), 200 ms apart.
    std::uint8_t SetRotated(std::uint8_t value, std::int32_t count = 10);
    std::uint8_t PersistRotationState();
    std::uint8_t EnableDrawing(std::uint8_t enabled);
    std::uint8_t Calibrate();
    std::uint8_t SetBatteryState(std::uint8_t state);
    std::uint8_t SetRotationButtonEnabled(std::uint8_t value);
    std::uint8_t SetButtonEnabledState(std::uint8_t buttonId, std::uint8_t enabled);
    std::uint8_t CreateSignatureRect(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                                     std::uint32_t value);
    std::uint8_t SetPageNumStr(std::u16string_view text);
    // Nothing is sent; they log and answer 0.
    std::uint8_t StartSignatureTaking(std::int32_t x, std::int32_t y, const TSmartPointer<TStream>& stream);
    std::uint8_t StopSignatureTaking();

    // Clock (BCD on the wire) and brightness.
    std::uint8_t ReadRtc(std::uint32_t& year, std::uint8_t& month, std::uint8_t& day, std::uint8_t& dayOfWeek,
                         std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second);
    // Years outside 2000 to 2099 are refused with 255 and a log line; the
    // pad checks the other fields.
    std::uint8_t WriteRtc(std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint8_t dayOfWeek,
                          std::uint8_t hour, std::uint8_t minute, std::uint8_t second);
    std::uint8_t SetBrightness(std::uint32_t value);
    std::uint8_t PersistBrighness();
    std::uint8_t ResetBrightness();
    std::uint8_t GetMinimalBrightness(std::uint8_t& value); // always

    // Keys and document hashes. Key texts go one byte per character from
    // byte 7; hashes at most 32 bytes from byte 7.
    std::uint8_t SetAdminKey(std::u16string_view key);
    std::uint8_t Unlock(std::u16string_view adminKey);
    std::uint8_t SetFinalDocHash(TByteView hash);
    std::uint8_t SetPreliminaryDocHash(TByteView hash);
    // Writes the key block (AES key 32, serial 10, group key 20 bytes) into
    // flash sector 0: ClearTr, WriteToTr of 62 bytes, Unlock, CopyRamToFlash;
    // stops at the first failing step with its result.
    std::uint8_t SetAesKey(TByteView aesKey, TByteView serial, TByteView groupKey, std::u16string_view adminKey);

    // Touch and transport.
    std::uint8_t TouchResolutionSet(std::uint32_t value);
    std::uint8_t TouchResolutionGet(std::uint8_t& value); // always
    std::uint8_t TouchCalibrationDataGet(std::uint32_t& left, std::uint32_t& top, std::uint32_t& right,
                                         std::uint32_t& bottom); // always
    std::uint8_t TouchCalibrationDataSet(std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                         std::uint32_t bottom);
    // One 21-byte input report with two pen samples. A "no data" report
    // (byte 1 = 255) answers 0 and leaves the outs.
    std::uint8_t Get140TouchValues(std::uint8_t& counter, std::uint16_t& line1, std::uint16_t& x1, std::uint16_t& y1,
                                   std::uint16_t& z1, std::uint16_t& line2, std::uint16_t& x2, std::uint16_t& y2,
                                   std::uint16_t& z2);
    // One input report; its bytes 1 to 62 when it carries touch values.
    std::uint8_t GetTouchValues(TTouchValues& record);
    std::uint8_t GetUsedTransportProtocol(std::uint8_t& protocol); // always
    // As an output report: 0 when 65 bytes were written, else 255.
    std::uint8_t SetUsedTransportProtocol(std::uint8_t protocol);

    // Transfer RAM and buffers (PadComTransferRam.cpp). Every caller passes
    // address 0; a nonzero address is added to each chunk's offset, and a
    // range past the 16-bit offsets is refused with 41. count is the number
    // of bytes to write (clipped to the data).
    std::uint8_t WriteToTr(std::int32_t address, TByteView data, std::int32_t& count);
    // One writer thread per sub-device, hidCount of them (0, negative or
    // above the device count: all). 0 when every chunk went out, else 255.
    std::uint8_t WriteToTr(std::int32_t address, TByteView data, std::int32_t& count, std::int32_t hidCount);
    // The same chunks as feature reports, on the calling thread.
    std::uint8_t WriteToTrWithSetFeature(std::int32_t address, TByteView data, std::int32_t& count);
    // Into the pad's RAM buffer at a 24-bit address with one buffered write
    // over deviceCount sub-devices: 0, or 255 when the device took fewer
    // bytes.
    std::uint8_t WriteToBuffer(std::int32_t address, TByteView data, std::int32_t& count);
    std::uint8_t WriteToBuffer(std::int32_t address, TByteView data, std::int32_t& count, std::int32_t deviceCount);
    // Sends the read address (command 24) without a lock and without an
    // echo poll; the caller holds the transaction lock.
    bool SetReadFromTrAddress(std::int32_t address);
    // Reads the transfer RAM from address into buffer until the pad sends an
    // empty chunk; count = bytes read. Up to 20 failed or unexpected answers
    // in a row are tolerated (the address is sent again after each).
    std::uint8_t ReadFromTr(std::int32_t address, TByteSpan buffer, std::int32_t& count);

    // Memory, files, firmware and bootloader (PadComMemory.cpp).
    std::uint8_t ClearTr();
    std::uint8_t TrSetValidBytes(std::uint16_t count);
    std::uint8_t CopyDataToRam(std::uint8_t dataId);
    std::uint8_t CopyRamToBuffer(std::uint8_t kind, std::uint32_t size);
    std::uint8_t ReloadBitmapFromBuffer(std::u16string_view bitmapName, std::uint32_t offset, std::uint32_t size);
    // At most 50 data bytes.
    std::uint8_t WriteFrameBufferData(std::uint8_t flags, std::uint32_t byteAddress, TByteView data);
    // stream stays null unless the result is 0; then it holds the 32 bytes
    // of the SHA-256, positioned at 0.
    std::uint8_t GetMemoryHash(std::uint32_t AAddress, std::uint32_t ASize, TSmartPointer<TStream>& stream);
    std::uint8_t EraseFlashSector(std::uint8_t sector);
    std::uint8_t ClearFlash(std::uint8_t sector);
    std::uint8_t CopyRamToFlash(std::uint8_t sector, std::uint32_t address, std::uint32_t length);
    std::uint8_t CopyFlashToRam(std::uint8_t sector, std::uint32_t address, std::uint32_t length);
    std::uint8_t ClearMemory();
    std::uint8_t UpdateCustomerLogo(std::uint32_t value1, std::uint16_t value2);

    // Files: one is open at a time on the pad; data moves through the
    // transfer RAM. The pad keeps kFileNameLength bytes of a name, one byte
    // per character: it would cut a longer name, and keep only the low byte
    // of a character above U+00FF, so that two names reach one file. The
    // open, the delete and the file info refuse such a name with 41 and a
    // log line (FileNameUnfitText) before anything is sent.
    static constexpr std::size_t kFileNameLength = 20;
    static bool FileNameFits(std::u16string_view fileName);
    // "the pad file name "..." is longer than 20 bytes", or "... holds "中",
    // a character above U+00FF" for a name the pad's field cannot hold.
    static std::u16string FileNameUnfitText(std::u16string_view fileName);
    std::uint8_t FileOpen(std::u16string_view fileName, char16_t mode);
    // 31 (no open file) is answered without a log line.
    std::uint8_t FileClose();
    std::uint8_t CopyTrToFile(std::uint32_t length);
    // 34 (the end of the file) is answered without a log line.
    std::uint8_t CopyFileToTr(std::uint32_t length);
    std::uint8_t DeleteFile(std::u16string_view fileName);
    // Sends the format and waits up to timeout ms for the pad's echo: its
    // result, 0 when no echo came in time, 255 when the send failed.
    std::uint8_t FormatFs(std::uint32_t timeout);
    std::uint8_t GetFreeFsSpace(std::uint32_t& bytes);
    // The bytes a write of fileName may take: the free space the pad
    // reports plus what the file of that name holds now, which the open for
    // writing gives up.
    std::uint8_t GetRoomForFile(std::u16string_view fileName, std::uint64_t& bytes);
    // The size of the pad's transfer RAM as the pad reports it (command 27).
    std::uint8_t GetTransferRamSize(std::uint32_t& bytes);
    // Append one entry per file (or per file matching the name or pattern);
    // more than kMaxListingEntries entries end the listing with 255.
    std::uint8_t GetDirectoryListing(TFileDescriptionArray& list);
    std::uint8_t GetFileInfo(std::u16string_view fileName, TFileDescriptionArray& list);
    static constexpr std::size_t kMaxListingEntries = 4096;

    // Firmware: the guarded invalidation, and the restart (255 when the
    // send failed, else 0; the pad does not answer).
    std::uint8_t InvalidateFirmWare();
    std::uint8_t ResetFirmWare();
    // The fill of the invalidation request that the pad checks.
    static constexpr std::uint8_t kInvalidationGuard = pad_protocol::feature::kInvalidationGuard;

    // Bootloader commands; failures are logged with the bootloader's texts.
    std::uint8_t BlGetVersion(std::uint32_t& number1, std::uint32_t& number2, std::uint32_t& number3,
                              std::uint32_t& number4, std::u16string& text);
    std::uint8_t BlSetAesKey(TByteView aesKey, TByteView serial, TByteView groupKey);
    std::uint8_t BlWriteToRamAES(TByteView data);
    std::uint8_t BlProgFlashAES(TByteView data);
    std::uint8_t BlClearTr();
    std::uint8_t BlClearFlash(std::uint8_t fromSector, std::uint8_t toSector);
    std::uint8_t BlClearFlash(std::uint8_t fromSector, std::uint8_t toSector, TByteView key);
    std::uint8_t BlValidateFirmware();
    std::uint8_t BlReset();
    std::uint8_t BlStartFirmware();

    // "[TPadCom " + product name + "]: " + text as a new log line.
    void LogMessage(std::u16string_view text, const TSourceLocation& location = TSourceLocation::current());

    // ---- HID streams, touch monitor, configuration, special and dialog
    // commands (PadComStreams.cpp, PadComTouchMonitor.cpp, PadComConfig.cpp,
    // PadComMaintenance.cpp, PadComDialog.cpp).

    // This pad's stream manager, made with the pad object.
    const THidStreamManagerPtr& HidStreamManager() const { return m_hidStreamManager; }
    // Feature commands 91 (with answer), 91 (sent once, no answer) and 90.
    // A failed exchange logs "SetFeature failed retval = ..." and leaves the
    // event unchanged, except that for result 45 (RETVAL_HID_STREAM_FAILURE)
    // the event takes the pad's answer, whose byte 0 is its stream result.
    std::uint8_t HidStreamSetEvent(THidStreamSetEvent& event) override;
    void HidStreamSetEventNoResponse(THidStreamSetEvent& event) override;
    std::uint8_t HidStreamGetEvent(THidStreamSetEvent& event) override;

    // Replaces the running monitor (the old one is stopped and joined first)
    // by a new one on the pad's logger and device.
    void TouchPerformanceMonitorStart();
    // Stops the running monitor, which writes its closing lines; none: nothing.
    void TouchPerformanceMonitorStop();
    bool TouchPerformanceMonitorRunning() const;

    // Configuration variables and files (commands 71 to 76). Each starts a
    // job on the pad and then polls the configuration state of the state
    // block until it is done (0), failed (43 "ConfigurationState = CS_ERROR!")
    // or the poll gives up: after ConfigurationPollLimit ms of pauses or when
    // `terminate` is set, with 255.
    std::uint8_t ConfigurationVariableGet(const std::u16string& name, std::u16string& value,
                                          const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationVariableGetString(const std::u16string& name, std::u16string& value,
                                                const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationVariableSet(const std::u16string& name, const std::u16string& value,
                                          const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationVariableSetString(const std::u16string& name, const std::u16string& value,
                                                const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationVariableReset(const std::u16string& name, const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationSave(const std::u16string& fileName, const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationRead(const std::u16string& fileName, const TThreadParam* terminate = nullptr);
    std::uint8_t ConfigurationSaveVariable(const std::u16string& fileName, const std::u16string& variableName,
                                           const TThreadParam* terminate = nullptr);
    std::uint32_t ConfigurationPollLimit() const { return m_configurationPollLimit.load(); }
    void SetConfigurationPollLimit(std::uint32_t milliseconds) { m_configurationPollLimit.store(milliseconds); }

    // The configuration tree (command 15): a path is one child index per
    // level from the root, from byte 5: at most 60 bytes for the reads and 51
    // for the value write, whose bytes follow at 56; a longer path gives 41
    // and nothing is sent.
    std::uint8_t ConfigurationNodeGetName(const TBytes& path, std::u16string& name);
    std::uint8_t ConfigurationNodeGetChildNodeCount(const TBytes& path, std::uint32_t& count);
    std::uint8_t ConfigurationNodeGetValueCount(const TBytes& path, std::uint32_t& count);
    std::uint8_t ConfigurationValueGetType(const TBytes& path, std::uint32_t& type);
    std::uint8_t ConfigurationValueGetName(const TBytes& path, std::u16string& name);
    std::uint8_t ConfigurationValueGetAccessRights(const TBytes& path, std::uint32_t& rights);
    // Always the 50 bytes from byte 5; the caller cuts them to the type.
    std::uint8_t ConfigurationValueGetValue(const TBytes& path, TBytes& value);
    // At most 8 bytes of the value, at bytes 56 to 63.
    std::uint8_t ConfigurationValueSetValue(const TBytes& path, const TBytes& value);

    // Special commands (command 250 with a sub-command at byte 2).
    std::uint8_t SpecialSetDisplayFrequency(std::uint32_t value);
    std::uint8_t SpecialForceMode(std::uint32_t mode);
    std::uint8_t SpecialSetDbgActive(bool active);
    std::uint8_t SpecialSetPixelClockDivider(std::uint32_t value);
    // At most 50 bytes (41 unsent above); the answer must echo the request.
    std::uint8_t SpecialRamRead(std::uint32_t address, std::uint32_t count, TBytes& data);
    std::uint8_t SpecialRamWrite(std::uint32_t address, const TBytes& data);
    // At most 60 data bytes from byte 3. By feature report, the first bytes
    // of the answer report (as many as `answer` holds, at most 65) are copied
    // into `answer`, also after a failure; by output report there is none.
    std::uint8_t SendSpecialCommand(std::uint8_t subCommand, const TBytes& data, TBytes& answer, bool viaOutputReport);
    std::uint8_t SendSpecialCommand(std::uint8_t subCommand, const TBytes& data, bool viaOutputReport);
    std::uint8_t SpecialToFirmware(const TBytes& data, TBytes& answer, bool viaOutputReport);
    std::uint8_t SpecialToFirmware(const TBytes& data, bool viaOutputReport);
    std::uint8_t UpdatePreparer1xTo311();
    std::uint8_t UpdatePreparerNvramCompatibilitySet(std::uint32_t value);
    std::uint8_t UpdatePreparerCheckSerial();

    // Dialog scripts (command 220; the last result is command 42).
    std::uint8_t DialogExecuteScript(std::uint32_t baseMetaId, const std::u16string& fileName);
    std::uint8_t DialogExecuteScriptFromMemory(std::uint32_t baseMetaId, std::uint32_t offset, std::uint32_t size);
    std::uint8_t DialogGetLastEvent(std::int32_t& event);
    std::uint8_t DialogReadData(std::uint32_t metaId, std::uint32_t variableId, std::u16string& text);
    std::uint8_t DialogGetLastScriptExecutionResult(TScriptExecutionResult& result);
    std::uint8_t DialogWriteData(std::uint32_t metaId, std::uint32_t variableId, std::uint32_t value);
    std::uint8_t DialogWriteData(std::uint8_t metaId, std::uint8_t variableId, const std::u16string& text);
    std::uint8_t DialogSetBitmapFromBuffer(std::uint8_t metaId, std::uint8_t variableId, std::uint32_t sourceOffset,
                                           std::uint32_t sourceSize);
    std::uint8_t DialogSetFontBitmapFontFromBuffer(std::uint16_t metaId, std::uint32_t variableId,
                                                   std::uint32_t sourceOffset, std::uint32_t sourceSize);
    std::uint8_t DialogSetFontBitmapFontFromStream(std::uint16_t metaId, std::uint32_t variableId,
                                                   std::uint32_t streamId);
    std::uint8_t DialogSetGuiElement(std::uint32_t metaId);
    std::uint8_t DialogSetButtonGrayed(std::uint8_t button);
    std::uint8_t DialogSetButtonUngrayed(std::uint8_t button);
    std::uint8_t DialogClear();

protected:
    // The pause between echo polls; tests count it instead of waiting.
    virtual void PollPause(std::uint32_t milliseconds);
    // Starts the thread of the transfer-RAM writer of sub-device `endpoint`
    // (writer.Run); tests make a start fail here as a thread that cannot be
    // made would.
    virtual void StartTransferRamWriter(TBufferWriter& writer, std::int32_t endpoint);

    TRWLock& IoLock() { return m_rwLock; }
    TRWLock& TransactionLock() { return m_rwLockSetFeature; }

private:
    // SetFeature, and on a result other than 0 the failure text followed by
    // the result's text (RetvalToText, or FuResultToText for the bootloader).
    std::uint8_t Exchange(TFeatureReport& report, std::u16string_view failureText,
                          const TSourceLocation& location = TSourceLocation::current());
    std::uint8_t BlExchange(TFeatureReport& report, std::u16string_view failureText,
                            const TSourceLocation& location = TSourceLocation::current());
    static TFeatureReport NewReport(std::uint8_t command);
    std::uint8_t PollState(std::size_t stateByte, std::uint8_t value, std::int32_t count, std::uint32_t pause,
                           std::u16string_view timeoutText);
    std::uint8_t Listing(TFeatureReport& report, TFileDescriptionArray& list, std::u16string_view name);
    std::uint8_t VersionExchange(TFeatureReport& report, bool bootloader, std::uint32_t& number1,
                                 std::uint32_t& number2, std::uint32_t& number3, std::uint32_t& number4,
                                 std::u16string& text);
    void FreeWriters();

    // Configuration jobs (PadComConfig.cpp).
    enum class TConfigurationPoll { A, AWithResult, ALogged, B };
    std::uint8_t ConfigurationJob(TFeatureReport& report, std::u16string_view failureText, TConfigurationPoll poll,
                                  const TThreadParam* terminate, std::u16string* value);
    std::uint8_t ConfigurationStateRead(std::uint8_t& state);
    std::uint8_t ConfigurationTree(std::uint8_t subCommand, const TBytes& path, TFeatureReport& report,
                                   std::size_t maxPath);
    // Dialog and special helpers (PadComDialog.cpp, PadComMaintenance.cpp).
    std::uint8_t DialogInlineScript(const TBytes& script, std::u16string_view failureText);
    std::uint8_t SpecialSimple(std::uint8_t subCommand, std::uint32_t value, std::u16string_view failureText);

private:
    // The fields the class library names keep its spelling (m_Logger,
    // m_rwLock, FVendorName...); the ones this implementation adds (the
    // mutexes, the poll limit) follow the m_camelCase rule.
    mutable std::mutex m_fieldsMutex; // logger, device and identity caches
    TLoggerPtr m_Logger;
    AHidDevicePtr m_Device;
    TRWLock m_rwLock;
    TRWLock m_rwLockSetFeature;
    // Identity caches: 0 or an empty text is "not read yet".
    std::u16string FVendorName;
    std::u16string FProductName;
    std::uint32_t FVendorId = 0;
    std::uint32_t FProductId = 0;
    std::u16string FSerial;
    // Transfer-RAM writers, one per sub-device, kept between writes; made
    // by the first write, freed when the device changes.
    // The writers go before the data they read.
    std::mutex m_writersMutex;
    std::unique_ptr<TBufferWriterData> m_writerData;
    std::vector<std::unique_ptr<TBufferWriter>> m_trWriter;

    THidStreamManagerPtr m_hidStreamManager;
    mutable std::mutex m_monitorMutex;
    TTouchPerformanceMonitorPtr FTouchPerformanceMonitor;
    std::atomic<std::uint32_t> m_configurationPollLimit{30000};
};

using TPadComPtr = TSmartPointer<TPadCom>;

} // namespace kestrun
