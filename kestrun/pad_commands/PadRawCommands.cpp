#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "interpreter/StreamCommandVariable.h"
#include "padcom/PadComManager.h"

#include <algorithm>
#include <array>
#include <chrono>

// Raw protocol messages, HID reports, endpoint count, retry settings and the
// identity of a HID device given by index.

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kReportSize = kFeatureReportSize;
// The longest a receive waits before it looks at the stop request again.
constexpr std::chrono::milliseconds kReceiveSlice{100};
using TReport = std::array<std::uint8_t, kReportSize>;

// The device of the pad at that index of the pad manager's list;
// ESignPadNotFoundException when there is none.
AHidDevicePtr DeviceAt(TCommandContext&, std::int32_t index)
{
    return TPadComManager::Instance()->ReadIndexedSignPad(index)->Device();
}

// The index is the integer parameter at that position.
AHidDevicePtr IndexedDevice(TCommandContext& context, int parameter)
{
    return DeviceAt(context, context.ReadVariableStack(parameter)->GetValueAsInteger());
}

// The retry commands read the index as a cardinal.
AHidDevicePtr CardinalIndexedDevice(TCommandContext& context)
{
    return DeviceAt(context, static_cast<std::int32_t>(context.ReadVariableStack(0)->GetValueAsCardinal()));
}

std::int32_t Endpoint(TCommandContext& context, int parameter)
{
    return context.ReadVariableStack(parameter)->GetValueAsInteger();
}

TVariablePtr StreamOf(const std::vector<std::uint8_t>& bytes)
{
    return MakeSmart<TStreamCommandVariable>(bytes);
}

TVariablePtr StreamOfText(const std::u16string& text)
{
    return MakeSmart<TStreamCommandVariable>(text);
}

std::uint32_t CardinalParameter(TCommandContext& context, int parameter)
{
    return context.ReadVariableStack(parameter)->GetValueAsCardinal();
}

// A report of zeros carrying up to 64 bytes of the stream from byte 1 on;
// the stream moves on by the bytes taken. The report goes to the log.
TReport ReportFromStream(TCommandContext& context, int parameter)
{
    TReport report{};
    TSmartPointer<TStream> stream = context.ReadVariableStack(parameter)->GetValueAsStream();
    std::uint32_t filled = 0;
    while (filled < kReportSize - 1) {
        const std::int64_t read = stream->Read(report.data() + 1 + filled, kReportSize - 1 - filled);
        if (read <= 0) break;
        filled += static_cast<std::uint32_t>(read);
    }
    LogHexDump(context.Logger(), TByteView(report));
    return report;
}

} // namespace

// ---- raw protocol messages ----

// The message carries the stream's bytes from its position on; a stream with
// none left makes the message initialiser raise (a payload of 0 bytes cannot
// be sent).
TCommandResult SspSend(TCommandContext& context, const std::u16string&)
{
    const std::int32_t componentId = context.ReadVariableStack(0)->GetValueAsInteger();
    const std::vector<std::uint8_t> data = context.ReadVariableStack(1)->GetValueAsStream()->ReadAll();
    TSspMessage message;
    std::uint8_t* payload = message.InitialiseSspMessage(static_cast<std::int32_t>(data.size()), componentId);
    std::copy(data.begin(), data.end(), payload);
    DefaultPad(context)->Device()->SendSspMessage(message, -1);
    return CRSuccess;
}

// Nothing within the time-out is a failure: the time-out is logged and no
// result is written. The wait goes in slices of kReceiveSlice, so that a
// stop request ends it: the command then logs "terminated" and fails.
TCommandResult SspReceive(TCommandContext& context, const std::u16string&)
{
    using std::chrono::steady_clock;
    const std::int32_t timeout = context.ReadVariableStack(0)->GetValueAsInteger();
    const AHidDevicePtr device = DefaultPad(context)->Device();
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    TSspMessage message;
    for (;;) {
        if (Terminating(context)) {
            LogLine(context, u"[SspReceive] terminated");
            return CRFailure;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        const auto slice = std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), kReceiveSlice);
        message = device->ReceiveSspMessage(static_cast<std::uint32_t>(slice.count()), -1);
        if (message.Header.IsValid || steady_clock::now() >= deadline) break;
    }
    if (!message.Header.IsValid) {
        LogLine(context, u"[SspReceive] no message received within " + IntToStr(timeout) + u" ms");
        return CRFailure;
    }
    return Result(context, StreamOf(message.Generate()));
}

// ---- HID reports ----

TCommandResult OutputReportSend(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    const std::int32_t endpoint = Endpoint(context, 1);
    TReport report = ReportFromStream(context, 2);
    const std::uint32_t written = device->WriteFile(TByteSpan(report), endpoint);
    if (written < kReportSize) {
        context.Logger()->PrintLn(u"65 bytes expected: sent only " + UIntToStr(written) + u" Bytes");
        return CRFailure;
    }
    return CRSuccess;
}

TCommandResult InputReportRecv(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    const std::int32_t endpoint = Endpoint(context, 1);
    TReport report{};
    const std::uint32_t read = device->ReadFile(TByteSpan(report), endpoint);
    if (read < kReportSize) {
        context.Logger()->PrintLn(u"65 bytes expected: got only " + UIntToStr(read) + u" Bytes");
        return CRFailure;
    }
    LogHexDump(context.Logger(), TByteView(report));
    return Result(context, StreamOf({report.begin(), report.end()}));
}

TCommandResult FeatureReportSet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    const std::int32_t endpoint = Endpoint(context, 1);
    TReport report = ReportFromStream(context, 2);
    if (!device->SetFeature(TByteSpan(report), endpoint)) {
        context.Logger()->PrintLn(u"SetFeature returned False!");
        return CRFailure;
    }
    return CRSuccess;
}

TCommandResult FeatureReportGet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    const std::int32_t endpoint = Endpoint(context, 1);
    TReport report{};
    if (!device->GetFeature(TByteSpan(report), endpoint)) {
        context.Logger()->PrintLn(u"GetFeature returned False!");
        return CRFailure;
    }
    LogHexDump(context.Logger(), TByteView(report));
    return Result(context, StreamOf({report.begin(), report.end()}));
}

TCommandResult EndpointCountGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, MakeSimpleVariable(IntToStr(IndexedDevice(context, 0)->DeviceCount())));
}

// ---- retry settings ----

TCommandResult FeatureRetryCountSet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = CardinalIndexedDevice(context);
    device->SetGetFeatureRetryCount(CardinalParameter(context, 1));
    return CRSuccess;
}

TCommandResult FeatureRetryCountGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, StreamOfText(UIntToStr(CardinalIndexedDevice(context)->GetFeatureRetryCount())));
}

TCommandResult FeatureRetryDelaySet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = CardinalIndexedDevice(context);
    device->SetGetFeatureRetryDelay(CardinalParameter(context, 1));
    return CRSuccess;
}

TCommandResult FeatureRetryDelayGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, StreamOfText(UIntToStr(CardinalIndexedDevice(context)->GetFeatureRetryDelay())));
}

TCommandResult InputRetryCountSet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = CardinalIndexedDevice(context);
    device->SetReadFileRetryCount(CardinalParameter(context, 1));
    return CRSuccess;
}

TCommandResult InputRetryCountGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, StreamOfText(UIntToStr(CardinalIndexedDevice(context)->ReadFileRetryCount())));
}

TCommandResult InputRetryDelaySet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = CardinalIndexedDevice(context);
    device->SetReadFileRetryDelay(CardinalParameter(context, 1));
    return CRSuccess;
}

TCommandResult InputRetryDelayGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, StreamOfText(UIntToStr(CardinalIndexedDevice(context)->ReadFileRetryDelay())));
}

// ---- identity ----

TCommandResult ProductIdGet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    return Result(context, MakeSimpleVariable(UIntToStr(device->GetProductId(Endpoint(context, 1)))));
}

TCommandResult ProductNameGet(TCommandContext& context, const std::u16string&)
{
    AHidDevicePtr device = IndexedDevice(context, 0);
    return Result(context, MakeSimpleVariable(device->GetProductName(Endpoint(context, 1))));
}

TCommandResult VendorIdGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, MakeSimpleVariable(UIntToStr(IndexedDevice(context, 0)->GetVendorId())));
}

TCommandResult VendorNameGet(TCommandContext& context, const std::u16string&)
{
    return Result(context, MakeSimpleVariable(IndexedDevice(context, 0)->GetVendorName()));
}

} // namespace kestrun::pad
