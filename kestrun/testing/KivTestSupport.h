/*
 * Builds small graphs of linked header nodes in memory for image tests. A node carries either a
 * header or raw bytes, and its links lead on to the next part: image node, data node, raw block.
 * The block is made first, because the data header takes its size from it.
 */
#pragma once
// Helpers shared by the image unit tests: small header graphs.

#include "base/Stream.h"
#include "image/KivFormat.h"
#include "image/KivHelper.h"

#include <string>
#include <vector>

namespace kestrun::testing {

inline TKivHeaderNodeSP RawBlock(std::vector<std::uint8_t> bytes)
{
    // The size is taken before the move, which may leave the vector empty.
    auto node = MakeSmart<TKivHeaderNode>(static_cast<std::uint32_t>(bytes.size()));
    node->Bytes() = std::move(bytes);
    node->SetIsRawData(true);
    return node;
}

inline TKivHeaderNodeSP ImageNode(std::uint32_t width, std::uint32_t height)
{
    auto node = MakeSmart<TGenericKivHeaderNode<TKivImageHeader16BppBgr565>>();
    auto h = TKivImageHeader16BppBgr565::New();
    h.u32Width = width;
    h.u32Height = height;
    node->SetHeader(h);
    return node;
}

inline TKivHeaderNodeSP PlainDataNode(const TKivHeaderNodeSP& block)
{
    auto node = MakeSmart<TGenericKivHeaderNode<TKivDataHeaderPlain>>();
    auto h = TKivDataHeaderPlain::New();
    // A null block gives size 0 and no link, so a header without data can be built.
    h.u32DataSize = block ? block->Size() : 0;
    node->SetHeader(h);
    if (block) node->Links().push_back(block);
    return node;
}

inline TKivHeaderNodeSP RleDataNode(const TKivHeaderNodeSP& block, std::uint8_t dataBits, std::uint8_t counterBits,
                                    std::uint32_t indicator)
{
    auto node = MakeSmart<TGenericKivHeaderNode<TKivDataHeaderRle>>();
    auto h = TKivDataHeaderRle::New();
    // Unlike PlainDataNode, this needs a block that is not null.
    h.u32DataSize = block->Size();
    h.u8DataBitCount = dataBits;
    h.u8CounterBitCount = counterBits;
    h.u32RleIndicator = indicator;
    node->SetHeader(h);
    node->Links().push_back(block);
    return node;
}

// Image header -> plain data header -> the block.
inline TKivHeaderNodeSP PlainImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
{
    auto image = ImageNode(width, height);
    image->Links().push_back(PlainDataNode(RawBlock(std::move(pixels))));
    return image;
}

} // namespace kestrun::testing
