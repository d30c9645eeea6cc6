#pragma once
// TBufferedStream: a memory copy of a source stream. Opening copies the whole
// source in (modes read and read and write); FlushToDisk, or the release when
// nothing has flushed since the last change, copies the buffer back to the
// source at its position at creation and cuts the source after it, so a
// shorter content leaves no old tail (modes write, read and write, create).
//
// Commands that must report a failed write call FlushToDisk themselves: the
// release cannot raise, it only logs the failure as an error.
//
// The buffer is an item held in memory: a source, a write or a size past the
// bound (base/HeldItemBound.h) is refused with an EArchiveException that
// names the item, before the memory is taken.

#include "archive/HeldItemStream.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

namespace kestrun {

class TBufferedStream : public THeldItemStream {
public:
    // Shares the source; pass TSmartPointer::CreateDisabled for a source the
    // buffered stream must not free. `item` names the item in the text of
    // the bound ("The encrypted item \"a.bin\""); empty, "The buffered item".
    TBufferedStream(TSmartPointer<TStream> srcStream, std::uint8_t mode, TLoggerPtr logger = {},
                    std::u16string item = {});
    ~TBufferedStream() override;

    void FlushToDisk() override;

private:
    TSmartPointer<TStream> m_srcStream;
    std::uint8_t m_mode = 0;
    std::int64_t m_startPosition = 0;
    TLoggerPtr m_logger;
};

} // namespace kestrun
