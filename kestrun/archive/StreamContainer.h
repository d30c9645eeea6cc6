#pragma once
// A stream container: named byte streams one after another in one stream.
// A chain of tables of four slots points at the item headers, and each
// item's data follows its header. Everything is appended; nothing is deleted
// or rewritten except the last table's slots and next-table field.
//
// Layout (u32 little-endian; $FFFFFFFF marks an empty slot or no next table):
//   table node, 20 bytes:  u32 slot[4], u32 next table position
//   item header, 25 bytes: 16 name bytes (ASCII, zero-filled), u32 size,
//                          u32 data position (header position + 25), u8 attribute
// The first table is at position 0. Positions are 32-bit, so a container
// stays below 4 GiB. Every look-up walks the chain from the first table; a
// listing walks it once. Tables and headers are read through a window of
// 64 KiB, so a walk over many small items reads the stream in large parts.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrun {

class TStreamContainer {
public:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr std::uint32_t kTableNodeSize = 20;
    static constexpr std::uint32_t kItemHeaderSize = 25;
    static constexpr std::uint32_t kNameSize = 16;
    static constexpr std::uint32_t kSlots = 4;

    struct TStreamContainerTableNode {
        std::array<std::uint32_t, kSlots> u32Items{kEmpty, kEmpty, kEmpty, kEmpty};
        std::uint32_t u32NextTableEntry = kEmpty;
    };

    struct TStreamContainerItem {
        std::array<std::uint8_t, kNameSize> pu8Name{};
        std::uint32_t u32Size = 0;
        std::uint32_t u32Data = 0;
        std::uint8_t u8Attribute = 0;

        // The name bytes up to the first zero byte, bytes outside ASCII as "?".
        std::u16string Name() const;
        // Zeroes the name bytes and stores at most 16 characters of the name,
        // characters outside ASCII as "?" (Add takes only names that fit).
        void SetName(const std::u16string& name);
    };

    // A name longer than the 16 name bytes would be cut, and a character
    // outside ASCII stored as "?", so that two names reach one item: Add
    // refuses such a name with NameUnfitText ("the stream container item name
    // "..." is longer than 16 bytes", "... holds "é", a character outside
    // ASCII") before anything is written.
    static bool NameFits(std::u16string_view name);
    static std::u16string NameUnfitText(std::u16string_view name);

    // A fresh, empty container over `dst`: the stream is neither read nor
    // cut, and the first add writes from position 0.
    explicit TStreamContainer(TSmartPointer<TStream> dst);

    // Reads the tables of the container the stream holds, so that reads work
    // and adds append behind its last item. A stream shorter than one table
    // counts as empty: adds then write from position 0. The walk asks
    // `stopRequested` (when given) before each table and item and returns
    // false, the container unusable, as soon as it says true.
    bool Initiallize(const std::function<bool()>& stopRequested = {});

    // Appends one item holding the whole stream, read from its start in
    // portions; a name that does not fit (NameFits) raises first, asking `stopRequested` (when given) before each;
    // false, the item cut short and the container unusable, as soon as it says true.
    bool Add(const std::u16string& name, std::uint8_t attribute, const TSmartPointer<TStream>& stream,
             const std::function<bool()>& stopRequested = {});

    // The first item whose name equals `name` ignoring case; Exception
    // "ContainerItem: <name> not found" when there is none.
    TStreamContainerItem GetContainerItem(const std::u16string& name);
    // The item with that number in storage order, from 0; Exception
    // "ContainerItem: <id> not found" past the last.
    TStreamContainerItem GetContainerItem(std::uint32_t id);
    // The same without the exception: false past the last item.
    bool FindContainerItem(std::uint32_t id, TStreamContainerItem& item);
    // Hands every item with its number to `visit` in storage order, walking
    // the tables once; returns false as soon as `visit` does.
    bool VisitItems(const std::function<bool(std::uint32_t, const TStreamContainerItem&)>& visit);

    // A new memory stream holding a copy of the item's data, left at its end.
    TSmartPointer<TStream> Get(std::uint32_t id);
    TSmartPointer<TStream> Get(const std::u16string& name);
    // Writes the item's data to `target` at its position, in portions,
    // asking `stopRequested` (when given) before each; false, the copy cut
    // short, as soon as it says true. Data that lies beyond the stream's end
    // raises before anything is written.
    bool CopyItemData(const TStreamContainerItem& item, TStream& target,
                      const std::function<bool()>& stopRequested = {});

    std::uint32_t LastStreamContainerItemId() const { return m_lastStreamContainerItemId; }
    std::uint32_t FirstUnusedStreamPosition() const { return m_firstUnusedStreamPosition; }

private:
    void WriteLastTable();
    void AppendTable();
    void AppendItemHeader(const std::u16string& name, std::uint32_t size, TStreamContainerItem& header,
                          std::uint8_t attribute);
    bool ReadFirstTable();
    bool ReadNextTable();
    bool ReadFirstItem(TStreamContainerItem& header);
    bool ReadNextItem(TStreamContainerItem& header);

    TStreamContainerTableNode ReadTableAt(std::uint32_t position);
    TStreamContainerItem ReadItemAt(std::uint32_t position);
    // `count` bytes at `position`, which the callers hold within the
    // container's content, through the read window.
    void ReadAt(std::uint32_t position, std::uint8_t* bytes, std::uint32_t count);
    TSmartPointer<TStream> CopyData(const TStreamContainerItem& item);
    // The write position moved on by `count`; raises when the container
    // would pass 4 GiB.
    std::uint32_t Advance(std::uint32_t position, std::uint64_t count) const;

    TSmartPointer<TStream> m_dst;
    std::uint32_t m_lastStreamContainerTableNodePosition = kEmpty;
    std::uint32_t m_lastStreamContainerItemId = kSlots;
    TStreamContainerTableNode m_lastStreamContainerTableNode;
    TStreamContainerTableNode m_currentStreamContainerTableNode;
    std::uint32_t m_currentStreamContainerTableNodePosition = kEmpty;
    std::uint32_t m_currentStreamContainerItemId = kEmpty;
    std::uint32_t m_firstUnusedStreamPosition = 0;
    std::vector<std::uint8_t> m_window;
    std::uint32_t m_windowStart = 0;
};

} // namespace kestrun
