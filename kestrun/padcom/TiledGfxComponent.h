#pragma once
// The tiled graphics element handler: an element's status, its set-up and
// removal, updates of a tile range from the transfer RAM, a pad file or one
// colour, and its background colour. Byte 1 of each request is the element
// id; every answer goes to the log before it is judged.

#include "padcom/ComponentRequest.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrun {

class TTiledGfxComponent : public TComponent {
public:
    struct TPoint {
        std::int16_t x = 0;
        std::int16_t y = 0;
    };
    struct TRange {
        TPoint topLeft;
        TPoint size;
    };
    struct TStatus {
        std::uint8_t elementId = 0;
        std::uint8_t status = 0; // PAD_TILED_GFX_STATUSES
        std::uint32_t backgroundColor = 0;
        TPoint tileSize;
        TPoint virtualTileCount;
        TPoint visibleTileOffset;
        TRange tileBounds;
        TRange nextInvalidTiles;
    };
    // An element's set-up, in the order the request carries it.
    struct TSetup {
        std::uint16_t sizeX = 0;
        std::uint16_t sizeY = 0;
        std::uint16_t countX = 0;
        std::uint16_t countY = 0;
        std::uint16_t visibleOffsetX = 0;
        std::uint16_t visibleOffsetY = 0;
        std::uint16_t virtualCountX = 0;
        std::uint16_t virtualCountY = 0;
    };
    // The tiles an update replaces.
    struct TTiles {
        std::uint16_t topLeftX = 0;
        std::uint16_t topLeftY = 0;
        std::uint16_t sizeX = 0;
        std::uint16_t sizeY = 0;
    };
    using TColor = std::array<std::uint8_t, 4>;

    using TComponent::TComponent;

    TStatus StatusGet(std::uint8_t elementId) const;
    void Initialize(std::uint8_t elementId, const TSetup& setup) const;
    void Deinitialize(std::uint8_t elementId) const;
    // The tiles' image from `size` bytes of the transfer RAM at `address`.
    void UpdateFromBuffer(std::uint8_t elementId, const TTiles& tiles, std::uint32_t address, std::uint32_t size) const;
    // The tiles' image from a pad file (kFileNameLength bytes of name).
    void UpdateFromFile(std::uint8_t elementId, const TTiles& tiles, std::u16string_view fileName) const;
    void UpdateFromColor(std::uint8_t elementId, const TTiles& tiles, const TColor& color) const;
    void BackgroundColorSet(std::uint8_t elementId, const TColor& color) const;

private:
    TSspMessage ElementRequest(std::int32_t length, std::uint8_t messageId, std::uint8_t elementId) const;
    // An update request: the tiles at 2 to 9, the source at 10; its data go
    // from byte 11.
    TSspMessage UpdateRequest(std::uint8_t elementId, const TTiles& tiles, std::uint8_t source) const;
};

} // namespace kestrun
