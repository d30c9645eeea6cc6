#pragma once
// THeldItemStream: the memory of an item that is held whole until it is
// written back (a zip item, a buffered item). A write, a size or bytes taken
// over that would take it past the bound of an item held in memory
// (base/HeldItemBound.h) are refused with an EArchiveException that names
// the item, before the memory is taken; each change counts as not flushed.

#include "archive/WriteBackStream.h"
#include "base/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

class THeldItemStream : public TMemoryStream, public IWriteBackStream {
public:
    bool FlushPerformed() const { return m_flushPerformed; }
    // True once the content was given up (Discard): the release writes
    // nothing back.
    bool Discarded() const { return m_discarded; }
    void Discard() override { m_discarded = true; }

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    bool TakeOver(std::vector<std::uint8_t>& bytes) override;
    bool Exchange(std::vector<std::uint8_t>& bytes) override;
    void SetSize(std::int64_t newSize) override;

protected:
    // `item` names the item in the text of the bound ("The zip item \"a.bin\"").
    explicit THeldItemStream(std::u16string item);

    // Raises when the item would hold more than the bound.
    void CheckSize(std::int64_t size) const;

    bool m_flushPerformed = false;
    bool m_discarded = false;

private:
    std::u16string m_item;
};

} // namespace kestrun
