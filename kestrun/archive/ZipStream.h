#pragma once
// TZipStream: one item of a zip as a memory stream. Opening loads the item as
// the open mode says and changes nothing in the zip: until FlushToDisk the
// zip keeps the item as it was, whatever its saves write meanwhile (the end
// of a script call, another context's change). FlushToDisk writes the buffer
// back as that item in one step (ReplaceEntry: the entry the name finds goes,
// and the buffer is added under its name at the end of the zip), and raises
// when that fails. Mode write opens the item in place, as a host file opened
// to write: with its bytes, so that a stream flushed with nothing written
// leaves it as it was.
//
// The release writes nothing: what was not flushed is given up, as Discard
// does. Whoever keeps such a stream open flushes it where a failure reaches
// someone: a command before it reports success, a stream kept from one
// command to another at the command that closes it (archive/WriteBackStream.h).

#include "archive/HeldItemStream.h"
#include "archive/ZipStreamArchive.h"

#include <memory>

namespace kestrun {

class TZipStream : public THeldItemStream {
public:
    // Over a loaded component that the stream shares with its archive (and
    // with the other archives of the same host file). `readOnly`: the
    // opener may only read (a mount opened for reading), whatever the
    // component's stream allows; another mode raises "Stream write error".
    TZipStream(std::shared_ptr<TZipStreamArchive> zipStreamArchive, std::uint8_t mode, std::u16string itemName,
               bool readOnly = false);

    // Writes the buffer back as the item (modes write, read and write,
    // create); raises when the item cannot be held or the zip cannot be
    // saved, and the zip then keeps the item as it was.
    void FlushToDisk() override;

    // The archive the item is in, and the item's name there.
    const std::shared_ptr<TZipStreamArchive>& Archive() const { return m_zipStreamArchive; }
    const std::u16string& ItemName() const { return m_dstItemName; }
    // The item may be written back (any mode but read).
    bool Writable() const { return m_mode != omRead; }
    // Reads the item from its archive again (empty when the archive has
    // none), as written back: what the stream had goes.
    void Reload();
    // A zip is mounted on the item. Its entries are compressed one by one
    // already, so an item that was stored is written back stored, without
    // deflating the whole zip at each write-back to find that out.
    void NoteZipMounted() { m_zipMounted = true; }

    // The entries of the zip in a stream (from its position), in the zip's
    // order.
    static TZipItemArray GetZipArchiveContents(TSmartPointer<TStream> zipStream);

private:
    void LoadItem();
    // Reads the item the name finds into the buffer, and whether the zip
    // stores it.
    void ReadItem();

    std::u16string m_dstItemName;
    std::uint8_t m_mode = 0;
    std::shared_ptr<TZipStreamArchive> m_zipStreamArchive;
    bool m_zipMounted = false;
    bool m_itemStored = false;
};

} // namespace kestrun
