#pragma once
// TRandomWriteFifo: a reassembly ring. Blocks may be written at any offset
// ahead of the read pointer, in any order and more than once (packets that
// arrive out of order or are sent again); Pop returns the bytes that lie
// without gap at the read pointer. Not locked.

#include "base/ByteTools.h"
#include "base/Logger.h"

#include <cstdint>
#include <memory>
#include <set>

namespace kestrun {

// One stored block: bytes at a ring address, of which the first
// DataStartIndex() have been read already.
class TBinaryData {
public:
    // Address 0, no data; its creation number counts down from -1.
    TBinaryData();
    // A copy with a creation number of its own (counting up from 0).
    TBinaryData(const TBinaryData& toCopy);
    TBinaryData(TLoggerPtr logger, int dataStartIndex, TBytes data, int address);
    TBinaryData& operator=(const TBinaryData&) = delete;

    const TBytes& Data() const { return m_data; }
    int DataStartIndex() const { return m_dataStartIndex; }
    void SetDataStartIndex(int value) { m_dataStartIndex = value; }
    int Counter() const { return m_counter; }
    const TLoggerPtr& Logger() const { return m_logger; }
    void SetLogger(TLoggerPtr logger) { m_logger = std::move(logger); }

    // The first unread byte.
    int StartAddress() const { return m_address + m_dataStartIndex; }
    int EndAddress() const { return m_address + static_cast<int>(m_data.size()); }
    int BytesAvailable() const { return static_cast<int>(m_data.size()) - m_dataStartIndex; }
    int Address() const { return m_address; }

    // Copies up to `count` unread bytes into `dst` from `dstIndex` (no
    // further than its end) and marks them read; returns the number.
    int ExtractData(TByteSpan dst, int dstIndex, int count);
    // Order: base address, then length (shorter first), then creation number.
    int CompareTo(const TBinaryData& other) const;
    // "[BD[ccc]] adr: aaaa len: lll: " + 3 blanks per (start address mod 50)
    // + the unread bytes as hex.
    void Print() const;

private:
    int m_address = 0;
    TBytes m_data;
    int m_dataStartIndex = 0;
    int m_counter;
    TLoggerPtr m_logger;
};

class TRandomWriteFifo {
public:
    struct Less {
        bool operator()(const std::unique_ptr<TBinaryData>& a, const std::unique_ptr<TBinaryData>& b) const
        {
            return a->CompareTo(*b) < 0;
        }
    };
    using TDataTree = std::set<std::unique_ptr<TBinaryData>, Less>;

    // A ring of `size` bytes (at least 1), read pointer 0.
    TRandomWriteFifo(int size, TLoggerPtr logger);

    int Size() const { return m_size; }
    int ReadPointer() const { return m_readPointer; }
    const TLoggerPtr& Logger() const { return m_logger; }

    // Stores `count` bytes of `data` from `dataIndex` at `address` bytes
    // after the read pointer, wrapping at the ring's end. Bytes that would
    // fall before the read pointer (negative address) or beyond the ring's
    // room, and bytes the data does not hold, are dropped. Returns the number
    // stored.
    int Push(int address, TByteView data, int count, int dataIndex);
    int Push(int address, TByteView data);
    // Copies the bytes that lie without gap at the read pointer, at most
    // `count` and at most the ring size, into `buffer` from `index`, and
    // moves the read pointer past them. Returns the number copied.
    int Pop(TByteSpan buffer, int index, int count);
    int Pop(TByteSpan buffer);
    // Bytes stored without gap from the read pointer or from an address.
    int GetFirstRegionSize() const { return GetFirstRegionSize(m_readPointer); }
    int GetFirstRegionSize(int currentAddress) const;
    // Removes every block; the read pointer stays.
    void Clear() { m_DataTree.clear(); }
    void PrintTree() const;
    // Prints the tree; the first block, or null when there is none.
    const TBinaryData* FirstNode() const;
    const TDataTree& Blocks() const { return m_DataTree; }

private:
    int PopPass(TByteSpan buffer, int index, int count);
    int RegionWalk(int& current) const;

    TDataTree m_DataTree;
    int m_readPointer = 0;
    int m_size;
    TLoggerPtr m_logger;
};

} // namespace kestrun
