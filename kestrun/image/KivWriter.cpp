/*
 * Turns a graph of header nodes and data blocks into one contiguous byte image. TLayout collects
 * the nodes in output order, a running sum of their sizes gives the addresses, and PatchHeader
 * copies those addresses into the pointer fields. The steps can't be swapped: a pointer may lead
 * to a later node, so numbering comes before patching, and patching changes the node buffers that
 * are written last. The graph must be free of cycles, as the walks follow links and successors to
 * their end.
 */
#include "image/KivWriter.h"

#include "base/Exceptions.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "image/KivFormat.h"

#include <limits>
#include <unordered_set>

namespace kestrun {
namespace {

// The layout: nodes in order, and the set of them for membership tests.
struct TLayout {
    TKivHeaderNodeList list;
    // Raw pointers suffice, because `list` holds a reference to the same nodes.
    std::unordered_set<const TKivHeaderNode*> members;

    bool Contains(const TKivHeaderNodeSP& node) const { return members.count(node.Get()) != 0; }
    void Add(const TKivHeaderNodeSP& node)
    {
        list.push_back(node);
        members.insert(node.Get());
    }
};

// Appends the headers at `depth` below the chain that starts at node; true
// when it found one.
bool CollectHeadersAtDepth(TLayout& list, const TKivHeaderNodeSP& node, int depth)
{
    bool found = false;
    for (TKivHeaderNodeSP member = node; member; member = member->Next()) {
        // A data block at the wanted depth is no header; its links are followed with a negative
        // depth, which never reaches 0 and so adds nothing.
        if (depth != 0 || member->IsRawData()) {
            for (const auto& link : member->Links()) {
                if (CollectHeadersAtDepth(list, link, depth - 1)) found = true;
            }
        } else {
            // A header reached again keeps its first place, which is at its smallest depth, but
            // still counts as found.
            if (!list.Contains(member)) list.Add(member);
            found = true;
        }
    }
    return found;
}

// Visits headers depth first and appends blocks in the order met; a block already listed isn't
// added again.
void CollectRawData(TLayout& list, const TKivHeaderNodeSP& node)
{
    for (TKivHeaderNodeSP member = node; member; member = member->Next()) {
        if (!member->IsRawData() || list.Contains(member)) {
            for (const auto& link : member->Links())
                CollectRawData(list, link);
        } else {
            list.Add(member);
        }
    }
}

void PatchHeader(TKivHeaderNode& node)
{
    std::uint8_t* buffer = node.Buffer();
    // Headers shorter than their base record have nothing to patch but their
    // type check; never touch bytes they do not have.
    auto put = [&](std::size_t offset, const TKivHeaderNodeSP& target) {
        // A pointer takes four bytes, so one at offset 12 needs a header of at least 16.
        if (offset + 4 > node.Size()) {
            throw Exception(u"Kiv header of " + UIntToStr(node.Size()) + u" bytes has no pointer at offset " +
                            UIntToStr(offset));
        }
        PutU32LE(buffer + offset, static_cast<std::uint32_t>(target->Address()));
    };
    // Without a successor the field keeps the value it had.
    if (node.Next()) put(kKivNextOffset, node.Next());
    // An empty node counts as type 0 and ends in the default branch.
    const std::uint8_t type = node.Size() > 0 ? buffer[0] : 0;
    const bool hasLink = !node.Links().empty();
    switch (type) {
    case KIVHT_IMAGE:
        if (hasLink) put(kKivImageDataOffset, node.Links().front());
        break;
    case KIVHT_CHAINED_IMAGE:
        if (hasLink) put(kKivChainedSubImageOffset, node.Links().front());
        break;
    case KIVHT_IMAGE_LINK: {
        // The kind is its low byte, as for the reader and the names.
        const std::uint32_t linkType = node.Size() >= 12 ? GetU32LE(buffer + 8) : 0;
        // For 0x1FF the low byte 0xFF is compared, while the message shows the full 511.
        if (static_cast<std::uint8_t>(linkType) != KIVILHT_FILE) {
            throw Exception(u"AKivImageLinkHeaderBase.u32LinkType: " + UIntToStr(linkType) + u"is unknown");
        }
        if (hasLink) put(kKivLinkFileNameOffset, node.Links().front());
        break;
    }
    case KIVHT_DATA:
        if (hasLink) put(kKivDataDataOffset, node.Links().front());
        break;
    default:
        throw Exception(u"AKivHeaderBase.u8HeaderType: " + UIntToStr(type) + u"is unknown");
    }
}

} // namespace

void TKivWriter::Write(const TSmartPointer<TStream>& stream, const TKivHeaderNodeSP& root)
{
    TLayout layout;
    // Ends at the first depth that has no header.
    for (int depth = 0; CollectHeadersAtDepth(layout, root, depth); ++depth) {}
    CollectRawData(layout, root);
    const TKivHeaderNodeList& list = layout.list;

    std::int64_t offset = 0;
    for (const auto& node : list) {
        // Checked before the narrowing below; the 64-bit sum itself doesn't overflow at this
        // limit.
        if (offset > std::numeric_limits<std::int32_t>::max()) {
            throw Exception(u"Kiv image larger than 2 GiB can not be addressed");
        }
        node->SetAddress(static_cast<std::int32_t>(offset));
        offset += node->Size();
    }
    // A separate pass, so that an exception leaves the stream untouched.
    for (const auto& node : list) {
        if (!node->IsRawData()) PatchHeader(*node);
    }
    for (const auto& node : list) {
        if (node->Size() > 0) stream->WriteBuffer(node->Buffer(), node->Size());
    }
}

} // namespace kestrun
