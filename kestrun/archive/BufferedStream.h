#pragma once
// TBufferedStream: a memory copy of a source stream. Opening copies the whole
// source in (modes read and read and write); FlushToDisk copies the buffer
// back to the source at its position at creation and cuts the source after
// it, so a shorter content leaves no old tail (modes write, read and write,
// create). The release writes nothing back: what was not flushed is given
// up, as Discard does, so the source (a crypt stream over a zip item) never
// changes where no command could report a failure.
//
// The buffer is an item held in memory: a source, a write or a size past the
// bound (base/HeldItemBound.h) is refused with an EArchiveException that
// names the item, before the memory is taken.

#include "archive/HeldItemStream.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

namespace kestrun {

class TBufferedStream : public THeldItemStream {
public:
    // Shares the source; pass TSmartPointer::CreateDisabled for a source the
    // buffered stream must not free. `item` names the item in the text of
    // the bound ("The encrypted item \"a.bin\""); empty, "The buffered item".
    TBufferedStream(TSmartPointer<TStream> srcStream, std::uint8_t mode, std::u16string item = {});

    void FlushToDisk() override;

private:
    TSmartPointer<TStream> m_srcStream;
    std::uint8_t m_mode = 0;
    std::int64_t m_startPosition = 0;
};

} // namespace kestrun
