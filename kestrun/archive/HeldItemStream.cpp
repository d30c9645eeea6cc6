/*
 * Puts a size check and a "changed since the last flush" mark in front of each operation of
 * TMemoryStream that can alter the content. The check comes first, so a refused change leaves
 * content and mark as they were.
 */
#include "archive/HeldItemStream.h"

#include "archive/Archive.h"
#include "base/HeldItemBound.h"

#include <utility>

namespace kestrun {

THeldItemStream::THeldItemStream(std::u16string item) : m_item(std::move(item)) {}

std::int64_t THeldItemStream::Write(const void* buffer, std::int64_t count)
{
    // The end of the write counts, not the current size.
    if (count > 0) CheckSize(Position() + count);
    m_flushPerformed = false;
    return TMemoryStream::Write(buffer, count);
}

bool THeldItemStream::TakeOver(std::vector<std::uint8_t>& bytes)
{
    // Only an untouched stream takes the bytes over; on false they stay with the caller.
    if (GetSize() != 0 || Position() != 0) return false;
    CheckSize(static_cast<std::int64_t>(bytes.size()));
    // Assigns the base part alone; the item's name and the discard mark stay.
    TMemoryStream::operator=(TMemoryStream(std::move(bytes)));
    Seek(0, TSeekOrigin::soEnd);
    m_flushPerformed = false;
    return true;
}

bool THeldItemStream::Exchange(std::vector<std::uint8_t>& bytes)
{
    CheckSize(static_cast<std::int64_t>(bytes.size()));
    std::vector<std::uint8_t> old = TakeBytes();
    TMemoryStream::operator=(TMemoryStream(std::move(bytes)));
    bytes = std::move(old);
    m_flushPerformed = false;
    return true;
}

void THeldItemStream::SetSize(std::int64_t newSize)
{
    CheckSize(newSize);
    m_flushPerformed = false;
    TMemoryStream::SetSize(newSize);
}

void THeldItemStream::CheckSize(std::int64_t size) const
{
    CheckHeldItemSize<EArchiveException>(m_item, size);
}

} // namespace kestrun
