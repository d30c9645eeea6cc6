/*
 * Builds the display requests of a pad component and decodes the answers. The dimensions and the
 * power setting each take one Exchange call, whereas a screenshot is sent directly and its
 * announcement is then polled for in a loop that a caller's stop callback can end. Missing, short
 * or unsuccessful screenshot answers become exceptions prefixed with the command's name.
 */
#include "padcom/DisplayComponent.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <chrono>
#include <optional>
#include <thread>

namespace kestrun {

namespace {

constexpr std::uint32_t kPollTimeout = 10;
// Polls without an answer before the save gives up.
constexpr int kMaxWaits = 100;
constexpr auto kPollPause = std::chrono::milliseconds(1000);
// The pause between polls is slept in slices so that a stop ends it early.
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

// Calls stopRequested before each slice, up to about 20 times a pause (1000 / 50), so a callback
// that counts its calls sees these too. The steady clock keeps changes of the system time from
// altering the length.
void Pause(const std::function<bool()>& stopRequested)
{
    const auto until = std::chrono::steady_clock::now() + kPollPause;
    while (!stopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPauseSlice);
}

// The empty check must precede the read of Payload[0]. A message that fails here is dropped by the
// caller and counts as a poll without an answer.
bool IsSaveAnswer(const TSspMessage& message, std::int32_t componentId)
{
    return message.Header.IsValid && message.Header.MessageType == SMT_SSP &&
           message.Header.SspHeader.ComponentId == componentId && !message.Payload.empty() &&
           message.Payload[0] == display::kScreenSave;
}

} // namespace

void TDisplayComponent::ScreenSave(std::uint32_t screenId, const TBounds& bounds, std::u16string_view fileName,
                                   const std::function<bool()>& stopRequested) const
{
    const std::u16string prefix = ComponentPrefix(u"DisplayScreenSave");
    TSspMessage request = Request(static_cast<std::int32_t>(display::kScreenSaveLength), display::kScreenSave);
    std::uint8_t* payload = Payload(request);
    // Byte 0 holds the command, the five 32-bit fields fill bytes 1 to 20, and the name starts at
    // 21.
    PutU32(payload, 1, screenId);
    PutU32(payload, 5, bounds.x);
    PutU32(payload, 9, bounds.y);
    PutU32(payload, 13, bounds.width);
    PutU32(payload, 17, bounds.height);
    PutNarrowText(payload, 21, fileName, display::kFileNameLength);
    LogMessage(request);
    Pad().SendSspMessage(request);

    // The pad answers when the file is written; only a stop ends the wait
    // before the time-out.
    std::optional<TSspMessage> answer;
    int waits = 0;
    while (!stopRequested()) {
        TSspMessage received;
        // An exception does not end the wait: the poll goes on with a default-constructed message.
        try {
            received = Pad().ReceiveSspMessage(kPollTimeout);
        } catch (const std::exception&) {
            received = TSspMessage();
        }
        if (IsSaveAnswer(received, ComponentId())) {
            answer = std::move(received);
            break;
        }
        ++waits;
        LogText(prefix + u"waiting: " + IntToStr(waits));
        // Tested after the increment, so the 101st miss raises the time-out, after 100 pauses or
        // roughly 100 seconds plus the time spent receiving.
        if (waits > kMaxWaits) throw Exception(prefix + u"timeout");
        Pause(stopRequested);
    }
    // Only a stop leads here without an answer, since the time-out throws inside the loop.
    if (!answer) throw Exception(prefix + u"no result received");
    LogMessage(*answer);
    // IsSaveAnswer vouches for one byte only; the result code below is the second.
    NeedComponentPayload(*answer, 2, prefix);
    if (answer->Payload[1] != CPR_SUCCESS)
        throw Exception(prefix + u"some error occured: " + CprResultToText(answer->Payload[1], true));
}

TDisplayComponent::TDimensions TDisplayComponent::ScreenDimensionsGet(std::uint32_t screenId) const
{
    const std::u16string_view name = u"DisplayScreenDimensionsGet";
    TSspMessage request = Request(5, display::kDimensionsGet);
    PutU32(Payload(request), 1, screenId);
    const TSspMessage answer = Exchange(request, name, true);
    // The last value starts at byte 10 and takes four, hence 14.
    NeedComponentPayload(answer, 14, ComponentPrefix(name));
    return {S32At(answer.Payload, 6), S32At(answer.Payload, 10)};
}

void TDisplayComponent::PowerSet(bool on) const
{
    TSspMessage request = Request(2, display::kPowerSet);
    Payload(request)[1] = on ? 1 : 0;
    Exchange(request, u"DisplayPowerSet");
}

} // namespace kestrun
