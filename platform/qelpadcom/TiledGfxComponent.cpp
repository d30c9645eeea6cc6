/*
 * Keeps the state of the tile grids and answers the requests on them; no pixels are stored, an
 * accepted update leaves just its range and source behind. Answer checks the message id and the
 * element number, then reads or changes that one element, handing updates to Update. An element
 * takes updates only once initialised, while its status and background colour can be used at any
 * time. The update counters belong to the whole component, and GetValue reads them.
 */
#include "TiledGfxComponent.h"

#include "PadComponents.h"
#include "PadModel.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

namespace qelsim {

namespace {

constexpr std::size_t kInitializeLength = 18;

} // namespace

std::optional<SimMessage> TiledGfxComponent::Answer(uint8_t component, const std::vector<uint8_t>& p, PadModel& model)
{
    const uint8_t id = p[0];
    // The id is judged before the element number, so an unknown id gets CPR_MESSAGE_ID_UNKNOWN
    // even in a one-byte payload.
    if (id < tiled_gfx::kStatusGet || id > tiled_gfx::kBackgroundColorSet)
        return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    if (p.size() < 2 || p[1] >= kElementCount) return UiReply(component, id, CPR_INVALID_VALUE);
    Element& element = m_elements[p[1]];
    switch (id) {
    case tiled_gfx::kStatusGet: {
        // 34 bytes: element number and status (2), colour (4), three pairs of 4 bytes from offset
        // 6, two ranges of 8 bytes from offset 18.
        std::vector<uint8_t> data(34, 0);
        data[0] = p[1];
        data[1] = element.status;
        Put32(data, 2, element.backgroundColor);
        std::size_t at = 6;
        for (const auto* pair : {&element.tileSize, &element.virtualCount, &element.visibleOffset})
            for (uint16_t v : *pair) {
                Put16(data, at, v);
                at += 2;
            }
        for (const auto* range : {&element.tileBounds, &element.nextInvalid})
            for (uint16_t v : *range) {
                Put16(data, at, v);
                at += 2;
            }
        return UiReply(component, id, CPR_SUCCESS, std::move(data));
    }
    case tiled_gfx::kInitialize: {
        // A tile count of 0 passes here, but Update then refuses every range.
        if (p.size() < kInitializeLength || Get16(p, 2) == 0 || Get16(p, 4) == 0)
            return UiReply(component, id, CPR_INVALID_VALUE);
        Element fresh;
        fresh.status = TGEHS_TILE_UPDATE_IDLE;
        // A colour set before initialising survives; nextInvalid and the rest start anew.
        fresh.backgroundColor = element.backgroundColor;
        fresh.tileSize = {Get16(p, 2), Get16(p, 4)};
        fresh.tileCount = {Get16(p, 6), Get16(p, 8)};
        fresh.visibleOffset = {Get16(p, 10), Get16(p, 12)};
        fresh.virtualCount = {Get16(p, 14), Get16(p, 16)};
        fresh.tileBounds = {0, 0, fresh.tileCount[0], fresh.tileCount[1]};
        element = fresh;
        return UiReply(component, id, CPR_SUCCESS);
    }
    case tiled_gfx::kDeinitialize:
        // Unlike a repeated initialise, this drops the background colour too.
        element = Element{};
        return UiReply(component, id, CPR_SUCCESS);
    case tiled_gfx::kUpdate:
        return Update(component, p, element, model);
    default: // tiled_gfx::kBackgroundColorSet
        if (p.size() < 6) return UiReply(component, id, CPR_INVALID_VALUE);
        element.backgroundColor = Get32(p, 2);
        return UiReply(component, id, CPR_SUCCESS);
    }
}

SimMessage TiledGfxComponent::Update(uint8_t component, const std::vector<uint8_t>& p, Element& element,
                                     PadModel& model)
{
    const auto refuse = [&] { return UiReply(component, tiled_gfx::kUpdate, CPR_INVALID_VALUE); };
    if (p.size() < tiled_gfx::kUpdateLength || element.status == TGEHS_NOT_INITIALIZED) return refuse();
    // Held in 32 bits so that the sums below cannot wrap: left 65535 plus sizeX 1 gives 65536,
    // above any tile count.
    const uint32_t left = Get16(p, 2);
    const uint32_t top = Get16(p, 4);
    const uint32_t sizeX = Get16(p, 6);
    const uint32_t sizeY = Get16(p, 8);
    // The range must be a non-empty part of the element's tiles.
    if (sizeX == 0 || sizeY == 0 || left + sizeX > element.tileCount[0] || top + sizeY > element.tileCount[1])
        return refuse();
    const uint8_t source = p[10];
    switch (source) {
    case tiled_gfx::kFromTransferRam: {
        // 64 bits for the same reason: 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass the
        // check.
        const uint64_t address = Get32(p, 11);
        const uint64_t size = Get32(p, 15);
        if (size == 0 || address + size > PadMemory::kTransferRamSize) return refuse();
        break;
    }
    case tiled_gfx::kFromFile:
        if (!model.files.Find(GetText(p, 11, tiled_gfx::kFileNameLength))) return refuse();
        break;
    case tiled_gfx::kFromColor:
        m_lastColor = Get32(p, 11);
        break;
    default:
        return refuse();
    }
    // Refused updates have returned by now, so they neither count nor touch nextInvalid.
    ++m_updates;
    m_lastSource = source;
    // The pad redraws the range next.
    element.nextInvalid = {static_cast<uint16_t>(left), static_cast<uint16_t>(top), static_cast<uint16_t>(sizeX),
                           static_cast<uint16_t>(sizeY)};
    return UiReply(component, tiled_gfx::kUpdate, CPR_SUCCESS);
}

// Restart leaves these values standing, and an unknown name leaves value unwritten.
bool TiledGfxComponent::GetValue(const std::string& name, uint32_t& value) const
{
    if (name == "tiled_updates") value = m_updates;
    else if (name == "tiled_last_source") value = m_lastSource;
    else if (name == "tiled_last_color") value = m_lastColor;
    else return false;
    return true;
}

} // namespace qelsim
