// The pad configuration commands: configuration variables and files through
// the pad object's feature commands, the configuration-handler component
// (a job per message, then its state polled until it is no longer busy), and
// the configuration tree addressed by paths of child indexes.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/ComponentRequest.h"

#include "base/ByteTools.h"
#include "base/MyTools.h"
#include "base/StopWatch.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SspTools.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace kestrun::pad {

namespace {

// ---- configuration variables and files over the pad object ----

TCommandResult PadMethodResult(TCommandContext& context, std::u16string_view method, std::uint8_t result)
{
    return Checked(context, u"p_context.DefaultPadCom." + std::u16string(method) + u" failed: res = ", result);
}

const TThreadParam* Stop(TCommandContext& context)
{
    return context.ThreadParam().Get();
}

// ---- the configuration-handler component ----

constexpr std::uint32_t kStateTimeout = 10000;
constexpr std::uint32_t kLongWait = 10000;
constexpr std::uint32_t kShortWait = 1000;
constexpr auto kPollPause = std::chrono::milliseconds(100);

constexpr std::size_t kName60 = 60;
constexpr std::size_t kName40 = 40;
constexpr std::size_t kFile30 = 30;
constexpr std::size_t kFile20 = 20;
constexpr std::size_t kValueBytes = 20;

// A text one byte per character, "?" for what is not ASCII, at most `width`
// bytes; the payload around it stays zero.
void PutAscii(std::uint8_t* payload, std::size_t at, std::u16string_view text, std::size_t width)
{
    const std::size_t count = std::min(text.size(), width);
    for (std::size_t i = 0; i < count; ++i)
        payload[at + i] = text[i] < 0x80 ? static_cast<std::uint8_t>(text[i]) : static_cast<std::uint8_t>('?');
}

std::int32_t ComponentId(TCommandContext& context)
{
    return static_cast<std::int32_t>(CardinalParam(context, 0));
}

// Judges an answer: something came, it carries a result, and the result is
// success; a refused answer goes into the log first.
void CheckAnswer(TCommandContext& context, const TSspMessage& answer, const std::u16string& prefix)
{
    if (!answer.Header.IsValid) throw Exception(prefix + u"no result received");
    NeedComponentPayload(answer, 2, prefix);
    if (answer.Payload[1] != CPR_SUCCESS) {
        LogSspMessage(context.Logger(), answer);
        throw Exception(prefix + u"some error occured: " + CprResultToText(answer.Payload[1], true));
    }
}

std::uint8_t StateQuery(TCommandContext& context, TPadCom& pad, std::int32_t componentId)
{
    const std::u16string prefix = ComponentPrefix(u"ConfigurationHandlerConfigurationStateGetImplementation");
    TSspMessage message;
    NewComponentRequest(message, 1, componentId, configuration_handler::kStateGet);
    message = pad.SendAndReceiveSspMessage(message, kStateTimeout);
    CheckAnswer(context, message, prefix);
    const std::int32_t answeredBy = message.Header.MessageType == SMT_SSP ? message.Header.SspHeader.ComponentId : 0;
    if (answeredBy != componentId) {
        LogSspMessage(context.Logger(), message);
        throw Exception(prefix + u"unknown respons component id: " + IntToStr(answeredBy));
    }
    if (message.Payload[0] != configuration_handler::kStateGet) {
        LogSspMessage(context.Logger(), message);
        throw Exception(prefix + u"unknown respons message id: " + UIntToStr(message.Payload[0]));
    }
    NeedComponentPayload(message, 3, prefix);
    return message.Payload[2];
}

bool Busy(std::uint8_t state)
{
    return state == CHS_WAITING || state == CHS_RUNNING;
}

// Queries the state every 100 ms while it is busy and the time-out has not
// passed; the query after the last pause is made even when the time is up.
// A script that is asked to stop ends the wait with the state it has.
std::uint8_t WaitUntilNotBusy(TCommandContext& context, TPadCom& pad, std::int32_t componentId, std::uint32_t timeout)
{
    LogLine(context, u"ConfigurationHandlerConfigurationStateWaitUntilNotBusy: timeout: " + UIntToStr(timeout));
    TStopWatch watch;
    watch.Start();
    std::int64_t elapsed = 0;
    std::uint8_t state = StateQuery(context, pad, componentId);
    while (Busy(state) && elapsed < static_cast<std::int64_t>(timeout) && !Terminating(context)) {
        std::this_thread::sleep_for(kPollPause);
        elapsed = watch.GetTime();
        state = StateQuery(context, pad, componentId);
    }
    LogLine(context, u"ConfigurationHandlerConfigurationStateWaitUntilNotBusy: time used: " + IntToStr(elapsed));
    return state;
}

struct THandlerJob {
    const char16_t* name; // in the failure texts
    std::uint8_t messageId;
    std::int32_t length;     // payload bytes
    const char16_t* failure; // words before the final state
    std::uint32_t timeout;
    bool logRequest = false;  // a "request:" line and the request
    bool logResponse = false; // a "response:" line and the answer, also when none came
};

// Sends the job's request, waits for the component and judges its end state.
template <class TFill>
void RunHandlerJob(TCommandContext& context, const THandlerJob& job, TFill fill)
{
    const std::u16string prefix = ComponentPrefix(job.name);
    const std::int32_t componentId = ComponentId(context);
    const TPadComPtr pad = DefaultPad(context);
    TSspMessage message;
    fill(NewComponentRequest(message, job.length, componentId, job.messageId));
    if (job.logRequest) {
        LogLine(context, u"request:");
        LogSspMessage(context.Logger(), message);
    }
    message = pad->SendAndReceiveSspMessage(message, kComponentTimeout);
    if (job.logResponse) {
        LogLine(context, u"response:");
        LogSspMessage(context.Logger(), message);
    }
    CheckAnswer(context, message, prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint8_t state = WaitUntilNotBusy(context, *pad, componentId, job.timeout);
    if (state != CHS_FINISHED) throw Exception(prefix + job.failure + ConfigurationHandlerStateToText(state, true));
}

// The value of a finished get job: message 19 asked for its result.
std::u16string GetResult(TCommandContext& context, const char16_t* name, const std::u16string& variable)
{
    const std::u16string prefix = ComponentPrefix(name);
    const TPadComPtr pad = DefaultPad(context);
    TSspMessage message;
    std::uint8_t* payload = NewComponentRequest(message, 62, ComponentId(context), configuration_handler::kVariableGet);
    payload[1] = 1;
    PutAscii(payload, 2, variable, kName60);
    message = pad->SendAndReceiveSspMessage(message, kComponentTimeout);
    CheckAnswer(context, message, prefix);
    std::u16string value;
    for (std::size_t i = 3; i < message.Payload.size() && i < 63 && message.Payload[i] != 0; ++i)
        value += static_cast<char16_t>(message.Payload[i]);
    return value;
}

std::u16string VariableGet(TCommandContext& context, const char16_t* name, std::uint32_t timeout)
{
    const std::u16string variable = TextParam(context, 1);
    RunHandlerJob(context, {name, configuration_handler::kVariableGet, 62, u"could not get variable: ", timeout},
                  [&](std::uint8_t* p) { PutAscii(p, 2, variable, kName60); });
    return GetResult(context, name, variable);
}

// Messages 22 to 24: the variable's name alone.
TCommandResult VariableJob(TCommandContext& context, const char16_t* name, std::uint8_t messageId,
                           const char16_t* failure)
{
    const std::u16string variable = TextParam(context, 1);
    RunHandlerJob(context, {name, messageId, 61, failure, kLongWait},
                  [&](std::uint8_t* p) { PutAscii(p, 1, variable, kName60); });
    return CRSuccess;
}

// ---- the configuration tree ----

// "0, 2,3": one path byte per part; a part outside 0 to 255 would address
// another node and is refused with a log line.
bool TreePath(TCommandContext& context, TBytes& path)
{
    const std::u16string address = TextParam(context, 0);
    path.clear();
    if (Trim(address).empty()) return true;
    const TSmartPointer<TStringList> parts = SplitString(address, u",", true);
    for (int i = 0; i < parts->Count(); ++i) {
        const std::int32_t level = StrToInt((*parts)[i]);
        if (level < 0 || level > 255) {
            LogLine(context, u"configuration address part out of range 0 to 255: " + IntToStr(level));
            return false;
        }
        path.push_back(static_cast<std::uint8_t>(level));
    }
    return true;
}

// `method` names the pad's read in the failure line.
template <class TRead>
TCommandResult TreeNumber(TCommandContext& context, std::u16string_view method, TRead read)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    std::uint32_t value = 0;
    const std::uint8_t result = std::invoke(read, *DefaultPad(context), path, value);
    if (result != 0) return PadMethodResult(context, method, result);
    return IntResult(context, value);
}

template <class TRead>
TCommandResult TreeText(TCommandContext& context, std::u16string_view method, TRead read)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    std::u16string value;
    const std::uint8_t result = std::invoke(read, *DefaultPad(context), path, value);
    if (result != 0) return PadMethodResult(context, method, result);
    return TextResult(context, value);
}

constexpr std::uint32_t kTypeU8 = 0;
constexpr std::uint32_t kTypeU16 = 1;
constexpr std::uint32_t kTypeU32 = 2;
constexpr std::uint32_t kTypeText = 3;
constexpr std::size_t kMaxValueWrite = 8;

[[noreturn]] void UnknownType(std::uint32_t type)
{
    throw Exception(u"variableType is unknown: " + UIntToStr(type));
}

} // namespace

// ---- configuration variables and files ----

TCommandResult ConfigurationVariableGet(TCommandContext& context, THandlerInput)
{
    std::u16string value;
    const std::uint8_t result =
        DefaultPad(context)->ConfigurationVariableGet(TextParam(context, 0), value, Stop(context));
    if (result != 0) return PadMethodResult(context, u"ConfigurationVariableGet", result);
    return TextResult(context, value);
}

TCommandResult ConfigurationVariableGetString(TCommandContext& context, THandlerInput)
{
    std::u16string value;
    const std::uint8_t result =
        DefaultPad(context)->ConfigurationVariableGetString(TextParam(context, 0), value, Stop(context));
    if (result != 0) return PadMethodResult(context, u"ConfigurationVariableGetString", result);
    return TextResult(context, value);
}

TCommandResult ConfigurationVariableReset(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationVariableReset",
                           DefaultPad(context)->ConfigurationVariableReset(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationVariableSet(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(
        context, u"ConfigurationVariableSet",
        DefaultPad(context)->ConfigurationVariableSet(TextParam(context, 0), TextParam(context, 1), Stop(context)));
}

TCommandResult ConfigurationVariableSetString(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationVariableSetString",
                           DefaultPad(context)->ConfigurationVariableSetString(TextParam(context, 0),
                                                                               TextParam(context, 1), Stop(context)));
}

TCommandResult ConfigurationSave(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationSave",
                           DefaultPad(context)->ConfigurationSave(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationRead(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationRead",
                           DefaultPad(context)->ConfigurationRead(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationSaveVariable(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(
        context, u"ConfigurationSaveVariable",
        DefaultPad(context)->ConfigurationSaveVariable(TextParam(context, 0), TextParam(context, 1), Stop(context)));
}

// ---- the configuration-handler component ----

TCommandResult ConfigurationHandlerStateGet(TCommandContext& context, THandlerInput)
{
    const std::uint8_t state = StateQuery(context, *DefaultPad(context), ComponentId(context));
    return StructResult(
        context, {{u"Id", Number(state)}, {u"Name", MakeSimpleVariable(ConfigurationHandlerStateToText(state, true))}});
}

TCommandResult ConfigurationHandlerSave(TCommandContext& context, THandlerInput)
{
    const std::u16string file = TextParam(context, 1);
    const std::uint32_t timeout = Optional<std::uint32_t>(context, 2, kLongWait, CardinalParam);
    RunHandlerJob(
        context,
        {u"ConfigurationHandlerConfigurationSave", configuration_handler::kSave, 31, u"could not save: ", timeout},
        [&](std::uint8_t* p) { PutAscii(p, 1, file, kFile30); });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerLoad(TCommandContext& context, THandlerInput)
{
    const std::u16string file = TextParam(context, 1);
    RunHandlerJob(context,
                  {u"ConfigurationHandlerConfigurationLoad", configuration_handler::kLoad, 32,
                   u"could not get variable: ", kShortWait},
                  [&](std::uint8_t* p) { PutAscii(p, 2, file, kFile30); });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerLoadTransferRam(TCommandContext& context, THandlerInput)
{
    const std::uint32_t timeout = CardinalParam(context, 1);
    RunHandlerJob(context,
                  {u"ConfigurationHandlerConfigurationLoadTransferRam", configuration_handler::kLoad, 2,
                   u"could not get variable: ", timeout},
                  [](std::uint8_t* p) { p[1] = 1; });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableGet(TCommandContext& context, THandlerInput)
{
    return TextResult(context, VariableGet(context, u"ConfigurationHandlerConfigurationVariableGet", kLongWait));
}

TCommandResult ConfigurationHandlerVariableGetString(TCommandContext& context, THandlerInput)
{
    const std::u16string value =
        VariableGet(context, u"ConfigurationHandlerConfigurationVariableGetString", kShortWait);
    return StreamResult(context, HexToBytes(value));
}

TCommandResult ConfigurationHandlerVariableSet(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    // The value's stream form: a number goes as its decimal digits.
    TBytes value(kValueBytes);
    const TSmartPointer<TStream> stream = StreamParam(context, 2);
    stream->SetPosition(0);
    value.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Read(value.data(), kValueBytes))));
    RunHandlerJob(context,
                  {u"ConfigurationHandlerConfigurationVariableSet", configuration_handler::kVariableSet, 61,
                   u"could not set variable: ", kLongWait, true, false},
                  [&](std::uint8_t* p) {
                      PutAscii(p, 1, variable, kName40);
                      std::copy(value.begin(), value.end(), p + 41);
                  });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableSetBytes(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    const std::u16string hex = BytesToHexPlain(StreamToBytes(StreamParam(context, 2)));
    RunHandlerJob(context,
                  {u"ConfigurationHandlerConfigurationVariableSetString", configuration_handler::kVariableSet, 61,
                   u"could not set variable: ", kLongWait, true, true},
                  [&](std::uint8_t* p) {
                      PutAscii(p, 1, variable, kName40);
                      PutAscii(p, 41, hex, kValueBytes);
                  });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableSave(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    const std::u16string file = TextParam(context, 2);
    RunHandlerJob(context,
                  {u"ConfigurationHandlerConfigurationVariableSave", configuration_handler::kVariableSave, 81,
                   u"could not save variable: ", kLongWait},
                  [&](std::uint8_t* p) {
                      PutAscii(p, 1, variable, kName60);
                      PutAscii(p, 61, file, kFile20);
                  });
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableReset(TCommandContext& context, THandlerInput)
{
    return VariableJob(context, u"ConfigurationHandlerConfigurationVariableReset",
                       configuration_handler::kVariableReset, u"could not reset variable: ");
}

TCommandResult ConfigurationHandlerVariablePersist(TCommandContext& context, THandlerInput)
{
    return VariableJob(context, u"ConfigurationHandlerConfigurationVariablePersist",
                       configuration_handler::kVariablePersist, u"could not save variable: ");
}

TCommandResult ConfigurationHandlerVariableInvalidate(TCommandContext& context, THandlerInput)
{
    return VariableJob(context, u"ConfigurationHandlerConfigurationVariableInvalidate",
                       configuration_handler::kVariableInvalidate, u"could not save variable: ");
}

// ---- the configuration tree ----

TCommandResult ConfigurationNodeGetName(TCommandContext& context, THandlerInput)
{
    return TreeText(context, u"ConfigurationNodeGetName", &TPadCom::ConfigurationNodeGetName);
}

TCommandResult ConfigurationNodeGetChildNodeCount(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationNodeGetChildNodeCount", &TPadCom::ConfigurationNodeGetChildNodeCount);
}

TCommandResult ConfigurationNodeGetValueCount(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationNodeGetValueCount", &TPadCom::ConfigurationNodeGetValueCount);
}

TCommandResult ConfigurationValueGetType(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationValueGetType", &TPadCom::ConfigurationValueGetType);
}

TCommandResult ConfigurationValueGetName(TCommandContext& context, THandlerInput)
{
    return TreeText(context, u"ConfigurationValueGetName", &TPadCom::ConfigurationValueGetName);
}

TCommandResult ConfigurationValueGetAccessRights(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationValueGetAccessRights", &TPadCom::ConfigurationValueGetAccessRights);
}

TCommandResult ConfigurationValueGetValue(TCommandContext& context, THandlerInput)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    const TPadComPtr pad = DefaultPad(context);
    std::uint32_t type = 0;
    std::uint8_t result = pad->ConfigurationValueGetType(path, type);
    if (result != 0) return PadMethodResult(context, u"ConfigurationValueGetType", result);
    TBytes value;
    result = pad->ConfigurationValueGetValue(path, value);
    if (result != 0) return PadMethodResult(context, u"ConfigurationValueGetValue", result);
    switch (type) {
    case kTypeU8:
        return IntResult(context, GetBufferU8(value, 0));
    case kTypeU16:
        return IntResult(context, GetBufferU16(value, 0));
    case kTypeU32:
        return IntResult(context, GetBufferU32(value, 0));
    case kTypeText: {
        const auto end = std::find(value.begin(), value.end(), 0);
        std::u16string text;
        for (auto it = value.begin(); it != end; ++it)
            text += static_cast<char16_t>(*it);
        return TextResult(context, text);
    }
    default:
        UnknownType(type);
    }
}

TCommandResult ConfigurationValueSetValue(TCommandContext& context, THandlerInput)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    const TPadComPtr pad = DefaultPad(context);
    std::uint32_t type = 0;
    const std::uint8_t typeResult = pad->ConfigurationValueGetType(path, type);
    if (typeResult != 0) return PadMethodResult(context, u"ConfigurationValueGetType", typeResult);
    TBytes value;
    switch (type) {
    case kTypeU8:
    case kTypeU16:
    case kTypeU32: {
        const auto number = static_cast<std::uint32_t>(context.ReadVariableStack(1)->GetValueAsInteger());
        const std::size_t width = type == kTypeU8 ? 1 : type == kTypeU16 ? 2 : 4;
        for (std::size_t i = 0; i < width; ++i)
            value.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        break;
    }
    case kTypeText: {
        const std::u16string text = TextParam(context, 1);
        // The pad takes at most 8 bytes; a longer text is refused, not cut.
        if (text.size() > kMaxValueWrite) {
            LogLine(context, u"configuration value text longer than 8 characters: " + UIntToStr(text.size()));
            return CRFailure;
        }
        value.resize(text.size());
        PutAscii(value.data(), 0, text, text.size());
        break;
    }
    default:
        UnknownType(type);
    }
    return PadMethodResult(context, u"ConfigurationValueSetValue", pad->ConfigurationValueSetValue(path, value));
}

TCommandResult ConfigurationPrintTree(TCommandContext& context, THandlerInput)
{
    // Only the root's name is asked for; no tree is printed.
    std::u16string name;
    return PadMethodResult(context, u"ConfigurationNodeGetName",
                           DefaultPad(context)->ConfigurationNodeGetName({}, name));
}

} // namespace kestrun::pad
