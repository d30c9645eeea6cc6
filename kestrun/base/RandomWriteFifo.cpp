/*
 * Turns blocks that arrive in any order into one continuous byte stream over a fixed ring. Push
 * converts an offset from the read pointer into a ring address and stores a copy of the bytes as a
 * block, cut in two where it crosses the ring's end. Overlapping blocks are kept side by side in
 * an ordered set; Pop sorts them out by walking the set from the read pointer, skipping bytes
 * already delivered and erasing blocks that are used up. GetFirstRegionSize makes a similar walk
 * without changing anything.
 */
#include "base/RandomWriteFifo.h"

#include "base/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace kestrun {

namespace {

// Shared by the blocks of every FIFO, hence atomic. The sequences run apart, 0, 1, 2 and -1, -2,
// -3.
std::atomic<int> g_nextCounter{0};
std::atomic<int> g_nextEmptyCounter{-1};

// "%.*d": at least `digits` digits, zero-filled, sign before them.
std::u16string ZeroFilled(int value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*d", digits, value);
    return AsciiToUtf16(text);
}

} // namespace

TBinaryData::TBinaryData() : m_counter(g_nextEmptyCounter.fetch_sub(1)) {}

TBinaryData::TBinaryData(const TBinaryData& toCopy)
    : m_address(toCopy.m_address), m_data(toCopy.m_data), m_dataStartIndex(toCopy.m_dataStartIndex),
      m_counter(g_nextCounter.fetch_add(1)), m_logger(toCopy.m_logger)
{
}

TBinaryData::TBinaryData(TLoggerPtr logger, int dataStartIndex, TBytes data, int address)
    : m_address(address), m_data(std::move(data)), m_dataStartIndex(dataStartIndex),
      m_counter(g_nextCounter.fetch_add(1)), m_logger(std::move(logger))
{
}

int TBinaryData::ExtractData(TByteSpan dst, int dstIndex, int count)
{
    if (count <= 0 || dstIndex < 0 || static_cast<std::size_t>(dstIndex) >= dst.size()) return 0;
    const int room = static_cast<int>(dst.size()) - dstIndex;
    const int n = std::min({count, BytesAvailable(), room});
    if (n <= 0) return 0;
    std::memcpy(dst.data() + dstIndex, m_data.data() + m_dataStartIndex, static_cast<std::size_t>(n));
    // Moves the unread start and leaves m_address alone, so a block can be partly read inside the
    // set without upsetting its sort order.
    m_dataStartIndex += n;
    return n;
}

int TBinaryData::CompareTo(const TBinaryData& other) const
{
    auto sign = [](long long d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
    if (m_address != other.m_address) return sign(static_cast<long long>(m_address) - other.m_address);
    if (m_data.size() != other.m_data.size()) {
        return m_data.size() < other.m_data.size() ? -1 : 1;
    }
    // Without this tie-break, std::set would treat a second block of the same address and length
    // as a duplicate and refuse it. The 64-bit difference cannot overflow.
    return sign(static_cast<long long>(m_counter) - other.m_counter);
}

void TBinaryData::Print() const
{
    if (m_logger.IsNull()) return;
    std::u16string line = u"[BD[" + ZeroFilled(m_counter, 3) + u"]] adr: " + ZeroFilled(StartAddress(), 4) + u" len: " +
                          ZeroFilled(BytesAvailable(), 3) + u": ";
    const int steps = StartAddress() % 50;
    if (steps > 0) line.append(static_cast<std::size_t>(steps) * 3, u' ');
    if (BytesAvailable() > 0) {
        line += BytesToHexPlain(TByteView(m_data).subspan(static_cast<std::size_t>(m_dataStartIndex)));
    }
    m_logger->PrintLn(line);
}

// A size below 1 would break the modulo operations on m_size.
TRandomWriteFifo::TRandomWriteFifo(int size, TLoggerPtr logger) : m_size(std::max(size, 1)), m_logger(std::move(logger))
{
}

int TRandomWriteFifo::Push(int address, TByteView data, int count, int dataIndex)
{
    if (address >= m_size || count <= 0) return 0;
    // Address -3 with count 10 and dataIndex 0 becomes address 0, count 7, dataIndex 3.
    if (address < 0) {
        // The bytes before the read pointer have been read already.
        count += address;
        dataIndex -= address;
        address = 0;
        if (count <= 0) return 0;
    }
    // Only the bytes the data really holds are stored.
    if (dataIndex < 0 || static_cast<std::size_t>(dataIndex) >= data.size()) return 0;
    // Each limit is at least 1 at this point, so no empty block is stored.
    count = std::min({count, m_size - address, static_cast<int>(data.size()) - dataIndex});
    const int ringAddress = static_cast<int>((static_cast<long long>(address) + m_readPointer) % m_size);
    const int length = std::min(count, m_size - ringAddress);
    TBytes bytes(data.begin() + dataIndex, data.begin() + dataIndex + length);
    m_DataTree.insert(std::make_unique<TBinaryData>(m_logger, 0, std::move(bytes), ringAddress));
    int stored = length;
    // In a ring of 10 with the read pointer at 7, five bytes at address 1 start at ring address 8:
    // two are stored there, and the nested call stores three at ring address 0.
    if (stored < count) {
        stored += Push((address + stored) % m_size, data, count - stored, dataIndex + stored);
    }
    return stored;
}

int TRandomWriteFifo::Push(int address, TByteView data)
{
    return Push(address, data, static_cast<int>(data.size()), 0);
}

// Reads no further than the ring's end, so that addresses only rise during the walk; Pop calls
// again for the wrapped part.
int TRandomWriteFifo::PopPass(TByteSpan buffer, int index, int count)
{
    int c = std::min(count, m_size - m_readPointer);
    int total = 0;
    auto it = m_DataTree.begin();
    while (c > 0 && it != m_DataTree.end()) {
        TBinaryData& block = **it;
        if (block.StartAddress() > m_readPointer) break; // a gap
        // Wrapped bytes for the next lap have low addresses, so such a block is stepped over, not
        // erased.
        if (block.EndAddress() <= m_readPointer) {
            ++it; // lies behind the read pointer
            continue;
        }
        if (block.StartAddress() < m_readPointer) {
            // An earlier block overlapped this one. With the read pointer at 6, an unread block at
            // 4 gets start index 2.
            block.SetDataStartIndex(block.DataStartIndex() + (m_readPointer - block.StartAddress()));
        }
        const int copied = block.ExtractData(buffer, index + total, c);
        if (copied <= 0) break;
        const int before = m_readPointer;
        m_readPointer = (m_readPointer + copied) % m_size;
        c -= copied;
        total += copied;
        if (block.BytesAvailable() > 0) break;
        it = m_DataTree.erase(it);
        const bool wrapped = m_readPointer == 0 && before != 0;
        // Drops repeats: after one of two blocks covering 4 to 8 is read, the other must not
        // remain as data for the next lap. After a wrap the pointer is 0 and the end test would
        // miss them, so all following blocks go.
        while (it != m_DataTree.end() && (wrapped || (*it)->EndAddress() <= m_readPointer))
            it = m_DataTree.erase(it);
        if (wrapped) break;
    }
    return total;
}

int TRandomWriteFifo::Pop(TByteSpan buffer, int index, int count)
{
    if (m_DataTree.empty() || index < 0 || count <= 0 || static_cast<std::size_t>(index) >= buffer.size()) return 0;
    const int n = std::min({count, static_cast<int>(buffer.size()) - index, m_size});
    int total = 0;
    // With size 10 and the read pointer at 7, a request for 5 takes 3 bytes in the first pass and
    // 2 in the second.
    while (total < n) {
        const int got = PopPass(buffer, index + total, n - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

int TRandomWriteFifo::Pop(TByteSpan buffer)
{
    return Pop(buffer, 0, static_cast<int>(buffer.size()));
}

// Leaves `current` where the gapless run ends, which is 0 when it reaches the ring's end.
int TRandomWriteFifo::RegionWalk(int& current) const
{
    int total = 0;
    for (const auto& block : m_DataTree) {
        if (block->StartAddress() > current) break;
        if (block->EndAddress() <= current) continue;
        const int add = block->EndAddress() - current;
        total += add;
        current = (current + add) % m_size;
    }
    return total;
}

int TRandomWriteFifo::GetFirstRegionSize(int currentAddress) const
{
    if (m_DataTree.empty()) return 0;
    int current = currentAddress;
    int total = RegionWalk(current);
    if (current == 0 && m_readPointer != 0 && total < m_size) {
        total += RegionWalk(current);
    }
    // Walking on from 0 can pass the starting address again: in a full ring of 10, starting at 2
    // may count 8 and then 10.
    return std::min(total, m_size);
}

void TRandomWriteFifo::PrintTree() const
{
    for (const auto& block : m_DataTree)
        block->Print();
}

const TBinaryData* TRandomWriteFifo::FirstNode() const
{
    PrintTree();
    return m_DataTree.empty() ? nullptr : m_DataTree.begin()->get();
}

} // namespace kestrun
