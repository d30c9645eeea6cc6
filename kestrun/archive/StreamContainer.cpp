/*
 * Keeps named byte streams behind one another in a single stream and finds them again through a
 * chain of tables. Adding holds the last table in memory, appends a new one when its slots are
 * used up, then writes slot, header and data, moving the first unused position on after each part.
 * Reading has its own cursor of current table and slot, which each look-up sets back to the first
 * table. Both sides share the stream's position, so every access sets it first. To read or extend
 * a container the stream already holds, Initiallize must run first, as it recovers the last table,
 * its last slot and the end of the content.
 */
#include "archive/StreamContainer.h"

#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

namespace {

// Highest value a stored position may take. Sums are formed in 64 bits and compared with it before
// they are narrowed, since a wrapped position would point into earlier items.
constexpr std::uint64_t kLimit = 0xFFFFFFFFull;

void PutU32(std::uint8_t* p, std::uint32_t value)
{
    // The lowest byte goes first whatever the byte order of the machine: 45 is stored as 2D 00 00
    // 00.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    // Each byte is widened to 32 bits before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::u16string Number(std::uint64_t value)
{
    return UIntToStr(value);
}

} // namespace

std::u16string TStreamContainer::TStreamContainerItem::Name() const
{
    std::u16string name;
    for (const std::uint8_t b : pu8Name) {
        if (b == 0) break;
        name.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'?');
    }
    return name;
}

void TStreamContainer::TStreamContainerItem::SetName(const std::u16string& name)
{
    // Bytes behind a shorter name must be zero, because Name() stops at the first zero byte and
    // all 16 bytes go to the stream.
    pu8Name.fill(0);
    for (std::size_t i = 0; i < name.size() && i < kNameSize; ++i)
        pu8Name[i] = name[i] < 0x80 ? static_cast<std::uint8_t>(name[i]) : static_cast<std::uint8_t>('?');
}

bool TStreamContainer::NameFits(std::u16string_view name)
{
    return FitsField(name, kNameSize, 0x7F);
}

std::u16string TStreamContainer::NameUnfitText(std::u16string_view name)
{
    return FieldUnfitText(u"the stream container item name", name, kNameSize, 0x7F, u"outside ASCII");
}

TStreamContainer::TStreamContainer(TSmartPointer<TStream> dst) : m_dst(std::move(dst)) {}

std::uint32_t TStreamContainer::Advance(std::uint32_t position, std::uint64_t count) const
{
    // For example 0xFFFFFFF0 plus 0x20 gives 0x100000010 here and is refused, where 32 bits would
    // wrap round to 0x10.
    const std::uint64_t next = static_cast<std::uint64_t>(position) + count;
    if (next > kLimit) throw Exception(u"stream container: the container would pass 4 GiB");
    return static_cast<std::uint32_t>(next);
}

// ---- writing ----

void TStreamContainer::WriteLastTable()
{
    std::uint8_t bytes[kTableNodeSize];
    for (std::uint32_t i = 0; i < kSlots; ++i)
        PutU32(bytes + 4 * i, m_lastStreamContainerTableNode.u32Items[i]);
    PutU32(bytes + 16, m_lastStreamContainerTableNode.u32NextTableEntry);
    m_window.clear();
    m_dst->SetPosition(m_lastStreamContainerTableNodePosition);
    m_dst->WriteBuffer(bytes, kTableNodeSize);
}

// Starts a new last table at the first unused position and makes slot 0 the next to fill. The old
// table is linked and rewritten first, while m_lastStreamContainerTableNode still holds its slots.
void TStreamContainer::AppendTable()
{
    m_lastStreamContainerItemId = 0;
    if (m_lastStreamContainerTableNodePosition != kEmpty) {
        m_lastStreamContainerTableNode.u32NextTableEntry = m_firstUnusedStreamPosition;
        WriteLastTable();
    }
    m_lastStreamContainerTableNode = TStreamContainerTableNode{};
    m_lastStreamContainerTableNodePosition = m_firstUnusedStreamPosition;
    WriteLastTable();
    m_firstUnusedStreamPosition = Advance(m_firstUnusedStreamPosition, kTableNodeSize);
}

void TStreamContainer::AppendItemHeader(const std::u16string& name, std::uint32_t size, TStreamContainerItem& header,
                                        std::uint8_t attribute)
{
    // The slot number is kSlots in an empty container and 3 after a fourth item; counting on gives
    // 5 or 4, and both call for a new table, which sets it to 0. This comes before any position is
    // taken, because a new table moves the first unused position by 20 bytes.
    if (++m_lastStreamContainerItemId >= kSlots) AppendTable();
    header.SetName(name);
    header.u32Size = size;
    header.u8Attribute = attribute;
    header.u32Data = Advance(m_firstUnusedStreamPosition, kItemHeaderSize);
    m_lastStreamContainerTableNode.u32Items[m_lastStreamContainerItemId] = m_firstUnusedStreamPosition;
    WriteLastTable();

    std::uint8_t bytes[kItemHeaderSize];
    std::memcpy(bytes, header.pu8Name.data(), kNameSize);
    PutU32(bytes + 16, header.u32Size);
    PutU32(bytes + 20, header.u32Data);
    bytes[24] = header.u8Attribute;
    m_window.clear();
    m_dst->SetPosition(m_firstUnusedStreamPosition);
    m_dst->WriteBuffer(bytes, kItemHeaderSize);
    m_firstUnusedStreamPosition = header.u32Data;
}

// Refuses, before writing anything, an item that would take the container
// past 4 GiB.
bool TStreamContainer::Add(const std::u16string& name, std::uint8_t attribute, const TSmartPointer<TStream>& stream,
                           const std::function<bool()>& stopRequested)
{
    if (!NameFits(name)) throw Exception(NameUnfitText(name));
    stream->SetPosition(0);
    const std::int64_t size = stream->Size();
    // The 20 bytes of a table are counted even when the last table has a free slot. An item may
    // thus be refused slightly early, but AppendItemHeader cannot hit the limit halfway through
    // its writes.
    if (size < 0 || static_cast<std::uint64_t>(m_firstUnusedStreamPosition) + kTableNodeSize + kItemHeaderSize +
                            static_cast<std::uint64_t>(size) >
                        kLimit)
        throw Exception(u"stream container: the container would pass 4 GiB with the item " + shown_text::Shown(name) +
                        u" of " + Number(static_cast<std::uint64_t>(size)) + u" bytes");
    TStreamContainerItem header;
    AppendItemHeader(name, static_cast<std::uint32_t>(size), header, attribute);
    m_window.clear();
    m_dst->SetPosition(header.u32Data);
    // When the copy stops, slot and header are already written with the full size, while the write
    // position still stands at the start of the data.
    if (size > 0 && !m_dst->CopyFromStoppable(*stream, size, stopRequested)) return false;
    m_firstUnusedStreamPosition = Advance(m_firstUnusedStreamPosition, static_cast<std::uint64_t>(size));
    return true;
}

// ---- reading ----

// Tables and headers are read through a window of up to 64 KiB of the
// stream, so that walking the headers of many small items costs one read of
// the stream per window, not two calls per header. Every write drops it.
void TStreamContainer::ReadAt(std::uint32_t position, std::uint8_t* bytes, std::uint32_t count)
{
    constexpr std::uint32_t kWindowSize = 65536;
    const std::uint64_t end = static_cast<std::uint64_t>(position) + count;
    if (position < m_windowStart || end > m_windowStart + static_cast<std::uint64_t>(m_window.size())) {
        // The callers have checked that position plus count lies within the content, so the
        // subtraction cannot go below zero. Near the end the window shrinks to what is left: at
        // position 29,980 of 30,000 bytes it takes 20.
        const std::uint32_t size =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindowSize, m_firstUnusedStreamPosition - position));
        m_window.resize(std::max(size, count));
        m_windowStart = position;
        m_dst->SetPosition(position);
        m_dst->ReadBuffer(m_window.data(), static_cast<std::int64_t>(m_window.size()));
    }
    std::memcpy(bytes, m_window.data() + (position - m_windowStart), count);
}

// Table and header positions must lie within the container's content;
// anything else is a corrupt container and is named, not read.
TStreamContainer::TStreamContainerTableNode TStreamContainer::ReadTableAt(std::uint32_t position)
{
    // The sum is 64-bit so that a position near 0xFFFFFFFF from a damaged table cannot wrap and
    // pass the test.
    if (static_cast<std::uint64_t>(position) + kTableNodeSize > m_firstUnusedStreamPosition)
        throw Exception(u"stream container: the table at position " + Number(position) +
                        u" lies beyond the container's end " + Number(m_firstUnusedStreamPosition));
    std::uint8_t bytes[kTableNodeSize];
    ReadAt(position, bytes, kTableNodeSize);
    TStreamContainerTableNode node;
    for (std::uint32_t i = 0; i < kSlots; ++i)
        node.u32Items[i] = GetU32(bytes + 4 * i);
    node.u32NextTableEntry = GetU32(bytes + 16);
    return node;
}

TStreamContainer::TStreamContainerItem TStreamContainer::ReadItemAt(std::uint32_t position)
{
    if (static_cast<std::uint64_t>(position) + kItemHeaderSize > m_firstUnusedStreamPosition)
        throw Exception(u"stream container: the item header at position " + Number(position) +
                        u" lies beyond the container's end " + Number(m_firstUnusedStreamPosition));
    std::uint8_t bytes[kItemHeaderSize];
    ReadAt(position, bytes, kItemHeaderSize);
    TStreamContainerItem item;
    std::memcpy(item.pu8Name.data(), bytes, kNameSize);
    item.u32Size = GetU32(bytes + 16);
    item.u32Data = GetU32(bytes + 20);
    item.u8Attribute = bytes[24];
    return item;
}

bool TStreamContainer::ReadFirstTable()
{
    // A container without a table, fresh or found empty by Initiallize, has the write position 0
    // and therefore no items to read.
    if (m_firstUnusedStreamPosition < kTableNodeSize) return false;
    m_currentStreamContainerTableNode = ReadTableAt(0);
    m_currentStreamContainerTableNodePosition = 0;
    return true;
}

// Tables are appended, so a next table lies behind the current one; a chain
// that points back would never end and is refused.
bool TStreamContainer::ReadNextTable()
{
    const std::uint32_t next = m_currentStreamContainerTableNode.u32NextTableEntry;
    if (next == kEmpty) return false;
    if (next <= m_currentStreamContainerTableNodePosition)
        throw Exception(u"stream container: the table at position " +
                        Number(m_currentStreamContainerTableNodePosition) + u" points back to position " +
                        Number(next));
    m_currentStreamContainerTableNode = ReadTableAt(next);
    m_currentStreamContainerTableNodePosition = next;
    return true;
}

bool TStreamContainer::ReadFirstItem(TStreamContainerItem& header)
{
    if (!ReadFirstTable()) return false;
    // ReadNextItem goes on from the table and slot left here, so two walks over one container
    // cannot be interleaved.
    m_currentStreamContainerItemId = 0;
    const std::uint32_t position = m_currentStreamContainerTableNode.u32Items[0];
    if (position == kEmpty) return false;
    header = ReadItemAt(position);
    return true;
}

bool TStreamContainer::ReadNextItem(TStreamContainerItem& header)
{
    // Slot 3 is the last of a table, so item number 4 is slot 0 of the second table.
    if (m_currentStreamContainerItemId >= kSlots - 1) {
        if (!ReadNextTable()) return false;
        m_currentStreamContainerItemId = 0;
    } else {
        ++m_currentStreamContainerItemId;
    }
    const std::uint32_t position = m_currentStreamContainerTableNode.u32Items[m_currentStreamContainerItemId];
    if (position == kEmpty) return false;
    header = ReadItemAt(position);
    return true;
}

bool TStreamContainer::Initiallize(const std::function<bool()>& stopRequested)
{
    const auto stop = [&stopRequested] { return stopRequested && stopRequested(); };
    m_window.clear();
    m_lastStreamContainerTableNodePosition = kEmpty;
    m_lastStreamContainerItemId = kSlots;
    m_currentStreamContainerItemId = kSlots;
    const std::int64_t size = m_dst->Size();
    if (size < 0 || static_cast<std::uint64_t>(size) > kLimit)
        throw Exception(u"stream container: a container holds at most 4 GiB, the stream holds " +
                        Number(static_cast<std::uint64_t>(size)) + u" bytes");
    // The whole stream counts as content for now, as the position checks need a bound before the
    // real end is known.
    m_firstUnusedStreamPosition = static_cast<std::uint32_t>(size);

    // A stream shorter than one table holds no container: adds write from
    // position 0 over whatever bytes it holds.
    if (!ReadFirstTable()) {
        m_firstUnusedStreamPosition = 0;
        return true;
    }
    // This pass follows the tables alone and ends with the last one loaded, which becomes the
    // table that adds fill and rewrite.
    m_lastStreamContainerTableNodePosition = 0;
    while (ReadNextTable()) {
        if (stop()) return false;
        m_lastStreamContainerTableNodePosition = m_currentStreamContainerTableNodePosition;
    }
    m_lastStreamContainerTableNode = m_currentStreamContainerTableNode;

    TStreamContainerItem item;
    if (!ReadFirstItem(item)) return true;
    m_lastStreamContainerItemId = 0;
    TStreamContainerItem last = item;
    while (ReadNextItem(item)) {
        if (stop()) return false;
        m_lastStreamContainerItemId = m_currentStreamContainerItemId;
        last = item;
    }
    // The content ends with the last item's data, not with the stream, so the next Add writes over
    // bytes that follow it.
    const std::uint64_t end = static_cast<std::uint64_t>(last.u32Data) + last.u32Size;
    if (end > static_cast<std::uint64_t>(size))
        throw Exception(u"stream container: the data of the item at position " + Number(last.u32Data) + u" with " +
                        Number(last.u32Size) + u" bytes lies beyond the stream's end " + Number(size));
    m_firstUnusedStreamPosition = static_cast<std::uint32_t>(end);
    return true;
}

TStreamContainer::TStreamContainerItem TStreamContainer::GetContainerItem(const std::u16string& name)
{
    TStreamContainerItem item;
    for (bool found = ReadFirstItem(item); found; found = ReadNextItem(item))
        if (SameText(item.Name(), name)) return item;
    throw Exception(u"ContainerItem: " + shown_text::Shown(name) + u" not found");
}

bool TStreamContainer::FindContainerItem(std::uint32_t id, TStreamContainerItem& item)
{
    bool found = ReadFirstItem(item);
    // Number id takes id further steps after the first item. When the items run out, item keeps
    // the last header read.
    for (std::uint32_t i = 0; found && i < id; ++i)
        found = ReadNextItem(item);
    return found;
}

// visit must not call a look-up on the same container, since that would move the cursor this walk
// depends on. CopyItemData leaves the cursor alone and may be called.
bool TStreamContainer::VisitItems(const std::function<bool(std::uint32_t, const TStreamContainerItem&)>& visit)
{
    TStreamContainerItem item;
    std::uint32_t id = 0;
    for (bool found = ReadFirstItem(item); found; found = ReadNextItem(item))
        if (!visit(id++, item)) return false;
    return true;
}

TStreamContainer::TStreamContainerItem TStreamContainer::GetContainerItem(std::uint32_t id)
{
    TStreamContainerItem item;
    if (!FindContainerItem(id, item)) throw Exception(u"ContainerItem: " + Number(id) + u" not found");
    return item;
}

bool TStreamContainer::CopyItemData(const TStreamContainerItem& item, TStream& target,
                                    const std::function<bool()>& stopRequested)
{
    // Initiallize measures only the last item's data, so the range of any other item is tested
    // here.
    const std::uint64_t end = static_cast<std::uint64_t>(item.u32Data) + item.u32Size;
    const std::int64_t size = m_dst->Size();
    if (end > static_cast<std::uint64_t>(size))
        throw Exception(u"stream container: the data of the item " + item.Name() + u" at position " +
                        Number(item.u32Data) + u" with " + Number(item.u32Size) +
                        u" bytes lies beyond the stream's end " + Number(static_cast<std::uint64_t>(size)));
    m_dst->SetPosition(item.u32Data);
    if (item.u32Size == 0) return true;
    return target.CopyFromStoppable(*m_dst, item.u32Size, stopRequested);
}

TSmartPointer<TStream> TStreamContainer::CopyData(const TStreamContainerItem& item)
{
    TSmartPointer<TStream> copy(new TMemoryStream());
    CopyItemData(item, *copy);
    return copy;
}

TSmartPointer<TStream> TStreamContainer::Get(std::uint32_t id)
{
    return CopyData(GetContainerItem(id));
}

TSmartPointer<TStream> TStreamContainer::Get(const std::u16string& name)
{
    return CopyData(GetContainerItem(name));
}

} // namespace kestrun
