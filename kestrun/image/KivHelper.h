#pragma once
// A pad image in memory: one node per header record or per block of stored
// data, linked by the chain successor (Next) and by the header's links. The
// reader builds such graphs, the writer lays them out, the dumper prints them.

#include "base/SmartPointer.h"

#include <cstdint>
#include <vector>

namespace kestrun {

class TStream;

class TKivHeaderNode;
using TKivHeaderNodeSP = TSmartPointer<TKivHeaderNode>;
using TKivHeaderNodeList = std::vector<TKivHeaderNodeSP>;

class TKivHeaderNode {
public:
    // A zero-filled buffer of that size, no successor, no links, Address -1,
    // not raw data. Creators of data blocks call SetIsRawData(true).
    explicit TKivHeaderNode(std::uint32_t bufferSize);
    virtual ~TKivHeaderNode();
    TKivHeaderNode(const TKivHeaderNode&) = delete;
    TKivHeaderNode& operator=(const TKivHeaderNode&) = delete;

    // The node's bytes: a complete header record or a block of stored data.
    // Buffer() is null for an empty node.
    std::uint8_t* Buffer() { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    const std::uint8_t* Buffer() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    std::vector<std::uint8_t>& Bytes() { return m_buffer; }
    const std::vector<std::uint8_t>& Bytes() const { return m_buffer; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_buffer.size()); }

    // A data block that TKivReader::ReadInPlace left in its stream: its
    // bytes are `size` bytes at `offset` of `source`, which the node keeps
    // (its buffer is then empty). TKivReader::ReadBlock reads either kind.
    void SetInSource(TSmartPointer<TStream> source, std::int64_t offset, std::uint32_t size)
    {
        m_source = std::move(source);
        m_sourceOffset = offset;
        m_sourceSize = size;
    }
    bool InSource() const { return !m_source.IsNull(); }
    const TSmartPointer<TStream>& Source() const { return m_source; }
    std::int64_t SourceOffset() const { return m_sourceOffset; }
    std::uint32_t SourceSize() const { return m_sourceSize; }

    // The next header of the same chain; null for the last.
    const TKivHeaderNodeSP& Next() const { return m_next; }
    void SetNext(TKivHeaderNodeSP next) { m_next = std::move(next); }

    // The nodes this header points to; only the first is named by the
    // header's pointer field. Two entries are the same node when they hold
    // the same object; the writer stores such a node once.
    TKivHeaderNodeList& Links() { return m_links; }
    const TKivHeaderNodeList& Links() const { return m_links; }

    // Offset given by the writer; -1 until then.
    std::int32_t Address() const { return m_address; }
    void SetAddress(std::int32_t address) { m_address = address; }

    bool IsRawData() const { return m_isRawData; }
    void SetIsRawData(bool isRawData) { m_isRawData = isRawData; }

private:
    std::vector<std::uint8_t> m_buffer;
    TKivHeaderNodeSP m_next;
    TKivHeaderNodeList m_links;
    std::int32_t m_address = -1;
    bool m_isRawData = false;
    TSmartPointer<TStream> m_source;
    std::int64_t m_sourceOffset = 0;
    std::uint32_t m_sourceSize = 0;
};

// A header node of one record kind T (a record of KivFormat.h): its buffer has
// exactly T::kSize bytes, all zero until the creator fills in the fields.
template <class T>
class TGenericKivHeaderNode : public TKivHeaderNode {
public:
    TGenericKivHeaderNode() : TKivHeaderNode(static_cast<std::uint32_t>(T::kSize)) {}

    // The record decoded from the buffer, and stored back into it.
    T Header() const
    {
        T header;
        header.Load(Buffer());
        return header;
    }
    void SetHeader(const T& header) { header.Store(Buffer()); }
};

} // namespace kestrun
