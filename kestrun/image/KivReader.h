#pragma once
// Reads a pad image from a stream into a header node graph: one node per
// header, each header's links as child nodes, stored data as data-block nodes
// (RLE data stays coded). Only the header kinds that have a record in the
// format are accepted.
//
// Malformed input raises an exception and never overruns a buffer, loops or
// reserves more memory than the stream holds: each header's size is checked
// against its record, a pointer cycle is refused, data blocks must lie inside
// the stream, and the graph is bounded in headers, nesting and the nodes a
// walk over it visits.

#include "image/KivHelper.h"

#include <cstddef>
#include <functional>
#include <span>

namespace kestrun {

class TStream;

class TKivReader {
public:
    // Largest header the reader takes (its scratch buffer).
    static constexpr std::uint16_t kMaxHeaderSize = 1024;
    // Bounds on the graph: distinct headers, levels of links, and nodes when
    // every shared node is counted once per pointer to it (what a walk over
    // the graph, such as the writer's or the dumper's, visits).
    static constexpr int kMaxHeaders = 1024;
    static constexpr int kMaxDepth = 64;
    static constexpr std::uint64_t kMaxExpandedNodes = 8192;

    // Reads the header at the stream's position and everything reachable
    // from it. Pointers are absolute stream positions, so the image must start
    // at position 0. A header reached by several pointers is read once and
    // shared. The stream is left where the last read ended.
    void Read(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root);
    // As Read, except that data blocks are not read: each data-block node
    // keeps the stream and the place of its bytes (SetInSource), so a large
    // block is never copied whole. For a reader of the blocks (ReadBlock)
    // that leaves the stream unchanged meanwhile.
    void ReadInPlace(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root);

    // Hands the bytes of a data block to `piece`, in order, until it
    // returns false: a block in memory (or in a plain memory stream) as one
    // piece, one left in another stream read a part of at most kPiece bytes
    // (an even count) at a time. A short read raises the reader's error.
    static constexpr std::size_t kPiece = 65536;
    static void ReadBlock(const TKivHeaderNode& block, const std::function<bool(std::span<const std::uint8_t>)>& piece);

    // Reads 8 bytes at the position and tells a header chain (true) from a
    // legacy pad image (false): a legacy header has the mode 1 to 3 and 1, 8,
    // 16 or 32 bits per pixel. Fewer than 8 bytes raise the short-read error.
    bool ContainsNewKivHeader(const TSmartPointer<TStream>& stream);

private:
    void ReadGraph(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root, bool inPlace);
};

} // namespace kestrun
