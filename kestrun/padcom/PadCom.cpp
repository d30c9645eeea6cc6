/*
 * Carries out a pad's commands by turning them into feature reports, plain reports and SSP
 * messages for its HID device, and checks the answers before it takes values from them. Logger,
 * device and the cached identity values are shared between threads under m_fieldsMutex, and
 * methods work on their own copy of the device pointer. m_rwLockSetFeature keeps a feature
 * exchange together from the write to the last poll. The object also owns the stream manager,
 * whose worker calls back into it and so must be detached before the object goes.
 */
#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/ScriptRun.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SspTools.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun {

namespace {

// SetFeature polls at most three times with a pause of 100 milliseconds after each miss, so an
// echo that never comes costs about 300 milliseconds plus the device calls.
constexpr std::uint32_t kEchoPolls = 3;
constexpr std::uint32_t kEchoPollPause = 100;
constexpr std::uint32_t kComponentTimeout = 1000;
constexpr std::size_t kMaxInReport = 101;

// Raises when the answer's payload is shorter than what is read from it.
void NeedPayload(const TSspMessage& answer, std::size_t needed, std::u16string_view name)
{
    // Callers check in steps, first for the status byte and then for the data behind it. An answer
    // that carries just an error is then reported as that error and not as too short.
    if (answer.Payload.size() < needed)
        throw Exception(u"[" + std::u16string(name) + u"] not enough bytes received: " +
                        UIntToStr(answer.Payload.size()) + u" should be: " + UIntToStr(needed));
}

[[noreturn]] void RaiseComponentError(std::u16string_view name, std::uint8_t result)
{
    throw Exception(u"[" + std::u16string(name) + u"] some error occured: " + CprResultToText(result, true));
}

} // namespace

TPadCom::TPadCom(AHidDevicePtr device, TLoggerPtr logger) : m_Logger(std::move(logger)), m_Device(std::move(device))
{
    // Uses the member because the parameter was moved from in the initialiser list. The manager
    // gets this object as its pad.
    m_hidStreamManager = MakeSmart<THidStreamManager>(m_Logger, this);
}

TPadCom::~TPadCom()
{
    StopWorkers();
}

// Nothing may be thrown from here: the destructor calls it, and an exception leaving a noexcept
// function ends the program. Each step has its own try block, so a failure to stop the monitor
// does not keep the stream worker attached.
void TPadCom::StopWorkers() noexcept
{
    // The stream worker and the touch monitor reach this object and its
    // device: both end before anything of it goes.
    try {
        TouchPerformanceMonitorStop();
    } catch (...) {
    }
    try {
        m_hidStreamManager->DetachPadCom();
    } catch (...) {
    }
}

TLoggerPtr TPadCom::Logger() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_Logger;
}

void TPadCom::SetLogger(TLoggerPtr logger)
{
    // The manager is given its copy first, since the pointer is moved away below. The lock is not
    // held during that call.
    m_hidStreamManager->SetLogger(logger);
    std::lock_guard lock(m_fieldsMutex);
    m_Logger = std::move(logger);
}

AHidDevicePtr TPadCom::Device() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_Device;
}

void TPadCom::SetDevice(AHidDevicePtr device)
{
    {
        // Swaps the pointer alone. A call that has already fetched the old device finishes on it.
        std::lock_guard lock(m_fieldsMutex);
        m_Device = std::move(device);
    }
    // The next transfer-RAM write makes new writers on the new device.
    FreeWriters();
}

namespace {

// The cache of one identity value: the value the device gave on the first
// read, or the device's answer now while the cache still holds 0 or an empty
// text (not read yet). The device is asked without the lock held.
template <typename T, typename TRead>
T CachedIdentity(std::mutex& mutex, T& cache, TRead read)
{
    {
        std::lock_guard lock(mutex);
        if (cache != T{}) return cache;
    }
    // The read calls Device(), which locks this same mutex, and a std::mutex must not be locked
    // twice by one thread. Two threads may therefore both find the cache empty and both ask; the
    // later store stays. A device that answers 0 or an empty text is asked again each time.
    T value = read();
    std::lock_guard lock(mutex);
    cache = value;
    return value;
}

} // namespace

std::u16string TPadCom::VendorName()
{
    return CachedIdentity(m_fieldsMutex, FVendorName, [&] { return Device()->GetVendorName(); });
}

std::u16string TPadCom::ProductName()
{
    return CachedIdentity(m_fieldsMutex, FProductName, [&] { return Device()->GetProductName(0); });
}

std::uint32_t TPadCom::VendorId()
{
    return CachedIdentity(m_fieldsMutex, FVendorId, [&] { return Device()->GetVendorId(); });
}

std::uint32_t TPadCom::ProductId()
{
    return CachedIdentity(m_fieldsMutex, FProductId, [&] { return Device()->GetProductId(0); });
}

std::u16string TPadCom::Seral()
{
    return CachedIdentity(m_fieldsMutex, FSerial, [&] { return Device()->GetSerialNumber(); });
}

void TPadCom::LogMessage(std::u16string_view text, const TSourceLocation& location)
{
    // Without a logger the method returns before the product name is fetched, which may need the
    // device.
    TLoggerPtr logger = Logger();
    if (!logger) return;
    std::u16string product;
    try {
        product = ProductName();
    } catch (...) {
        // A pad that is gone still gets its line logged.
    }
    logger->PrintLn(u"[TPadCom " + product + u"]: " + std::u16string(text), location);
}

void TPadCom::PollPause(std::uint32_t milliseconds)
{
    TScriptRun::Pause(milliseconds);
}

// Writes the report, then reads the pad's echo back into the same buffer, so the caller's content
// is lost. In an echo byte 1 repeats the command and byte 2 is the result. Without a matching
// echo, or when the write fails, the caller gets kPadResultNoExchange.
std::uint8_t TPadCom::SetFeature(std::uint8_t command, TFeatureReport& report)
{
    std::uint8_t result = kPadResultNoExchange;
    AHidDevicePtr device = Device();
    // Held over all polls; otherwise another thread's command could replace the echo this one is
    // waiting for.
    TWriteGuard transaction(m_rwLockSetFeature);
    if (!device->SetFeature(report, -1)) {
        LogMessage(u"set feature returned false");
        return result;
    }
    for (std::uint32_t i = 0; i < kEchoPolls;) {
        // Clears the last answer, so that old bytes cannot be taken for an echo of this command.
        report.fill(0);
        if (!device->GetFeature(report, -1)) {
            LogMessage(u"[SetFeature] get feature returned false");
        } else if (report[1] == command) {
            result = report[2];
            // Leaves before the count and the pause, so a match on the first poll costs no
            // waiting. A 0 in byte 1 is polled again without a log line, while another command's
            // echo is logged first.
            break;
        } else if (report[1] != 0) {
            LogMessage(u"[SetFeature] got unknown return value: command = 0x" + IntToHex(command, 2));
            LogHexDump(Logger(), TByteView(report));
        }
        ++i;
        PollPause(kEchoPollPause);
    }
    return result;
}

bool TPadCom::SendRawFeature(TFeatureReport& report)
{
    // Reads no echo, so true tells only that the device took the report. The lock keeps it from
    // landing between another command's write and its polls.
    AHidDevicePtr device = Device();
    TWriteGuard transaction(m_rwLockSetFeature);
    return device->SetFeature(report, -1);
}

std::uint8_t TPadCom::SendOutputReport(TFeatureReport& report)
{
    std::uint32_t written = Device()->WriteFile(report, -1);
    // A partial write counts as a failed exchange, just like no write at all.
    if (written < kFeatureReportSize) {
        LogMessage(u"Device.Value.WriteFile failed! bytesWritten: " + UIntToStr(written) + u" Length(buf): " +
                   UIntToStr(kFeatureReportSize));
        return kPadResultNoExchange;
    }
    return 0;
}

TSspMessage TPadCom::SendAndReceiveSspMessage(TSspMessage& AMessage, std::uint32_t ATimeout)
{
    AHidDevicePtr device = Device();
    // One lock for both halves, so no other holder can pick up the answer. Separate calls of
    // SendSspMessage and ReceiveSspMessage let the lock go in between.
    TWriteGuard transaction(m_rwLockSetFeature);
    device->SendSspMessage(AMessage, -1);
    return device->ReceiveSspMessage(ATimeout, -1);
}

void TPadCom::SendSspMessage(TSspMessage& AMessage)
{
    AHidDevicePtr device = Device();
    TWriteGuard transaction(m_rwLockSetFeature);
    device->SendSspMessage(AMessage, -1);
}

TSspMessage TPadCom::ReceiveSspMessage(std::uint32_t ATimeout)
{
    AHidDevicePtr device = Device();
    TWriteGuard transaction(m_rwLockSetFeature);
    return device->ReceiveSspMessage(ATimeout, -1);
}

std::uint8_t* TPadCom::NewSspRequest(TSspMessage& message, std::int32_t componentId)
{
    // Makes a payload of one byte and returns a pointer to it; the caller stores its command there
    // before sending.
    return message.InitialiseSspMessage(1, componentId);
}

std::uint8_t TPadCom::SspGetMaximumPayloadLength(std::uint16_t& length)
{
    TSspMessage request;
    request.InitialiseCompatibilityMessage(1, SMCT_BIO_DATA)[0] = kGetMaximumPayloadLength;
    AHidDevicePtr device = Device();
    device->SendSspMessage(request, -1);
    TSspMessage answer = device->ReceiveSspMessage(kComponentTimeout, -1);
    // With no valid answer, length keeps the caller's value, so the result has to be checked
    // before it is used.
    if (!answer.Header.IsValid) {
        LogMessage(u"receive failed!");
        return kPadResultNoExchange;
    }
    NeedPayload(answer, 2, u"SspGetMaximumPayloadLength");
    length = ReadWordAt(answer.Payload, 0);
    return 0;
}

// The answer holds the status in byte 1, the number of types in byte 2 and one byte for each type
// from byte 3 on. Silence raises here, while the commands on a single component return
// kPadResultNoExchange.
std::uint8_t TPadCom::GetComponentTypes(std::vector<std::int32_t>& types)
{
    const std::u16string name = u"GetComponentTypes";
    TSspMessage request;
    NewSspRequest(request, 0)[0] = kernel::kGetComponentTypes;
    AHidDevicePtr device = Device();
    device->SendSspMessage(request, -1);
    TSspMessage answer = device->ReceiveSspMessage(kComponentTimeout, -1);
    if (!answer.Header.IsValid) throw Exception(u"[GetComponentTypes] no result received");
    NeedPayload(answer, 2, name);
    if (answer.Payload[1] != CPR_SUCCESS) RaiseComponentError(name, answer.Payload[1]);
    LogSspMessage(Logger(), answer);
    NeedPayload(answer, 3, name);
    std::size_t count = answer.Payload[2];
    // A count of 4 needs 7 bytes. Without this check the assign below would read beyond the
    // payload; the caller's list is replaced only once it has passed.
    NeedPayload(answer, 3 + count, name);
    types.assign(answer.Payload.begin() + 3, answer.Payload.begin() + 3 + static_cast<std::ptrdiff_t>(count));
    return 0;
}

std::uint8_t TPadCom::CommunicationGetCurrentConnectionType(std::int32_t componentId, std::uint8_t& connectionType)
{
    const std::u16string name = u"CommunicationGetCurrentConnectionType";
    TSspMessage request;
    NewSspRequest(request, componentId)[0] = communication::kGetConnectionType;
    LogMessage(u"component id: " + IntToStr(componentId));
    LogMessage(u"request");
    LogSspMessage(Logger(), request);
    TSspMessage answer = SendAndReceiveSspMessage(request, kComponentTimeout);
    if (!answer.Header.IsValid) {
        LogMessage(u"receive failed!");
        return kPadResultNoExchange;
    }
    LogMessage(u"response");
    LogSspMessage(Logger(), answer);
    NeedPayload(answer, 2, name);
    if (answer.Payload[1] != CPR_SUCCESS) RaiseComponentError(name, answer.Payload[1]);
    // Asked for only after the status was good, since a refusal need not carry the third byte.
    NeedPayload(answer, 3, name);
    connectionType = answer.Payload[2];
    return 0;
}

std::uint8_t TPadCom::CommunicationSetCurrentConnectionType(std::int32_t componentId, std::uint8_t connectionType)
{
    std::u16string text = ConnectionTypeToText(connectionType);
    LogMessage(u"setting connection type to: " + text + u"...");
    TSspMessage request;
    std::uint8_t* payload = request.InitialiseSspMessage(2, componentId);
    payload[0] = communication::kSetConnectionType;
    payload[1] = connectionType;
    // The pad switches its connection and does not answer.
    Device()->SendSspMessage(request, -1);
    LogMessage(u"setting connection type to: " + text + u" done");
    // Success means that the message was handed over, not that the pad has switched.
    return 0;
}

std::uint8_t TPadCom::SetOutputControlConfiguration(std::int32_t componentId, bool enabled, std::uint32_t value1,
                                                    std::uint32_t value2)
{
    const std::u16string name = u"CommunicationSetOutputControlConfiguration";
    TSspMessage request;
    // 13 bytes: command, flag, value1 in 5 to 8 and value2 in 9 to 12. Bytes 2 to 4 are not set
    // here.
    request.InitialiseSspMessage(13, componentId);
    request.Payload[0] = communication::kSetOutputControl;
    request.Payload[1] = enabled ? 1 : 0;
    SetBufferU32(request.Payload, 5, value1);
    SetBufferU32(request.Payload, 9, value2);
    AHidDevicePtr device = Device();
    device->SendSspMessage(request, -1);
    TSspMessage answer = device->ReceiveSspMessage(kComponentTimeout, -1);
    if (!answer.Header.IsValid) {
        LogMessage(u"receive failed!");
        return kPadResultNoExchange;
    }
    LogSspMessage(Logger(), answer);
    NeedPayload(answer, 2, name);
    if (answer.Payload[1] != CPR_SUCCESS) RaiseComponentError(name, answer.Payload[1]);
    return 0;
}

std::uint8_t TPadCom::GetOutputControlConfiguration(std::int32_t componentId, bool& enabled, std::uint32_t& value1,
                                                    std::uint32_t& value2)
{
    const std::u16string name = u"CommunicationGetOutputControlConfiguration";
    TSspMessage request;
    NewSspRequest(request, componentId)[0] = communication::kGetOutputControl;
    AHidDevicePtr device = Device();
    device->SendSspMessage(request, -1);
    TSspMessage answer = device->ReceiveSspMessage(kComponentTimeout, -1);
    if (!answer.Header.IsValid) {
        LogMessage(u"receive failed!");
        return kPadResultNoExchange;
    }
    LogSspMessage(Logger(), answer);
    NeedPayload(answer, 2, name);
    if (answer.Payload[1] != CPR_SUCCESS) RaiseComponentError(name, answer.Payload[1]);
    // The answer has the status in byte 1, so each field lies one byte later than in the set
    // command: the flag at 2, value1 at 6 and value2 in 10 to 13, which makes 14 bytes.
    NeedPayload(answer, 14, name);
    // Only bit 0 counts: 3 reads as enabled, 2 as not enabled.
    enabled = (answer.Payload[2] & 1) != 0;
    value1 = GetBufferU32(answer.Payload, 6);
    value2 = GetBufferU32(answer.Payload, 10);
    return 0;
}

void TPadCom::SetOnDataReceivedHandler(std::uint32_t p_endPointId, THidDataEvent p_onDataReceivedHandler)
{
    // The device takes the end point last and signed, so 0xFFFFFFFF arrives as -1, the number the
    // calls above pass.
    Device()->SetOnDataReceivedHandler(std::move(p_onDataReceivedHandler), static_cast<std::int32_t>(p_endPointId));
}

void TPadCom::SetDataReceivingEnabled(std::uint32_t p_endPointId, bool p_enabled)
{
    Device()->SetDataReceivingEnabled(p_enabled, static_cast<std::int32_t>(p_endPointId));
}

std::uint32_t TPadCom::GetDataPacketsAvailable(std::uint32_t p_endPointId)
{
    return Device()->GetDataPacketsAvailable(static_cast<std::int32_t>(p_endPointId));
}

void TPadCom::FlushDataPackets(std::uint32_t p_endPointId)
{
    Device()->FlushDataPackets(static_cast<std::int32_t>(p_endPointId));
}

bool TPadCom::GetInReport(TByteSpan buffer, std::uint32_t& count)
{
    AHidDevicePtr device = Device();
    // A different lock from the one SetFeature holds, so reading input does not wait for its
    // polls.
    TReadGuard io(m_rwLock);
    std::array<std::uint8_t, kMaxInReport> local{};
    // The read is limited to the local buffer, even if the device states a larger report size.
    std::uint32_t length = std::min<std::uint32_t>(device->GetInputReportSize(), kMaxInReport);
    count = device->ReadFile(local, -1, length, 0);
    // Copies no more than the caller's buffer holds, but count stays the number of bytes read.
    // With 64 read into a buffer of 32, count is 64 and only 32 bytes are valid, so callers must
    // not use count alone as a bound.
    std::copy_n(local.begin(), std::min<std::size_t>(count, buffer.size()), buffer.begin());
    return count != 0;
}

} // namespace kestrun
