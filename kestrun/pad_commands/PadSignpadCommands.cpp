// The pad commands of the signpad component: the pad's operating modes
// listed, read and switched, the sub-commands of each mode family (buttons,
// view sizes, button events, the boot screen's progress and texts), and the
// pad's reset and soft reset.

#include "base/Text.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SignpadComponent.h"

#include <vector>

namespace kestrun::pad {

namespace {

// Read as a cardinal and then turned into the signed id the component takes, so 0xFFFFFFFF becomes
// -1.
std::int32_t ComponentId(TCommandContext& context)
{
    return static_cast<std::int32_t>(CardinalParam(context, 0));
}

// Only the low byte of the parameter is kept: 259 (0x103) selects mode 3.
std::uint8_t ModeId(TCommandContext& context)
{
    return static_cast<std::uint8_t>(CardinalParam(context, 1));
}

// Builds a fresh component on the default pad for each command, so nothing is carried from one
// command to the next here. The context's logger goes with it.
TSignpadComponent Signpad(TCommandContext& context, std::int32_t componentId)
{
    return TSignpadComponent(DefaultPad(context), componentId, context.Logger());
}

// The component and mode of a mode sub-command: parameters 0 and 1.
struct TMode {
    // Held by value, so the component lives as long as the TMode that a command keeps in a local.
    TSignpadComponent component;
    std::uint8_t id;
};

// Both ids are read before Signpad asks for the default pad. Parameters 0 and 1 are used up here,
// which is why further parameters of a mode command start at 2.
TMode Mode(TCommandContext& context)
{
    const std::int32_t componentId = ComponentId(context);
    const std::uint8_t modeId = ModeId(context);
    return {Signpad(context, componentId), modeId};
}

// Shared by the three size commands, which differ only in the name they pass along. The mode id
// comes from the script and is not compared here with the mode family in that name.
TCommandResult SizeResult(TCommandContext& context, std::u16string_view name)
{
    const TMode mode = Mode(context);
    const TSignpadComponent::TSize size = mode.component.SizeGet(mode.id, name);
    return StructResult(context, {{u"Width", Number(size.width)}, {u"Height", Number(size.height)}});
}

// Serves the document signing, document viewing and signature modes; the confirm button has a
// component method of its own and does not come through here.
TCommandResult EventResult(TCommandContext& context, std::u16string_view name)
{
    const TMode mode = Mode(context);
    return IntResult(context, mode.component.ButtonLastEventGet(mode.id, name));
}

// The component call returns no status that is looked at, so reaching the next line counts as
// success.
TCommandResult ButtonsRefresh(TCommandContext& context, std::u16string_view name)
{
    const TMode mode = Mode(context);
    mode.component.ButtonsRefresh(mode.id, name);
    return CRSuccess;
}

} // namespace

// Needs only the component id, so it goes without Mode, which would also read parameter 1 as a
// mode.
TCommandResult SignPadReset(TCommandContext& context, THandlerInput)
{
    Signpad(context, ComponentId(context)).Reset();
    return CRSuccess;
}

// Parameter 1 is the strategy here, not a mode id, and keeps its full 32 bits; using Mode would
// cut it to a byte.
TCommandResult SignPadResetSoft(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = ComponentId(context);
    const std::uint32_t strategy = CardinalParam(context, 1);
    Signpad(context, componentId).ResetSoft(strategy);
    return CRSuccess;
}

TCommandResult SignPadModeEnumerate(TCommandContext& context, THandlerInput)
{
    std::vector<TVariablePtr> modes;
    // Type keeps all 32 bits while the name is looked up from the low byte, taken as signed:
    // 0x0102 is named as 2, 0x00FF as -1. The component is a temporary that, before C++23, is gone
    // once the loop starts, so ModeEnumerate has to return its list by value.
    for (const std::uint32_t type : Signpad(context, ComponentId(context)).ModeEnumerate())
        modes.push_back(StructOf(
            {{u"Type", Number(type)},
             {u"Name", MakeSimpleVariable(SignPadModeTypeToText(static_cast<std::int8_t>(type & 0xFF), true))}}));
    return ArrayResult(context, modes);
}

// Gives the mode as a plain integer; unlike SignPadModeEnumerate it adds no name.
TCommandResult SignPadModeCurrentGet(TCommandContext& context, THandlerInput)
{
    return IntResult(context, Signpad(context, ComponentId(context)).ModeCurrentGet());
}

// Parameters are component, mode, enter and leave, in that order. All four are read before the
// default pad is asked for, and the last two go on as full cardinals.
TCommandResult SignPadModeCurrentSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = ComponentId(context);
    const std::uint8_t modeId = ModeId(context);
    const std::uint32_t enter = CardinalParam(context, 2);
    const std::uint32_t leave = CardinalParam(context, 3);
    Signpad(context, componentId).ModeCurrentSet(modeId, enter, leave);
    return CRSuccess;
}

TCommandResult SignPadModeDocSignButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return ButtonsRefresh(context, u"SignPadModeDocSignButtonsRefresh");
}

TCommandResult SignPadModeDocSignScrollViewSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, u"SignPadModeDocSignScrollViewSizGet");
}

TCommandResult SignPadModeDocSignButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, u"SignPadModeDocSignButtonLastEventGet");
}

TCommandResult SignPadModeDocViewButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return ButtonsRefresh(context, u"SignPadModeDocViewButtonsRefresh");
}

TCommandResult SignPadModeDocViewScrollViewSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, u"SignPadModeDocViewScrollViewSizGet");
}

TCommandResult SignPadModeDocViewButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, u"SignPadModeDocViewButtonLastEventGet");
}

TCommandResult SignPadModeSignatureButtonsRefresh(TCommandContext& context, THandlerInput)
{
    return ButtonsRefresh(context, u"SignPadModeSignatureButtonsRefresh");
}

TCommandResult SignPadModeSignatureSignInfoSizeGet(TCommandContext& context, THandlerInput)
{
    return SizeResult(context, u"SignPadModeSignatureSignInfoSizeGet");
}

TCommandResult SignPadModeSignatureButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    return EventResult(context, u"SignPadModeSignatureButtonLastEventGet");
}

// Uses Mode directly instead of EventResult because ConfirmButtonLastEventGet takes only the mode
// id and no name.
TCommandResult SignPadModeSignatureConfirmButtonLastEventGet(TCommandContext& context, THandlerInput)
{
    const TMode mode = Mode(context);
    return IntResult(context, mode.component.ConfirmButtonLastEventGet(mode.id));
}

// The progress value is passed on as given; no range is applied at this point.
TCommandResult SignPadModeBootProgressSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t progress = CardinalParam(context, 2);
    const TMode mode = Mode(context);
    mode.component.BootProgressSet(mode.id, progress);
    return CRSuccess;
}

// The text is fetched before Mode asks for the pad. An empty text is handed to BootSerialSet like
// any other and is not turned into a reset here.
TCommandResult SignPadModeBootSerialSet(TCommandContext& context, THandlerInput)
{
    const std::u16string serial = TextParam(context, 2);
    const TMode mode = Mode(context);
    mode.component.BootSerialSet(mode.id, serial);
    return CRSuccess;
}

// Takes no text, only component and mode: going back is a component call of its own, separate from
// setting a serial.
TCommandResult SignPadModeBootSerialReset(TCommandContext& context, THandlerInput)
{
    const TMode mode = Mode(context);
    mode.component.BootSerialReset(mode.id);
    return CRSuccess;
}

// Follows the same order as the serial: text from parameter 2 first, then the component.
TCommandResult SignPadModeBootVersionSet(TCommandContext& context, THandlerInput)
{
    const std::u16string version = TextParam(context, 2);
    const TMode mode = Mode(context);
    mode.component.BootVersionSet(mode.id, version);
    return CRSuccess;
}

TCommandResult SignPadModeBootVersionReset(TCommandContext& context, THandlerInput)
{
    const TMode mode = Mode(context);
    mode.component.BootVersionReset(mode.id);
    return CRSuccess;
}

// The boot commands above do not call BootRefresh themselves, so a script can set progress, serial
// and version first and then ask for one refresh.
TCommandResult SignPadModeBootRefresh(TCommandContext& context, THandlerInput)
{
    const TMode mode = Mode(context);
    mode.component.BootRefresh(mode.id);
    return CRSuccess;
}

} // namespace kestrun::pad
