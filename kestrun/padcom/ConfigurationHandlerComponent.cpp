/*
 * Turns configuration commands into fixed-length requests and sees the pad's job through to its
 * end. The command methods fill a payload and hand it to RunJob, which sends it, has Check judge
 * the answer, and then has WaitUntilNotBusy poll StateGet until the job is neither waiting nor
 * running. Only a finished state counts as success; another last state raises an Exception that
 * starts with the command's name. A variable's get adds a second request, sent once the job has
 * finished, to fetch the value.
 */
#include "padcom/ConfigurationHandlerComponent.h"

#include "base/Exceptions.h"
#include "base/StopWatch.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun {

namespace {

namespace handler = configuration_handler;

constexpr std::uint32_t kStateTimeout = 10000;
constexpr auto kPollPause = std::chrono::milliseconds(100);

// A state other than these two ends the wait, even an unknown one; RunJob then decides whether it
// was a success.
bool Busy(std::uint8_t state)
{
    return state == CHS_WAITING || state == CHS_RUNNING;
}

} // namespace

// What RunJob needs besides the request. The texts are views, so what they point to must outlive
// the call. `timeout` bounds the polling for the job's end in milliseconds, not the wait for the
// answer to the request itself.
struct TConfigurationHandlerComponent::TJob {
    std::u16string_view name;    // in the failure texts
    std::u16string_view failure; // words before the final state
    std::uint32_t timeout;
    bool logRequest = false;  // a "request:" line and the request
    bool logResponse = false; // a "response:" line and the answer, also when none came
};

TConfigurationHandlerComponent::TConfigurationHandlerComponent(TPadCom& pad, std::int32_t componentId, TLoggerPtr log,
                                                               TStopRequest stopRequested)
    : TComponent(pad, componentId, std::move(log)), m_stopRequested(std::move(stopRequested))
{
}

TConfigurationHandlerComponent::TConfigurationHandlerComponent(TPadComPtr pad, std::int32_t componentId, TLoggerPtr log,
                                                               TStopRequest stopRequested)
    : TComponent(std::move(pad), componentId, std::move(log)), m_stopRequested(std::move(stopRequested))
{
}

void TConfigurationHandlerComponent::Check(const TSspMessage& answer, const std::u16string& prefix) const
{
    // The order matters: the header first, then the length, and only then may byte 1 be read. A
    // missing or short answer raises without a log entry.
    if (!answer.Header.IsValid) throw Exception(prefix + u"no result received");
    NeedComponentPayload(answer, 2, prefix);
    if (answer.Payload[1] != CPR_SUCCESS) {
        LogMessage(answer);
        throw Exception(prefix + u"some error occured: " + CprResultToText(answer.Payload[1], true));
    }
}

std::uint8_t TConfigurationHandlerComponent::StateGet() const
{
    const std::u16string prefix = ComponentPrefix(u"ConfigurationHandlerConfigurationStateGetImplementation");
    TSspMessage request = Request(1, handler::kStateGet);
    // Send and not Exchange, which would either log every answer or raise on an error result
    // without logging it.
    const TSspMessage answer = Send(request, kStateTimeout);
    Check(answer, prefix);
    // The component id is read only from an SSP message. Another message type counts as component
    // 0, which fails unless this component's own id is 0.
    const std::int32_t answeredBy = answer.Header.MessageType == SMT_SSP ? answer.Header.SspHeader.ComponentId : 0;
    if (answeredBy != ComponentId()) {
        LogMessage(answer);
        throw Exception(prefix + u"unknown respons component id: " + IntToStr(answeredBy));
    }
    if (answer.Payload[0] != handler::kStateGet) {
        LogMessage(answer);
        throw Exception(prefix + u"unknown respons message id: " + UIntToStr(answer.Payload[0]));
    }
    // Check has vouched for two bytes only; the state is the third.
    NeedComponentPayload(answer, 3, prefix);
    return answer.Payload[2];
}

std::uint8_t TConfigurationHandlerComponent::WaitUntilNotBusy(std::uint32_t timeout) const
{
    LogText(u"ConfigurationHandlerConfigurationStateWaitUntilNotBusy: timeout: " + UIntToStr(timeout));
    TStopWatch watch;
    watch.Start();
    std::int64_t elapsed = 0;
    std::uint8_t state = StateGet();
    // The time is taken after the pause and before the query that follows it. With a timeout of
    // 250 and quick answers the checks see about 0, 100, 200 and 300 ms, which makes four queries;
    // with 0 there is one query and no pause. A slow query can stretch the wait beyond `timeout`,
    // as each has its own time-out. An empty stop request is tested before it is called, because
    // calling an empty std::function throws.
    while (Busy(state) && elapsed < static_cast<std::int64_t>(timeout) && !(m_stopRequested && m_stopRequested())) {
        std::this_thread::sleep_for(kPollPause);
        elapsed = watch.GetTime();
        state = StateGet();
    }
    LogText(u"ConfigurationHandlerConfigurationStateWaitUntilNotBusy: time used: " + IntToStr(elapsed));
    return state;
}

void TConfigurationHandlerComponent::RunJob(const TJob& job, TSspMessage& request) const
{
    const std::u16string prefix = ComponentPrefix(job.name);
    if (job.logRequest) {
        LogText(u"request:");
        LogMessage(request);
    }
    // The answer is taken unjudged, so that the response can be logged before Check raises on it.
    const TSspMessage answer = Send(request);
    if (job.logResponse) {
        LogText(u"response:");
        LogMessage(answer);
    }
    // A success here covers the request alone; how the job itself ended shows only in the state
    // polled below. A failure while polling raises under StateGet's own prefix, not under this
    // job's.
    Check(answer, prefix);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint8_t state = WaitUntilNotBusy(job.timeout);
    // A wait cut short by its time-out or by a stop ends here too, with the busy state in the
    // text, e.g. "[0x02]CHS_RUNNING". The exception therefore does not mean that the pad has
    // stopped working on the job.
    if (state != CHS_FINISHED)
        throw Exception(prefix + std::u16string(job.failure) + ConfigurationHandlerStateToText(state, true));
}

void TConfigurationHandlerComponent::Save(std::u16string_view file, std::uint32_t timeout) const
{
    TSspMessage request = Request(handler::kSaveLength, handler::kSave);
    // A longer name is cut without an error, and a shorter one leaves zeros behind it.
    PutAsciiText(Payload(request), 1, file, handler::kFileNameLength);
    RunJob({u"ConfigurationHandlerConfigurationSave", u"could not save: ", timeout}, request);
}

void TConfigurationHandlerComponent::Load(std::u16string_view file) const
{
    TSspMessage request = Request(handler::kLoadLength, handler::kLoad);
    // Byte 1 tells the two kinds of load apart, since both use the same message id; the file name
    // therefore starts at byte 2.
    Payload(request)[1] = handler::kLoadFromFile;
    PutAsciiText(Payload(request), 2, file, handler::kFileNameLength);
    RunJob({u"ConfigurationHandlerConfigurationLoad", u"could not get variable: ", kShortWait}, request);
}

void TConfigurationHandlerComponent::LoadTransferRam(std::uint32_t timeout) const
{
    TSspMessage request = Request(handler::kLoadTransferRamLength, handler::kLoad);
    Payload(request)[1] = handler::kLoadFromTransferRam;
    RunJob({u"ConfigurationHandlerConfigurationLoadTransferRam", u"could not get variable: ", timeout}, request);
}

// The get job, then message 19 again for the value of the finished job.
std::u16string TConfigurationHandlerComponent::GetVariable(std::u16string_view name, std::u16string_view variable,
                                                           std::uint32_t timeout) const
{
    // Both requests have the same layout and differ only in the sub-command of byte 1. The first
    // must have finished before the second asks for the result, and RunJob raises if it has not.
    TSspMessage request = Request(handler::kVariableGetLength, handler::kVariableGet);
    Payload(request)[1] = handler::kGetStart;
    PutAsciiText(Payload(request), 2, variable, handler::kNameLength);
    RunJob({name, u"could not get variable: ", timeout}, request);

    TSspMessage fetch = Request(handler::kVariableGetLength, handler::kVariableGet);
    Payload(fetch)[1] = handler::kGetResult;
    PutAsciiText(Payload(fetch), 2, variable, handler::kNameLength);
    // This answer carries the value itself, so it is sent directly and no state is polled after
    // it.
    const TSspMessage answer = Send(fetch);
    Check(answer, ComponentPrefix(name));
    // The value's text from byte 3, up to its first zero.
    constexpr std::size_t kValueAt = 3;
    std::u16string value;
    // Three limits end the text: the end of the payload, the longest value and a zero byte. The
    // payload {19, 1, 0, '8', '0', 0, 'x'} gives "80", and one that ends before byte 3 gives an
    // empty text, not a failure.
    for (std::size_t i = kValueAt;
         i < answer.Payload.size() && i < kValueAt + handler::kValueLength && answer.Payload[i] != 0; ++i)
        value += static_cast<char16_t>(answer.Payload[i]);
    return value;
}

std::u16string TConfigurationHandlerComponent::VariableGet(std::u16string_view variable) const
{
    return GetVariable(u"ConfigurationHandlerConfigurationVariableGet", variable, kLongWait);
}

std::u16string TConfigurationHandlerComponent::VariableGetString(std::u16string_view variable) const
{
    return GetVariable(u"ConfigurationHandlerConfigurationVariableGetString", variable, kShortWait);
}

void TConfigurationHandlerComponent::VariableSet(std::u16string_view variable,
                                                 std::span<const std::uint8_t> value) const
{
    TSspMessage request = Request(handler::kVariableSetLength, handler::kVariableSet);
    PutAsciiText(Payload(request), 1, variable, handler::kSetNameLength);
    // The smaller of the two sizes keeps the copy inside the value field, which follows the 40
    // bytes of the name at byte 41. Surplus bytes are dropped, and a short value leaves zeros
    // behind it.
    std::copy_n(value.begin(), std::min(value.size(), handler::kSetValueLength),
                Payload(request) + 1 + handler::kSetNameLength);
    RunJob({u"ConfigurationHandlerConfigurationVariableSet", u"could not set variable: ", kLongWait, true, false},
           request);
}

void TConfigurationHandlerComponent::VariableSetString(std::u16string_view variable, std::u16string_view hex) const
{
    TSspMessage request = Request(handler::kVariableSetLength, handler::kVariableSet);
    PutAsciiText(Payload(request), 1, variable, handler::kSetNameLength);
    // The hex digits go out as characters and are not decoded here: "0A0B" fills four bytes of the
    // field, so it holds ten pairs at most.
    PutAsciiText(Payload(request), 1 + handler::kSetNameLength, hex, handler::kSetValueLength);
    RunJob({u"ConfigurationHandlerConfigurationVariableSetString", u"could not set variable: ", kLongWait, true, true},
           request);
}

void TConfigurationHandlerComponent::VariableSave(std::u16string_view variable, std::u16string_view file) const
{
    TSspMessage request = Request(handler::kVariableSaveLength, handler::kVariableSave);
    PutAsciiText(Payload(request), 1, variable, handler::kNameLength);
    // The file name has a fixed place after the whole name field, at byte 61, however short the
    // variable's name is.
    PutAsciiText(Payload(request), 1 + handler::kNameLength, file, handler::kVariableFileNameLength);
    RunJob({u"ConfigurationHandlerConfigurationVariableSave", u"could not save variable: ", kLongWait}, request);
}

// Messages 22 to 24: the variable's name alone.
void TConfigurationHandlerComponent::VariableJob(std::u16string_view name, std::uint8_t messageId,
                                                 std::u16string_view failure, std::u16string_view variable) const
{
    // These messages share one layout, so the message id alone tells the pad which job to start.
    TSspMessage request = Request(handler::kVariableLength, messageId);
    PutAsciiText(Payload(request), 1, variable, handler::kNameLength);
    RunJob({name, failure, kLongWait}, request);
}

void TConfigurationHandlerComponent::VariableReset(std::u16string_view variable) const
{
    VariableJob(u"ConfigurationHandlerConfigurationVariableReset", handler::kVariableReset,
                u"could not reset variable: ", variable);
}

void TConfigurationHandlerComponent::VariablePersist(std::u16string_view variable) const
{
    VariableJob(u"ConfigurationHandlerConfigurationVariablePersist", handler::kVariablePersist,
                u"could not save variable: ", variable);
}

void TConfigurationHandlerComponent::VariableInvalidate(std::u16string_view variable) const
{
    VariableJob(u"ConfigurationHandlerConfigurationVariableInvalidate", handler::kVariableInvalidate,
                u"could not save variable: ", variable);
}

} // namespace kestrun
