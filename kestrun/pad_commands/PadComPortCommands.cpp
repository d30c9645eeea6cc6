// The COM-port commands: a pad reached over a serial line through our own
// serial port (port names are device paths). Each command opens its port for
// its own time and closes it before it returns: the throughput test, the raw
// mode switch, the framed state query, adding a COM device to the pad
// library, and the list of the machine's serial ports.

#include "pad_commands/PadComPort.h"
#include "pad_commands/PadCommands.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/StopWatch.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/PadComManager.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SspBuilder.h"
#include "padcom/SspTools.h"
#include "serial/SerialPort.h"

#include "ShownText.h"

#include <algorithm>
#include <chrono>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kPerformanceBaudRate = 256000;
constexpr std::uint32_t kBaudRate = 115200;
constexpr std::int32_t kPerformanceComponent = 127;
constexpr std::uint8_t kStateCommand = feature::kGetState;
// How long "get state" waits for the pad's answer, and in what steps it
// looks at the terminate flag.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr auto kAnswerStep = std::chrono::milliseconds(100);
// How long a write waits for a line that takes nothing before it fails.
constexpr int kWriteTimeout = 5000;

// Asked by a waiting write: a stop request of the script ends the wait.
TSerialPort::TStopRequest StopRequest(const TCommandContext& context)
{
    return [&context] { return Terminating(context); };
}

std::u16string Ms(std::int64_t ms)
{
    return IntToStr(ms) + u"ms";
}

// Runs one step of a port exchange under its stop watch.
template <typename Step>
void Timed(TStopWatch& watch, Step step)
{
    watch.Start();
    step();
    watch.Stop();
}

// Frees the state query's frame builder whatever way the command ends:
// the field is cleared first, so the reader hands it no more bytes, then the
// port's reader is stopped (which waits for a call in progress), and only
// then does the last holder let the builder go.
class TStateQuery {
public:
    explicit TStateQuery(TSerialPort& port) : m_port(port), m_fields(TPadCommands::Fields()) {}
    ~TStateQuery() { Release(); }

    void Start(std::shared_ptr<TSspBuilder> builder)
    {
        m_builder = builder;
        m_fields->SetSspBuilder(std::move(builder));
        const std::weak_ptr<TPadSetFields> fields = m_fields;
        m_port.SetReceiveHandler([fields](TSerialPort& port, std::size_t count) {
            const auto set = fields.lock();
            const std::shared_ptr<TSspBuilder> target = set ? set->SspBuilder() : nullptr;
            if (!target) return; // no query running: the bytes stay unread
            TBytes bytes(count);
            bytes.resize(port.Read(bytes.data(), bytes.size()));
            target->HandleBytes(bytes);
        });
    }
    TSspBuilder& Builder() { return *m_builder; }

    void Release()
    {
        if (!m_builder) return;
        m_fields->SetSspBuilder(nullptr);
        m_port.SetReceiveHandler(nullptr);
        m_builder.reset();
    }

private:
    TSerialPort& m_port;
    std::shared_ptr<TPadSetFields> m_fields;
    std::shared_ptr<TSspBuilder> m_builder;
};

// The pad answers the state query with a compatibility data message that
// starts with the state command and carries the state after it; any other
// frame (noise on the line that happens to frame) is no state.
bool IsStateAnswer(const TSspMessage& answer)
{
    return answer.Header.MessageType == SMT_COMPATIBILITY &&
           answer.Header.CompatibilityHeader.MessageCompatibilityType == SMCT_DATA && answer.Payload.size() >= 2 &&
           answer.Payload[0] == kStateCommand;
}

} // namespace

bool ComPerformancePlan(std::int64_t byteCount, std::int64_t chunkSize, TComPerformancePlan& plan,
                        std::u16string& refusal)
{
    if (byteCount < 4 || chunkSize < 4) {
        refusal = u"byteCount and chunkSize must be at least 4 (a 3-byte message header and its payload): " +
                  IntToStr(byteCount) + u", " + IntToStr(chunkSize);
        return false;
    }
    if (byteCount > kComPerformanceMaxBytes) {
        refusal = u"byteCount must not pass " + IntToStr(kComPerformanceMaxBytes) + u": " + IntToStr(byteCount);
        return false;
    }
    plan = PlanComPerformance(byteCount, chunkSize, kComMaximumPayloadLength);
    return true;
}

// The message is made once (its initialisation has refused a payload past
// 65536 bytes) and copied.
TBytes ComPerformancePortion(const TComPerformancePlan& plan, const TSspMessage& message)
{
    const TBytes one = message.Generate();
    const std::size_t count =
        std::clamp<std::size_t>(kComPortionBytes / one.size(), 1, static_cast<std::size_t>(plan.messagesPerChunk));
    TBytes portion;
    portion.reserve(count * one.size());
    for (std::size_t i = 0; i < count; ++i)
        portion.insert(portion.end(), one.begin(), one.end());
    return portion;
}

// A chunk is a whole number of messages, and so is a portion: every write
// ends on a message's end.
TComChunkEnd SendComChunk(TSerialPort& port, const TBytes& portion, std::int64_t chunkSize, std::int64_t& sent,
                          int timeoutMs, const TSerialPort::TStopRequest& stop)
{
    for (std::int64_t left = chunkSize; left > 0;) {
        if (left < chunkSize && stop()) return TComChunkEnd::stopped;
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, std::ssize(portion)));
        if (!port.Write(portion.data(), count, timeoutMs, stop)) return TComChunkEnd::lineStopped;
        sent += static_cast<std::int64_t>(count);
        left -= static_cast<std::int64_t>(count);
    }
    return TComChunkEnd::whole;
}

TVariablePtr ComPortList(const TComPortInformationArray& ports)
{
    std::vector<TVariablePtr> items;
    for (const TComPortInformation& port : ports)
        items.push_back(StructOf({{u"BusName", MakeSimpleVariable(port.BusName)},
                                  {u"FileName", MakeSimpleVariable(port.DeviceName)},
                                  {u"FriendlyName", MakeSimpleVariable(port.FriendlyName)},
                                  {u"VID", MakeSimpleVariable(u"$" + IntToHex(port.Vid & 0xFFFF, 4))},
                                  {u"PID", MakeSimpleVariable(u"$" + IntToHex(port.Pid & 0xFFFF, 4))},
                                  {u"IsUseable", MakeSimpleVariable(port.IsUseable ? u"-1" : u"0")}}));
    return ArrayOf(items);
}

TCommandResult ComPerformanceSend(TCommandContext& context, THandlerInput)
{
    const std::u16string portName = TextParam(context, 0);
    const std::int64_t byteCount = context.ReadVariableStack(1)->GetValueAsInt64();
    const std::int64_t chunkSize = context.ReadVariableStack(2)->GetValueAsInt64();
    TComPerformancePlan plan;
    std::u16string refusal;
    if (!ComPerformancePlan(byteCount, chunkSize, plan, refusal)) {
        LogLine(context, refusal);
        return CRFailure;
    }
    LogLine(context, u"comPortName:          " + portName);
    LogLine(context, u"bytesToSend:          " + IntToStr(plan.bytesToSend));
    LogLine(context, u"chunkSize:            " + IntToStr(plan.chunkSize));
    LogLine(context, u"maximumPayloadLength: " + IntToStr(plan.maximumPayloadLength));
    LogLine(context, u"maximumPacketSize:    " + IntToStr(plan.maximumPacketSize));
    LogLine(context, u"sspPayloadSize:       " + IntToStr(plan.sspPayloadSize));
    LogLine(context, u"messages per chunk:   " + IntToStr(plan.messagesPerChunk));
    LogLine(context, u"chunks to send:       " + IntToStr(plan.chunksToSend));
    LogLine(context, u"messages to send:     " + IntToStr(plan.messagesToSend));
    LogLine(context, u"");

    // A payload above 65536 bytes makes the message raise here, before the port opens.
    TSspMessage message;
    message.InitialiseSspMessage(static_cast<std::int32_t>(std::min<std::int64_t>(plan.sspPayloadSize, INT32_MAX)),
                                 kPerformanceComponent);
    LogLine(context, u"preparing the buffer...");
    const TBytes portion = ComPerformancePortion(plan, message);

    LogLine(context, u"opening the com port...");
    TSerialPort port;
    port.Open(portName, kPerformanceBaudRate);
    LogLine(context, u"sending the data...");
    TStopWatch watch;
    watch.Start();
    std::int64_t sent = 0;
    std::int64_t chunks = 0;
    std::int64_t lastReport = 0;
    const auto progress = [&](std::int64_t elapsed) {
        LogLine(context, ComProgressLine(std::max<std::int64_t>(elapsed, 1), chunks, sent, plan.bytesToSend));
    };
    // A stop ends the test with its result after the portion in progress; a
    // stop while a line that takes nothing holds the portion back leaves no
    // measure: the test logs "terminated" and fails.
    while (sent < plan.bytesToSend && !Terminating(context)) {
        // Each write takes every byte or raises (a line that takes nothing for 5 s).
        const TComChunkEnd end = SendComChunk(port, portion, plan.chunkSize, sent, kWriteTimeout, StopRequest(context));
        if (end == TComChunkEnd::lineStopped) {
            LogLine(context, u"terminated");
            return CRFailure;
        }
        if (end == TComChunkEnd::whole) ++chunks;
        const std::int64_t elapsed = watch.GetTime();
        if (elapsed - lastReport > 1000) {
            lastReport += 1000;
            progress(elapsed);
        }
    }
    watch.Stop();
    const std::int64_t elapsed = std::max<std::int64_t>(watch.GetTime(), 1);
    progress(elapsed);
    port.Close();
    return IntResult(context, sent * 1000 / elapsed);
}

TCommandResult ComSetMode(TCommandContext& context, THandlerInput)
{
    const std::u16string portName = TextParam(context, 0);
    const TVariablePtr argument = context.ReadVariableStack(1);
    std::u16string text;
    std::uint8_t mode = 0;
    try {
        mode = static_cast<std::uint8_t>(argument->GetValueAsInteger());
    } catch (...) {
        text = argument->GetValueAsString();
        mode = PadModeFromText(text);
    }
    if (mode > 7 && mode != 10) {
        LogLine(context, u"mode: \"" + shown_text::Shown(text) + u"\" unknown possible modes are:");
        for (const char16_t* line :
             {u"[ 0]signature", u"[ 1]customerlogo", u"[ 2]calibrate", u"[ 3]signature_bmp_prepare",
              u"[ 4]signature_bmp_run", u"[ 5]doc_view", u"[ 6]doc_sign", u"[ 7]configuration", u"[10]dialog"})
            LogLine(context, line);
        return CRFailure;
    }
    LogLine(context, u"setting mode to " + PadModeToText(mode, true) + u"... ");
    TSspMessage message;
    std::uint8_t* payload = message.InitialiseCompatibilityMessage(3, SMCT_DATA);
    payload[0] = 1;
    payload[1] = mode;
    payload[2] = 0;
    const TBytes bytes = message.Generate();

    TStopWatch overall, open, send, close;
    overall.Start();
    TSerialPort port;
    Timed(open, [&] { port.Open(portName, kBaudRate); });
    bool written = false;
    Timed(send, [&] { written = port.Write(bytes.data(), bytes.size(), kWriteTimeout, StopRequest(context)); });
    Timed(close, [&] { port.Close(); });
    if (!written) {
        LogLine(context, u"terminated");
        return CRFailure;
    }
    overall.Stop();
    LogLine(context, u"openWatch: " + Ms(open.GetTime()));
    LogLine(context, u"sendWatch: " + Ms(send.GetTime()));
    LogLine(context, u"closeWatch: " + Ms(close.GetTime()));
    LogLine(context, u"overAllWatch: " + Ms(overall.GetTime()));
    return CRSuccess;
}

TCommandResult ComDeviceAdd(TCommandContext& context, THandlerInput)
{
    const std::u16string name = TextParam(context, 0);
    const auto manager = TPadComManager::Instance();
    if (manager.IsNull() || manager->QelPadCom().IsNull()) return CRFailure;
    if (manager->QelPadCom()->AddComDevice(name) == 0) return CRFailure;
    manager->QelPadCom()->TriggerOnDeviceArrivedEvents();
    return CRSuccess;
}

TCommandResult ComGetState(TCommandContext& context, THandlerInput)
{
    const std::u16string portName = TextParam(context, 0);
    TLoggerPtr logger = context.Logger();
    if (logger.IsNull()) logger = MakeSmart<TSilentLogger>();

    TSspMessage request;
    request.InitialiseCompatibilityMessage(1, SMCT_DATA)[0] = kStateCommand;
    TSspMessage resultRequest;
    resultRequest.InitialiseCompatibilityMessage(1, SMCT_BIO_DATA)[0] = 0;
    LogLine(context, u"sending:");
    LogSspMessage(logger, request);
    LogSspMessage(logger, resultRequest);

    TStopWatch overall, open, send, sendResult, receive, close;
    overall.Start();
    TSerialPort port;
    TSspMessage answer;
    {
        TStateQuery query(port);
        Timed(open, [&] { port.Open(portName, kBaudRate); });
        // A stop while the line takes nothing makes the sink answer 0 bytes,
        // which the builder raises as a short send: the command then logs
        // "terminated" and fails instead.
        bool stopped = false;
        query.Start(std::make_shared<TSspBuilder>(
            [&port, &context, &stopped](const TBytes& bytes) {
                if (!port.Write(bytes.data(), bytes.size(), kWriteTimeout, StopRequest(context))) {
                    stopped = true;
                    return std::uint32_t{0};
                }
                return static_cast<std::uint32_t>(bytes.size());
            },
            u"sspBuilder", logger));
        try {
            Timed(send, [&] { query.Builder().SendMessage(request); });
            Timed(sendResult, [&] { query.Builder().SendMessage(resultRequest); });
        } catch (...) {
            if (!stopped) throw;
        }
        if (stopped) {
            LogLine(context, u"terminated");
            return CRFailure;
        }

        // The answer comes on the port's reader thread. The wait keeps the
        // processor's lock: the set has one frame-builder field, so a second
        // query must not start meanwhile.
        Timed(receive, [&] {
            const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
            while (!answer.IsValid() && !Terminating(context) && std::chrono::steady_clock::now() < deadline)
                answer = query.Builder().GetMessage(kAnswerStep);
        });
        query.Release();
        Timed(close, [&] { port.Close(); });
    }
    overall.Stop();
    LogLine(context, u"openWatch:                  " + Ms(open.GetTime()));
    LogLine(context, u"sendWatch:                  " + Ms(send.GetTime()));
    LogLine(context, u"sendRequestResultWatch:     " + Ms(sendResult.GetTime()));
    LogLine(context, u"closeWatch:                 " + Ms(close.GetTime()));
    LogLine(context, u"receiveWatch:               " + Ms(receive.GetTime()));
    LogLine(context, u"overAllWatch:               " + Ms(overall.GetTime()));
    if (!answer.IsValid()) {
        LogLine(context,
                Terminating(context) ? u"no answer received: terminated" : u"no answer received within 5000ms");
        return CRFailure;
    }
    LogLine(context, u"received:");
    LogSspMessage(logger, answer);
    if (!IsStateAnswer(answer)) {
        LogLine(context, u"the answer is no state frame");
        return CRFailure;
    }
    return CRSuccess;
}

TCommandResult ComEnumerate(TCommandContext& context, THandlerInput)
{
    TComPortInformationArray ports;
    EnumerateComPorts(context.Logger(), ports);
    context.WriteLastResult(ComPortList(ports));
    return CRSuccess;
}

} // namespace kestrun::pad
