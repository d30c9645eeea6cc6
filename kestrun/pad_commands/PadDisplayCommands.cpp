// The pad commands of the display component: a screenshot that the pad
// saves as one of its files and announces later on its own, the screen's
// dimensions and the display's power.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/DisplayComponent.h"

namespace kestrun::pad {

namespace {

TDisplayComponent Display(TCommandContext& context, std::int32_t componentId)
{
    return TDisplayComponent(DefaultPad(context), componentId, context.Logger());
}

} // namespace

TCommandResult DisplayScreenSave(TCommandContext& context, THandlerInput)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const std::uint32_t screenId = CardinalParam(context, 1);
    const std::u16string fileName = TextParam(context, 2);
    // The pad saves the screen as one of its files: the name is refused as
    // the file commands refuse it.
    if (!PadFileNameFits(context, fileName)) return CRFailure;
    TDisplayComponent::TBounds bounds;
    try {
        bounds = {CardinalParam(context, 3), CardinalParam(context, 4), CardinalParam(context, 5),
                  CardinalParam(context, 6)};
    } catch (...) {
        LogLine(context, u"using default bounds");
        bounds = {};
    }
    // The wait keeps the command processor's lock; only a stop ends it early.
    Display(context, componentId).ScreenSave(screenId, bounds, fileName, [&] { return Terminating(context); });
    return CRSuccess;
}

TCommandResult DisplayScreenDimensionsGet(TCommandContext& context, THandlerInput)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const std::uint32_t screenId = CardinalParam(context, 1);
    const TDisplayComponent::TDimensions dimensions = Display(context, componentId).ScreenDimensionsGet(screenId);
    return StructResult(context, {{u"X", Number(dimensions.x)}, {u"Y", Number(dimensions.y)}});
}

TCommandResult DisplayPowerSet(TCommandContext& context, THandlerInput)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const bool on = BoolParam(context, 1);
    Display(context, componentId).PowerSet(on);
    return CRSuccess;
}

} // namespace kestrun::pad
