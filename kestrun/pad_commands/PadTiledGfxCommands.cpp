// The pad commands of the tiled graphics element handler: an element's
// status, its set-up and removal, updates of a tile range from the transfer
// RAM, a pad file or one colour, and its background colour.

#include "base/Stream.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/TiledGfxComponent.h"

namespace kestrun::pad {

namespace {

using TColor = TTiledGfxComponent::TColor;

// The component (parameter 0) and the element id (parameter 1). The pad is
// asked for once every parameter is read.
struct TElement {
    std::int32_t componentId;
    std::uint8_t id;

    TTiledGfxComponent Component(TCommandContext& context) const
    {
        return TTiledGfxComponent(DefaultPad(context), componentId, context.Logger());
    }
};

TElement Element(TCommandContext& context)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const auto elementId = static_cast<std::uint8_t>(CardinalParam(context, 1));
    return {componentId, elementId};
}

std::uint16_t U16Param(TCommandContext& context, int index)
{
    return static_cast<std::uint16_t>(CardinalParam(context, index));
}

// The tiles of an update: parameters 2 to 5.
TTiledGfxComponent::TTiles TilesParam(TCommandContext& context)
{
    TTiledGfxComponent::TTiles tiles;
    tiles.topLeftX = U16Param(context, 2);
    tiles.topLeftY = U16Param(context, 3);
    tiles.sizeX = U16Param(context, 4);
    tiles.sizeY = U16Param(context, 5);
    return tiles;
}

// The first 4 bytes of the colour stream; a shorter stream leaves zeros.
TColor ColorParam(TCommandContext& context, int index)
{
    const TSmartPointer<TStream> stream = StreamParam(context, index);
    TColor color{};
    std::int64_t filled = 0;
    while (filled < 4) {
        const std::int64_t n = stream->Read(color.data() + filled, 4 - filled);
        if (n <= 0) break;
        filled += n;
    }
    return color;
}

TVariablePtr Point(const TTiledGfxComponent::TPoint& point)
{
    return StructOf({{u"x", Number(point.x)}, {u"y", Number(point.y)}});
}

TVariablePtr Range(const TTiledGfxComponent::TRange& range)
{
    return StructOf({{u"topLeft", Point(range.topLeft)}, {u"size", Point(range.size)}});
}

} // namespace

TCommandResult TiledGfxStatusGet(TCommandContext& context, THandlerInput)
{
    const TElement element = Element(context);
    const TTiledGfxComponent::TStatus s = element.Component(context).StatusGet(element.id);
    return StructResult(
        context, {{u"elementId", Number(s.elementId)},
                  {u"status", StructOf({{u"id", Number(s.status)},
                                        {u"name", MakeSimpleVariable(TiledGfxElementHandlerStatusToText(s.status))}})},
                  {u"backgroundColor", Number(s.backgroundColor)},
                  {u"tileSize", Point(s.tileSize)},
                  {u"virtualTileCount", Point(s.virtualTileCount)},
                  {u"visibleTileOffset", Point(s.visibleTileOffset)},
                  {u"tileBounds", Range(s.tileBounds)},
                  {u"nextInvalidTiles", Range(s.nextInvalidTiles)}});
}

TCommandResult TiledGfxInitialize(TCommandContext& context, THandlerInput)
{
    const TElement element = Element(context);
    TTiledGfxComponent::TSetup setup;
    setup.sizeX = U16Param(context, 2);
    setup.sizeY = U16Param(context, 3);
    setup.countX = U16Param(context, 4);
    setup.countY = U16Param(context, 5);
    setup.visibleOffsetX = U16Param(context, 6);
    setup.visibleOffsetY = U16Param(context, 7);
    setup.virtualCountX = U16Param(context, 8);
    setup.virtualCountY = U16Param(context, 9);
    element.Component(context).Initialize(element.id, setup);
    return CRSuccess;
}

TCommandResult TiledGfxDeinitialize(TCommandContext& context, THandlerInput)
{
    const TElement element = Element(context);
    element.Component(context).Deinitialize(element.id);
    return CRSuccess;
}

TCommandResult TiledGfxUpdateFromBuffer(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 6);
    const std::uint32_t size = CardinalParam(context, 7);
    const TElement element = Element(context);
    const TTiledGfxComponent::TTiles tiles = TilesParam(context);
    element.Component(context).UpdateFromBuffer(element.id, tiles, address, size);
    return CRSuccess;
}

TCommandResult TiledGfxUpdateFromFile(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 6);
    // A pad file (the field holds 32 bytes, a pad's names 20): a name the
    // pad cannot hold is refused as the file commands refuse it.
    if (!PadFileNameFits(context, fileName)) return CRFailure;
    const TElement element = Element(context);
    const TTiledGfxComponent::TTiles tiles = TilesParam(context);
    element.Component(context).UpdateFromFile(element.id, tiles, fileName);
    return CRSuccess;
}

TCommandResult TiledGfxUpdateFromColor(TCommandContext& context, THandlerInput)
{
    const TColor color = ColorParam(context, 6);
    const TElement element = Element(context);
    const TTiledGfxComponent::TTiles tiles = TilesParam(context);
    element.Component(context).UpdateFromColor(element.id, tiles, color);
    return CRSuccess;
}

TCommandResult TiledGfxBackgroundColorSet(TCommandContext& context, THandlerInput)
{
    const TColor color = ColorParam(context, 2);
    const TElement element = Element(context);
    element.Component(context).BackgroundColorSet(element.id, color);
    return CRSuccess;
}

} // namespace kestrun::pad
