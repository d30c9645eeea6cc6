// The pad commands of the signpad component: the pad's operating modes
// listed, read and switched, the sub-commands of each mode family (buttons,
// view sizes, button events, the boot screen's progress and texts), and the
// pad's reset and soft reset.

#include "base/Text.h"
#include "pad_commands/PadHandlers.h"
#include "pad_commands/PadUiRequest.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <vector>

namespace kestrun::pad {

namespace {

std::int32_t ComponentId(TCommandContext& context)
{
    return static_cast<std::int32_t>(CardinalParam(context, 0));
}

// A mode sub-command of `length` payload bytes ([1] mode id, [2] the
// sub-command), filled further by `fill`, exchanged and judged.
template <class TFill>
TSspMessage ModeCommand(TCommandContext& context, std::uint8_t subCommand, std::int32_t length,
                        std::u16string_view name, TFill fill)
{
    const std::int32_t componentId = ComponentId(context);
    const auto modeId = static_cast<std::uint8_t>(CardinalParam(context, 1));
    TSspMessage request;
    std::uint8_t* payload = NewComponentRequest(request, length, componentId, signpad::kModeCommand);
    payload[1] = modeId;
    payload[2] = subCommand;
    fill(payload);
    return ExchangeUiRequest(context, request, name);
}

TSspMessage ModeCommand(TCommandContext& context, std::uint8_t subCommand, std::u16string_view name)
{
    return ModeCommand(context, subCommand, 3, name, [](std::uint8_t*) {});
}

TCommandResult SizeResult(TCommandContext& context, std::uint8_t subCommand, std::u16string_view name)
{
    const TSspMessage answer = ModeCommand(context, subCommand, name);
    NeedAnswerBytes(answer, 12, name);
    return StructResult(context,
                        {{u"Width", Number(U32At(answer.Payload, 4))}, {u"Height", Number(U32At(answer.Payload, 8))}});
}

TCommandResult EventResult(TCommandContext& context, std::uint8_t subCommand, std::u16string_view name)
{
    const TSspMessage answer = ModeCommand(context, subCommand, name);
    NeedAnswerBytes(answer, 8, name);
    return IntResult(context, U32At(answer.Payload, 4));
}

TCommandResult BootText(TCommandContext& context, std::uint8_t subCommand, std::u16string_view name)
{
    const std::u16string text = TextParam(context, 2);
    ModeCommand(context, subCommand, 3 + signpad::kBootTextLength, name,
                [&](std::uint8_t* payload) { PutNarrowText(payload, 3, text, signpad::kBootTextLength); });
    return CRSuccess;
}

TCommandResult Plain(TCommandContext& context, std::uint8_t subCommand, std::u16string_view name)
{
    ModeCommand(context, subCommand, name);
    return CRSuccess;
}

} // namespace

TCommandResult SignPadReset(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = ComponentId(context);
    TSspMessage request;
    NewComponentRequest(request, 1, componentId, signpad::kReset);
    // The pad restarts at once and sends no answer.
    DefaultPad(context)->SendSspMessage(request);
    return CRSuccess;
}

TCommandResult SignPadResetSoft(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = ComponentId(context);
    const std::uint32_t strategy = CardinalParam(context, 1);
    TSspMessage request;
    PutU32(NewComponentRequest(request, 5, componentId, signpad::kResetSoft), 1, strategy);
    ExchangeUiRequest(context, request, u"SignPadResetSoft");
    return CRSuccess;
}

TCommandResult SignPadModeEnumerate(TCommandContext& context, THandlerInput)
{
    const std::u16string_view name = u"SignPadModeEnumerate";
    TSspMessage request;
    NewComponentRequest(request, 1, ComponentId(context), signpad::kModeEnumerate);
    const TSspMessage answer = ExchangeUiRequest(context, request, name);
    NeedAnswerBytes(answer, 3, name);
    const std::size_t count = answer.Payload[2];
    NeedAnswerBytes(answer, 3 + 4 * count, name);
    std::vector<TVariablePtr> modes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t type = U32At(answer.Payload, 3 + 4 * i);
        modes.push_back(StructOf(
            {{u"Type", Number(type)},
             {u"Name", MakeSimpleVariable(SignPadModeTypeToText(static_cast<std::int8_t>(type & 0xFF), true))}}));
    }
    return ArrayResult(context, modes);
}

TCommandResult SignPadModeCurrentGet(TCommandContext& context, THandlerInput)
{
    const std::u16string_view name = u"SignPadModeCurrentGet";
    TSspMessage request;
    NewComponentRequest(request, 1, ComponentId(context), signpad::kModeCurrentGet);
    const TSspMessage answer = ExchangeUiRequest(context, request, name);
    NeedAnswerBytes(answer, 3, name);
    return IntResult(context, answer.Payload[2]);
}

TCommandResult SignPadModeCurrentSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = ComponentId(context);
    const auto modeId = static_cast<std::uint8_t>(CardinalParam(context, 1));
    const std::uint32_t enter = CardinalParam(context, 2);
    const std::uint32_t leave = CardinalParam(context, 3);
    TSspMessage request;
    std::uint8_t* payload = NewComponentRequest(request, 10, componentId, signpad::kModeCurrentSet);
    payload[1] = modeId;
    PutU32(payload, 2, enter);
    PutU32(payload, 6, leave);
    ExchangeUiRequest(context, request, u"SignPadModeCurrentSet");
    return CRSuccess;
}

TCommandResult SignPadModeDocSignButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kButtonsRefresh, u"SignPadModeDocSignButtonsRefresh");
}

TCommandResult SignPadModeDocSignScrollViewSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, signpad::kSizeGet, u"SignPadModeDocSignScrollViewSizGet");
}

TCommandResult SignPadModeDocSignButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, signpad::kButtonLastEventGet, u"SignPadModeDocSignButtonLastEventGet");
}

TCommandResult SignPadModeDocViewButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kButtonsRefresh, u"SignPadModeDocViewButtonsRefresh");
}

TCommandResult SignPadModeDocViewScrollViewSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, signpad::kSizeGet, u"SignPadModeDocViewScrollViewSizGet");
}

TCommandResult SignPadModeDocViewButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, signpad::kButtonLastEventGet, u"SignPadModeDocViewButtonLastEventGet");
}

TCommandResult SignPadModeSignatureButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kButtonsRefresh, u"SignPadModeSignatureButtonsRefresh");
}

TCommandResult SignPadModeSignatureSignInfoSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, signpad::kSizeGet, u"SignPadModeSignatureSignInfoSizeGet");
}

TCommandResult SignPadModeSignatureButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, signpad::kButtonLastEventGet, u"SignPadModeSignatureButtonLastEventGet");
}

TCommandResult SignPadModeSignatureConfirmButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, signpad::kConfirmButtonLastEventGet, u"SignPadModeSignatureConfirmButtonLastEventGet");
}

TCommandResult SignPadModeBootProgressSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t progress = CardinalParam(context, 2);
    ModeCommand(context, signpad::kBootProgressSet, 7, u"SignPadModeBootProgressSet",
                [&](std::uint8_t* payload) { PutU32(payload, 3, progress); });
    return CRSuccess;
}

TCommandResult SignPadModeBootSerialSet(TCommandContext& context, THandlerInput)
{
    return BootText(context, signpad::kBootSerialSet, u"SignPadModeBootSerialSet");
}

TCommandResult SignPadModeBootSerialReset(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kBootSerialReset, u"SignPadModeBootSerialReset");
}

TCommandResult SignPadModeBootVersionSet(TCommandContext& context, THandlerInput)
{
    return BootText(context, signpad::kBootVersionSet, u"SignPadModeBootVersionSet");
}

TCommandResult SignPadModeBootVersionReset(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kBootVersionReset, u"SignPadModeBootVersionReset");
}

TCommandResult SignPadModeBootRefresh(TCommandContext& context, THandlerInput)
{
    return Plain(context, signpad::kBootRefresh, u"SignPadModeBootRefresh");
}

} // namespace kestrun::pad
