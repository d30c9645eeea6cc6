// The pad commands of the display component: a screenshot that the pad
// saves as one of its files and announces later on its own, the screen's
// dimensions and the display's power.

#include "base/Exceptions.h"
#include "base/Text.h"
#include "pad_commands/PadHandlers.h"
#include "pad_commands/PadUiRequest.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SspTools.h"

#include <chrono>
#include <thread>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kPollTimeout = 10;
// Polls without an answer before the save gives up.
constexpr int kMaxWaits = 100;
constexpr auto kPollPause = std::chrono::milliseconds(1000);
// The pause between polls is slept in slices so that a stop ends it early.
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

struct TBounds {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

void Pause(const TCommandContext& context)
{
    const auto until = std::chrono::steady_clock::now() + kPollPause;
    while (!Terminating(context) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPauseSlice);
}

bool IsSaveAnswer(const TSspMessage& message, std::int32_t componentId)
{
    return message.Header.IsValid && message.Header.MessageType == SMT_SSP &&
           message.Header.SspHeader.ComponentId == componentId && !message.Payload.empty() &&
           message.Payload[0] == display::kScreenSave;
}

} // namespace

TCommandResult DisplayScreenSave(TCommandContext& context, THandlerInput)
{
    const std::u16string prefix = ComponentPrefix(u"DisplayScreenSave");
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const std::uint32_t screenId = CardinalParam(context, 1);
    const std::u16string fileName = TextParam(context, 2);
    TBounds bounds;
    try {
        bounds = {CardinalParam(context, 3), CardinalParam(context, 4), CardinalParam(context, 5),
                  CardinalParam(context, 6)};
    } catch (...) {
        LogLine(context, u"using default bounds");
        bounds = {};
    }

    TSspMessage request;
    std::uint8_t* payload = NewComponentRequest(request, display::kScreenSaveLength, componentId, display::kScreenSave);
    PutU32(payload, 1, screenId);
    PutU32(payload, 5, bounds.x);
    PutU32(payload, 9, bounds.y);
    PutU32(payload, 13, bounds.width);
    PutU32(payload, 17, bounds.height);
    PutNarrowText(payload, 21, fileName, display::kFileNameLength);
    LogSspMessage(context.Logger(), request);
    const TPadComPtr pad = DefaultPad(context);
    pad->SendSspMessage(request);

    // The pad answers when the file is written; the wait keeps the command
    // processor's lock, and only a stop ends it before the time-out.
    std::optional<TSspMessage> answer;
    int waits = 0;
    while (!Terminating(context)) {
        TSspMessage received;
        try {
            received = pad->ReceiveSspMessage(kPollTimeout);
        } catch (const std::exception&) {
            received = TSspMessage();
        }
        if (IsSaveAnswer(received, componentId)) {
            answer = std::move(received);
            break;
        }
        ++waits;
        LogLine(context, prefix + u"waiting: " + IntToStr(waits));
        if (waits > kMaxWaits) throw Exception(prefix + u"timeout");
        Pause(context);
    }
    if (!answer) throw Exception(prefix + u"no result received");
    LogSspMessage(context.Logger(), *answer);
    NeedComponentPayload(*answer, 2, prefix);
    if (answer->Payload[1] != 1)
        throw Exception(prefix + u"some error occured: " + CprResultToText(answer->Payload[1], true));
    return CRSuccess;
}

TCommandResult DisplayScreenDimensionsGet(TCommandContext& context, THandlerInput)
{
    const std::u16string_view name = u"DisplayScreenDimensionsGet";
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const std::uint32_t screenId = CardinalParam(context, 1);
    TSspMessage request;
    PutU32(NewComponentRequest(request, 5, componentId, display::kDimensionsGet), 1, screenId);
    const TSspMessage answer = ExchangeUiRequest(context, request, name);
    NeedAnswerBytes(answer, 14, name);
    return StructResult(context, {{u"X", Number(S32At(answer.Payload, 6))}, {u"Y", Number(S32At(answer.Payload, 10))}});
}

TCommandResult DisplayPowerSet(TCommandContext& context, THandlerInput)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const bool on = BoolParam(context, 1);
    TSspMessage request;
    NewComponentRequest(request, 2, componentId, display::kPowerSet)[1] = on ? 1 : 0;
    ExchangeUiRequest(context, request, u"DisplayPowerSet", false);
    return CRSuccess;
}

} // namespace kestrun::pad
