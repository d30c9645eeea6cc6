#pragma once
// TZipStream: one item of a zip as a memory stream. Opening loads the item as
// the open mode says; FlushToDisk, or the release when nothing has flushed
// since the last change, writes the buffer back as that item (the old entry
// is deleted and the buffer added at the end of the zip).
//
// Commands that must report a failed write call FlushToDisk themselves: the
// release cannot raise, it only logs the failure as an error.

#include "archive/HeldItemStream.h"
#include "archive/ZipStreamArchive.h"
#include "base/Logger.h"

#include <memory>

namespace kestrun {

class TZipStream : public THeldItemStream {
public:
    // Over a loaded component that the stream shares with its archive (and
    // with the other archives of the same host file). `readOnly`: the
    // opener may only read (a mount opened for reading), whatever the
    // component's stream allows; another mode raises "Stream write error".
    TZipStream(std::shared_ptr<TZipStreamArchive> zipStreamArchive, std::uint8_t mode, std::u16string itemName,
               TLoggerPtr logger = {}, bool readOnly = false);
    ~TZipStream() override;

    // Writes the buffer back as the item (modes write, read and write,
    // create); raises when the item cannot be held or the zip cannot be
    // saved, and then discards, as Discard does.
    void FlushToDisk() override;
    // Nothing is written back, and an item opened with create keeps the
    // entry that the opening dropped, unless a save made the drop final.
    void Discard() override;

    // The archive the item is in.
    const std::shared_ptr<TZipStreamArchive>& Archive() const { return m_zipStreamArchive; }
    // The item may be written back (any mode but read).
    bool Writable() const { return m_mode != omRead; }
    // Reads the item from its archive again (empty when the archive has
    // none), as written back: what the stream held goes.
    void Reload();

    // The entries of the zip in a stream (from its position), in the zip's
    // order.
    static TZipItemArray GetZipArchiveContents(TSmartPointer<TStream> zipStream);

private:
    void LoadItem();

    std::u16string m_dstItemName;
    std::uint8_t m_mode = 0;
    // What create dropped at the opening.
    TZipDeletion m_dropped;
    std::shared_ptr<TZipStreamArchive> m_zipStreamArchive;
    TLoggerPtr m_logger;
};

} // namespace kestrun
