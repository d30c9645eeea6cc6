// The pad commands of the tiled graphics element handler: an element's
// status, its set-up and removal, updates of a tile range from the transfer
// RAM, a pad file or one colour, and its background colour.

#include "base/Stream.h"
#include "pad_commands/PadHandlers.h"
#include "pad_commands/PadUiRequest.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <array>

namespace kestrun::pad {

namespace {

// The status answer's last field ends with byte 35.
constexpr std::size_t kStatusLength = 36;

// A request of `length` bytes to the element: [1] the element id.
std::uint8_t* ElementRequest(TCommandContext& context, TSspMessage& request, std::int32_t length,
                             std::uint8_t messageId)
{
    const auto componentId = static_cast<std::int32_t>(CardinalParam(context, 0));
    const auto elementId = static_cast<std::uint8_t>(CardinalParam(context, 1));
    std::uint8_t* payload = NewComponentRequest(request, length, componentId, messageId);
    payload[1] = elementId;
    return payload;
}

// The first 4 bytes of the colour stream; a shorter stream leaves zeros.
std::array<std::uint8_t, 4> ColorParam(TCommandContext& context, int index)
{
    const TSmartPointer<TStream> stream = StreamParam(context, index);
    std::array<std::uint8_t, 4> color{};
    std::int64_t filled = 0;
    while (filled < 4) {
        const std::int64_t n = stream->Read(color.data() + filled, 4 - filled);
        if (n <= 0) break;
        filled += n;
    }
    return color;
}

// An update request: the tile range from parameter 2 on, then the source.
template <class TFill>
TCommandResult Update(TCommandContext& context, std::uint8_t source, std::u16string_view name, TFill fill)
{
    TSspMessage request;
    std::uint8_t* payload = ElementRequest(context, request, tiled_gfx::kUpdateLength, tiled_gfx::kUpdate);
    for (int i = 0; i < 4; ++i)
        PutU16(payload, 2 + 2 * i, CardinalParam(context, 2 + i));
    payload[10] = source;
    fill(payload);
    ExchangeUiRequest(context, request, name);
    return CRSuccess;
}

TVariablePtr Point(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return StructOf({{u"x", Number(S16At(bytes, at))}, {u"y", Number(S16At(bytes, at + 2))}});
}

TVariablePtr Range(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return StructOf({{u"topLeft", Point(bytes, at)}, {u"size", Point(bytes, at + 4)}});
}

} // namespace

TCommandResult TiledGfxStatusGet(TCommandContext& context, THandlerInput)
{
    const std::u16string_view name = u"TiledGfxElementHandlerStatusGet";
    TSspMessage request;
    ElementRequest(context, request, 2, tiled_gfx::kStatusGet);
    const TSspMessage answer = ExchangeUiRequest(context, request, name);
    NeedAnswerBytes(answer, kStatusLength, name);
    const std::span<const std::uint8_t> p = answer.Payload;
    return StructResult(
        context, {{u"elementId", Number(p[2])},
                  {u"status", StructOf({{u"id", Number(p[3])},
                                        {u"name", MakeSimpleVariable(TiledGfxElementHandlerStatusToText(p[3]))}})},
                  {u"backgroundColor", Number(U32At(p, 4))},
                  {u"tileSize", Point(p, 8)},
                  {u"virtualTileCount", Point(p, 12)},
                  {u"visibleTileOffset", Point(p, 16)},
                  {u"tileBounds", Range(p, 20)},
                  {u"nextInvalidTiles", Range(p, 28)}});
}

TCommandResult TiledGfxInitialize(TCommandContext& context, THandlerInput)
{
    TSspMessage request;
    std::uint8_t* payload = ElementRequest(context, request, 18, tiled_gfx::kInitialize);
    for (int i = 0; i < 8; ++i)
        PutU16(payload, 2 + 2 * i, CardinalParam(context, 2 + i));
    ExchangeUiRequest(context, request, u"TiledGfxElementHandlerElementInitialize");
    return CRSuccess;
}

TCommandResult TiledGfxDeinitialize(TCommandContext& context, THandlerInput)
{
    TSspMessage request;
    ElementRequest(context, request, 2, tiled_gfx::kDeinitialize);
    ExchangeUiRequest(context, request, u"TiledGfxElementHandlerElementDeinitialize");
    return CRSuccess;
}

TCommandResult TiledGfxUpdateFromBuffer(TCommandContext& context, THandlerInput)
{
    const std::uint32_t address = CardinalParam(context, 6);
    const std::uint32_t size = CardinalParam(context, 7);
    return Update(context, tiled_gfx::kFromTransferRam, u"TiledGfxElementHandlerElementUpdateFromBuffer",
                  [&](std::uint8_t* payload) {
                      PutU32(payload, 11, address);
                      PutU32(payload, 15, size);
                  });
}

TCommandResult TiledGfxUpdateFromFile(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 6);
    return Update(context, tiled_gfx::kFromFile, u"TiledGfxElementHandlerElementUpdateFromFile",
                  [&](std::uint8_t* payload) { PutNarrowText(payload, 11, fileName, tiled_gfx::kFileNameLength); });
}

TCommandResult TiledGfxUpdateFromColor(TCommandContext& context, THandlerInput)
{
    const std::array<std::uint8_t, 4> color = ColorParam(context, 6);
    return Update(context, tiled_gfx::kFromColor, u"TiledGfxElementHandlerElementUpdateFromColor",
                  [&](std::uint8_t* payload) { std::copy(color.begin(), color.end(), payload + 11); });
}

TCommandResult TiledGfxBackgroundColorSet(TCommandContext& context, THandlerInput)
{
    const std::array<std::uint8_t, 4> color = ColorParam(context, 2);
    TSspMessage request;
    std::uint8_t* payload = ElementRequest(context, request, tiled_gfx::kUpdateLength, tiled_gfx::kBackgroundColorSet);
    std::copy(color.begin(), color.end(), payload + 2);
    ExchangeUiRequest(context, request, u"TiledGfxElementHandlerElementBackgroundColorSet");
    return CRSuccess;
}

} // namespace kestrun::pad
