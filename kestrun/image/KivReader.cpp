/*
 * Parses a pad image from a stream into a graph of header and data nodes, and hands stored data
 * back in pieces. Both read entry points run one routine, which differs only in whether data
 * blocks are copied or left in the stream. A recursive chain reader follows successors in a loop
 * and links by recursion, sharing nodes that several pointers reach and refusing loops. A second
 * pass then bounds how many visits a walk over the shared graph would take, and the caller's root
 * is set after both have passed.
 */
#include "image/KivReader.h"

#include "base/Exceptions.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "image/KivFormat.h"

#include <array>
#include <map>
#include <set>
#include <typeinfo>

namespace kestrun {
namespace {

// One Read may deliver fewer bytes than asked, so it is repeated until the count is reached; a
// result of zero or less ends the loop and the shortfall raises.
void ReadExact(TStream& stream, std::uint8_t* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = stream.Read(buffer + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    if (done != count) {
        throw Exception(u"Could not read enough bytes! read: " + IntToStr(done) + u" needed: " + IntToStr(count));
    }
}

// Holds the state of one parse, so a fresh object is needed per graph. An offset in m_open belongs
// to a chain still being read, one in m_done to a finished chain; the limits on headers and block
// bytes run over the whole graph, not per chain.
class TChainReader {
public:
    explicit TChainReader(TStream& stream) : m_stream(stream), m_streamSize(stream.Size()) {}
    // Data blocks are left in the stream read, which they keep through
    // `owner`.
    void LeaveBlocksIn(TSmartPointer<TStream> owner)
    {
        m_inPlace = true;
        m_owner = std::move(owner);
    }

    // Reads the chain whose first header stands at the stream's position.
    TKivHeaderNodeSP ReadChain(int depth)
    {
        // Depth counts nested links, not chain length: successors are handled by the loop below
        // and cost no recursion.
        if (depth > TKivReader::kMaxDepth) {
            throw Exception(u"Kiv header graph is nested deeper than " + IntToStr(TKivReader::kMaxDepth) + u" levels");
        }
        TKivHeaderNodeSP first;
        TKivHeaderNodeSP previous;
        std::vector<std::int64_t> members;
        std::int64_t offset = m_stream.Position();
        for (;;) {
            // A header already read elsewhere ends this chain by sharing it.
            if (const auto done = m_done.find(offset); done != m_done.end()) {
                // A finished header already has its links and successors, so appending it brings
                // in the whole rest of its chain and nothing more needs reading.
                Append(first, previous, done->second);
                break;
            }
            // m_open also holds the enclosing chains, so this catches a link back to an ancestor
            // as well as a successor loop. With the header at 32 naming 64 and the one at 64
            // naming 32, the third round finds 32 still open.
            if (m_open.count(offset) != 0) {
                throw Exception(u"Kiv header chain loops back to offset " + IntToStr(offset));
            }
            if (++m_headerCount > TKivReader::kMaxHeaders) {
                throw Exception(u"Kiv image has more than " + IntToStr(TKivReader::kMaxHeaders) + u" headers");
            }
            // Must precede ReadHeader, which recurses into links that may point back to this very
            // header.
            m_open.insert(offset);
            members.push_back(offset);
            // Reading the previous header's link or data may have moved the stream, so the
            // position is set anew for every header.
            m_stream.SetPosition(offset);
            std::uint32_t next = 0;
            TKivHeaderNodeSP node = ReadHeader(depth, next);
            Append(first, previous, node);
            m_nodes[offset] = node;
            if (next == 0) break;
            offset = next;
        }
        // The whole chain is complete now; later pointers into it share it.
        for (const std::int64_t member : members) {
            m_open.erase(member);
            m_done[member] = m_nodes[member];
        }
        return first;
    }

private:
    static void Append(TKivHeaderNodeSP& first, TKivHeaderNodeSP& previous, const TKivHeaderNodeSP& node)
    {
        if (previous) {
            previous->SetNext(node);
        } else {
            first = node;
        }
        previous = node;
    }

    // One header and its link; `next` receives its u32Next.
    TKivHeaderNodeSP ReadHeader(int depth, std::uint32_t& next)
    {
        // Zero-filled, so bytes beyond a short header read as 0 when the kind is fetched below,
        // ahead of the check against the record size.
        std::array<std::uint8_t, TKivReader::kMaxHeaderSize> scratch{};
        ReadExact(m_stream, scratch.data(), TKivHeaderBase::kSize);
        TKivHeaderBase base;
        base.Load(scratch.data());
        // The buffer holds exactly kMaxHeaderSize bytes, so this has to come before the rest of
        // the header is read into it.
        if (base.u16HeaderSize > TKivReader::kMaxHeaderSize) {
            throw Exception(u"Kiv header size " + UIntToStr(base.u16HeaderSize) + u" exceeds " +
                            UIntToStr(TKivReader::kMaxHeaderSize) + u" bytes");
        }
        if (base.u16HeaderSize > TKivHeaderBase::kSize) {
            ReadExact(m_stream, scratch.data() + TKivHeaderBase::kSize, base.u16HeaderSize - TKivHeaderBase::kSize);
        }

        const std::uint32_t kind = GetU32LE(scratch.data() + 8);
        // A record size of 0 marks an unsupported kind. Types outside these four raise here, which
        // is why the default branch of the second switch can only be KIVHT_DATA.
        switch (base.u8HeaderType) {
        case KIVHT_IMAGE:
            if (KivRecordSize(KIVHT_IMAGE, kind) == 0) {
                throw Exception(u"KivHeaderImage unsupported: " + ImageHeaderTypeName(kind));
            }
            break;
        case KIVHT_CHAINED_IMAGE:
            if (KivRecordSize(KIVHT_CHAINED_IMAGE, kind) == 0) {
                throw Exception(u"KivHeaderChainedImage unsupported: " + ChainedImageHeaderTypeName(kind));
            }
            break;
        case KIVHT_IMAGE_LINK:
            if (KivRecordSize(KIVHT_IMAGE_LINK, kind) == 0) {
                throw Exception(u"KivHeaderImageLink unsupported: " + ImageLinkHeaderTypeName(kind));
            }
            break;
        case KIVHT_DATA:
            if (KivRecordSize(KIVHT_DATA, kind) == 0) {
                throw Exception(u"KivHeaderData unsupported: " + DataHeaderTypeName(kind));
            }
            break;
        default:
            throw Exception(u"Cannot parse kiv base header: " + HeaderTypeName(base.u8HeaderType));
        }
        const std::size_t recordSize = KivRecordSize(base.u8HeaderType, kind);
        // A header longer than its record is accepted and copied whole, so the extra bytes stay in
        // the node; a shorter one is refused before its pointer fields are used.
        if (base.u16HeaderSize < recordSize) {
            throw Exception(u"Kiv header size " + UIntToStr(base.u16HeaderSize) + u" is smaller than the " +
                            UIntToStr(recordSize) + u" bytes of its record " + HeaderTypeName(base.u8HeaderType));
        }

        TKivHeaderNodeSP node = MakeSmart<TKivHeaderNode>(base.u16HeaderSize);
        std::copy_n(scratch.data(), base.u16HeaderSize, node->Buffer());
        const std::uint8_t* h = node->Buffer();
        switch (base.u8HeaderType) {
        case KIVHT_IMAGE:
            ReadLink(*node, GetU32LE(h + kKivImageDataOffset), depth);
            break;
        case KIVHT_CHAINED_IMAGE:
            ReadLink(*node, GetU32LE(h + kKivChainedSubImageOffset), depth);
            break;
        case KIVHT_IMAGE_LINK:
            ReadLink(*node, GetU32LE(h + kKivLinkFileNameOffset), depth);
            break;
        default:
            ReadDataBlock(*node, GetU32LE(h + kKivDataDataOffset), GetU32LE(h + 12));
            break;
        }
        next = base.u32Next;
        return node;
    }

    // A target of 0 means no link. The stream is left wherever the nested chain ended.
    void ReadLink(TKivHeaderNode& node, std::uint32_t target, int depth)
    {
        if (target == 0) return;
        m_stream.SetPosition(target);
        node.Links().push_back(ReadChain(depth + 1));
    }

    void ReadDataBlock(TKivHeaderNode& node, std::uint32_t offset, std::uint32_t size)
    {
        if (offset == 0 || size == 0) return;
        // Sharing needs the same offset and the same size; an equal offset with another size
        // becomes a block of its own and counts towards the byte total again.
        const auto key = std::make_pair(offset, size);
        if (const auto shared = m_blocks.find(key); shared != m_blocks.end()) {
            node.Links().push_back(shared->second);
            return;
        }
        // Check before reserving: a forged size must not allocate what the
        // stream cannot hold, and overlapping blocks may not add up beyond it.
        const std::int64_t end = std::int64_t{offset} + size;
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32
        // bits and pass.
        if (end > m_streamSize) {
            throw Exception(u"Kiv data block at offset " + UIntToStr(offset) + u" with " + UIntToStr(size) +
                            u" bytes lies beyond the end of the stream (" + IntToStr(m_streamSize) + u" bytes)");
        }
        // In a stream of 100 bytes, blocks of 60 bytes at 10 and at 40 each fit, but their total
        // of 120 is refused. Blocks left in place count too.
        m_blockBytes += size;
        if (m_blockBytes > m_streamSize) {
            throw Exception(u"Kiv data blocks overlap beyond the size of the stream");
        }
        TKivHeaderNodeSP block;
        if (m_inPlace) {
            block = MakeSmart<TKivHeaderNode>(0);
            block->SetInSource(m_owner, offset, size);
        } else {
            block = MakeSmart<TKivHeaderNode>(size);
            m_stream.SetPosition(offset);
            ReadExact(m_stream, block->Buffer(), size);
        }
        block->SetIsRawData(true);
        m_blocks[key] = block;
        node.Links().push_back(block);
    }

    TStream& m_stream;
    std::int64_t m_streamSize;
    bool m_inPlace = false;
    TSmartPointer<TStream> m_owner;
    int m_headerCount = 0;
    std::int64_t m_blockBytes = 0;
    std::set<std::int64_t> m_open;
    std::map<std::int64_t, TKivHeaderNodeSP> m_nodes;
    std::map<std::int64_t, TKivHeaderNodeSP> m_done;
    std::map<std::pair<std::uint32_t, std::uint32_t>, TKivHeaderNodeSP> m_blocks;
};

// Nodes visited by a walk over the chain that starts at node, each shared
// node once per pointer to it; saturates above the bound.
class TWalkCounter {
public:
    // Walks to the end of the chain or to a node already counted, then adds up backwards so that
    // each member builds on its successor's total. If a header's link and its successor both lead
    // to the same chain of 10 nodes, it counts 1 + 10 + 10 = 21, although 11 nodes exist.
    std::uint64_t Chain(const TKivHeaderNode* node)
    {
        std::vector<const TKivHeaderNode*> members;
        std::uint64_t tail = 0;
        for (; node; node = node->Next().Get()) {
            if (const auto known = m_chainSizes.find(node); known != m_chainSizes.end()) {
                tail = known->second;
                break;
            }
            members.push_back(node);
        }
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            std::uint64_t size = tail + 1;
            for (const auto& link : (*it)->Links())
                size += Chain(link.Get());
            // One above the limit is enough for the caller to refuse the graph, and capping here
            // keeps repeated sharing from growing the sum until it wraps.
            tail = std::min(size, TKivReader::kMaxExpandedNodes + 1);
            m_chainSizes[*it] = tail;
        }
        return tail;
    }

private:
    std::map<const TKivHeaderNode*, std::uint64_t> m_chainSizes;
};

} // namespace

// Copies the data blocks into the nodes. The first header is taken from the stream's current
// position, while the offsets stored in headers are absolute stream positions.
void TKivReader::Read(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root)
{
    ReadGraph(stream, root, false);
}

void TKivReader::ReadInPlace(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root)
{
    ReadGraph(stream, root, true);
}

void TKivReader::ReadGraph(const TSmartPointer<TStream>& stream, TKivHeaderNodeSP& root, bool inPlace)
{
    // Cleared first and assigned last, so a read that raises leaves the caller with null rather
    // than a partial graph.
    root = nullptr;
    TChainReader reader(*stream);
    if (inPlace) reader.LeaveBlocksIn(stream);
    TKivHeaderNodeSP result = reader.ReadChain(0);
    // The header limit counts distinct headers; a walk that follows every pointer visits shared
    // ones repeatedly, so its length needs a bound of its own.
    if (TWalkCounter().Chain(result.Get()) > kMaxExpandedNodes) {
        throw Exception(u"Kiv header graph shares its headers too often: more than " + UIntToStr(kMaxExpandedNodes) +
                        u" nodes to visit");
    }
    root = result;
}

// The span passed to the callback may point into a buffer that the next piece overwrites, so it
// must not be kept. Returning false stops further pieces, which matters only on the buffered path;
// the other two deliver the block in one call.
void TKivReader::ReadBlock(const TKivHeaderNode& block, const std::function<bool(std::span<const std::uint8_t>)>& piece)
{
    if (!block.InSource()) {
        piece(block.Bytes());
        return;
    }
    TStream& stream = *block.Source();
    // The exact type is required, so a class derived from TMemoryStream takes the buffered path.
    // The range is checked again because the stream may have shrunk since the parse; then
    // ReadExact below reports the shortage.
    if (typeid(stream) == typeid(TMemoryStream) &&
        block.SourceOffset() + block.SourceSize() <= static_cast<TMemoryStream&>(stream).Size()) {
        auto& memory = static_cast<TMemoryStream&>(stream);
        piece(std::span<const std::uint8_t>(memory.Memory() + block.SourceOffset(), block.SourceSize()));
        return;
    }
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(kPiece, block.SourceSize()));
    // Positioned once for the whole block, so the callback must not move this stream between
    // pieces.
    stream.SetPosition(block.SourceOffset());
    for (std::size_t left = block.SourceSize(); left > 0;) {
        const std::size_t n = std::min(left, buffer.size());
        ReadExact(stream, buffer.data(), static_cast<std::int64_t>(n));
        left -= n;
        if (!piece(std::span<const std::uint8_t>(buffer.data(), n))) return;
    }
}

// Consumes 8 bytes without restoring the position, and raises if fewer remain. It recognises the
// legacy layout and calls everything else new: a first word of 2 with a fourth word of 16 returns
// false, while 2 with 4 returns true. A true result therefore does not prove that the headers will
// parse.
bool TKivReader::ContainsNewKivHeader(const TSmartPointer<TStream>& stream)
{
    std::uint8_t head[8];
    ReadExact(*stream, head, 8);
    const std::uint16_t mode = GetU16LE(head);
    const std::uint16_t bitsPerPixel = GetU16LE(head + 6);
    const bool legacy =
        mode >= 1 && mode <= 3 && (bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32);
    return !legacy;
}

} // namespace kestrun
