/*
 * Writes the element handler's requests and reads its status answer at fixed byte offsets.
 * Requests are built in layers: ElementRequest sets the element id, UpdateRequest adds the tiles
 * and the source, and the public methods add their own data before Exchange sends the result.
 * Failures carry the name handed to Exchange. Nothing here records whether an element has been
 * initialised, so the order of calls is up to the caller.
 */
#include "padcom/TiledGfxComponent.h"

#include "padcom/FeatureCommands.h"

#include <algorithm>

namespace kestrun {

namespace {

// The status answer's last field ends with byte 35.
constexpr std::size_t kStatusLength = 36;
// Signed because the request builders take a signed length. Its 43 bytes are the eleven fixed ones
// of an update and 32 for the data.
constexpr auto kUpdateLength = static_cast<std::int32_t>(tiled_gfx::kUpdateLength);

// Coordinates are signed, x before y: the bytes FF FF give -1. A point takes four bytes.
TTiledGfxComponent::TPoint PointAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return {S16At(bytes, at), S16At(bytes, at + 2)};
}

// A range takes eight bytes, the top left point and then the size; one at 20 has its size at 24.
TTiledGfxComponent::TRange RangeAt(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return {PointAt(bytes, at), PointAt(bytes, at + 4)};
}

} // namespace

TSspMessage TTiledGfxComponent::ElementRequest(std::int32_t length, std::uint8_t messageId,
                                               std::uint8_t elementId) const
{
    TSspMessage request = Request(length, messageId);
    Payload(request)[1] = elementId;
    return request;
}

TTiledGfxComponent::TStatus TTiledGfxComponent::StatusGet(std::uint8_t elementId) const
{
    const std::u16string_view name = u"TiledGfxElementHandlerStatusGet";
    TSspMessage request = ElementRequest(2, tiled_gfx::kStatusGet, elementId);
    const TSspMessage answer = Exchange(request, name, true);
    // This one check covers all the fixed offsets below: the last range starts at 28, its size at
    // 32, and that ends with byte 35.
    NeedComponentPayload(answer, kStatusLength, ComponentPrefix(name));
    const std::span<const std::uint8_t> p = answer.Payload;
    // The values fill TStatus by position, so this list and the order of its fields must change
    // together. The element id is the one the answer names and is not compared with the one asked
    // for.
    return {p[2], p[3], U32At(p, 4), PointAt(p, 8), PointAt(p, 12), PointAt(p, 16), RangeAt(p, 20), RangeAt(p, 28)};
}

void TTiledGfxComponent::Initialize(std::uint8_t elementId, const TSetup& setup) const
{
    TSspMessage request = ElementRequest(18, tiled_gfx::kInitialize, elementId);
    // Eight 16-bit fields behind the two id bytes make up the 18 bytes of the request. Field i
    // goes to byte 2 + 2 * i: countX (i = 2) to byte 6, virtualCountY (i = 7) to bytes 16 and 17.
    const std::uint16_t fields[] = {setup.sizeX,         setup.sizeY,          setup.countX,
                                    setup.countY,        setup.visibleOffsetX, setup.visibleOffsetY,
                                    setup.virtualCountX, setup.virtualCountY};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        PutU16(Payload(request), 2 + 2 * i, fields[i]);
    Exchange(request, u"TiledGfxElementHandlerElementInitialize", true);
}

void TTiledGfxComponent::Deinitialize(std::uint8_t elementId) const
{
    TSspMessage request = ElementRequest(2, tiled_gfx::kDeinitialize, elementId);
    Exchange(request, u"TiledGfxElementHandlerElementDeinitialize", true);
}

TSspMessage TTiledGfxComponent::UpdateRequest(std::uint8_t elementId, const TTiles& tiles, std::uint8_t source) const
{
    // An update has the full length whatever its source; data bytes that a source does not need
    // stay zero.
    TSspMessage request = ElementRequest(kUpdateLength, tiled_gfx::kUpdate, elementId);
    std::uint8_t* payload = Payload(request);
    PutU16(payload, 2, tiles.topLeftX);
    PutU16(payload, 4, tiles.topLeftY);
    PutU16(payload, 6, tiles.sizeX);
    PutU16(payload, 8, tiles.sizeY);
    payload[10] = source;
    return request;
}

void TTiledGfxComponent::UpdateFromBuffer(std::uint8_t elementId, const TTiles& tiles, std::uint32_t address,
                                          std::uint32_t size) const
{
    TSspMessage request = UpdateRequest(elementId, tiles, tiled_gfx::kFromTransferRam);
    // Only the place and size of the image are sent, so the image itself must already be in the
    // transfer RAM.
    PutU32(Payload(request), 11, address);
    PutU32(Payload(request), 15, size);
    Exchange(request, u"TiledGfxElementHandlerElementUpdateFromBuffer", true);
}

void TTiledGfxComponent::UpdateFromFile(std::uint8_t elementId, const TTiles& tiles, std::u16string_view fileName) const
{
    TSspMessage request = UpdateRequest(elementId, tiles, tiled_gfx::kFromFile);
    PutNarrowText(Payload(request), 11, fileName, tiled_gfx::kFileNameLength);
    Exchange(request, u"TiledGfxElementHandlerElementUpdateFromFile", true);
}

void TTiledGfxComponent::UpdateFromColor(std::uint8_t elementId, const TTiles& tiles, const TColor& color) const
{
    TSspMessage request = UpdateRequest(elementId, tiles, tiled_gfx::kFromColor);
    // The four colour bytes go out in array order, to bytes 11 to 14.
    std::copy(color.begin(), color.end(), Payload(request) + 11);
    Exchange(request, u"TiledGfxElementHandlerElementUpdateFromColor", true);
}

void TTiledGfxComponent::BackgroundColorSet(std::uint8_t elementId, const TColor& color) const
{
    TSspMessage request = ElementRequest(kUpdateLength, tiled_gfx::kBackgroundColorSet, elementId);
    // The colour follows the element id directly, as there are no tiles here. StatusGet reports a
    // colour as a number read low byte first, where the bytes 11 22 33 44 would be 0x44332211.
    std::copy(color.begin(), color.end(), Payload(request) + 2);
    Exchange(request, u"TiledGfxElementHandlerElementBackgroundColorSet", true);
}

} // namespace kestrun
