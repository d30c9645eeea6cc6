#include "archive/ZipStream.h"

#include "archive/ZipContent.h"

#include "base/MyTools.h"
#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>

namespace kestrun {

namespace {

// The item in the text of the bound of an item held in memory.
std::u16string ItemText(const std::u16string& itemName)
{
    return u"The zip item \"" + itemName + u"\"";
}
} // namespace

TZipStream::TZipStream(std::shared_ptr<TZipStreamArchive> zipStreamArchive, std::uint8_t mode, std::u16string itemName,
                       bool readOnly)
    : THeldItemStream(ItemText(itemName)), m_dstItemName(std::move(itemName)),
      m_mode(CheckedOpenMode<EArchiveException>(mode)), m_zipStreamArchive(std::move(zipStreamArchive))
{
    if (!m_zipStreamArchive) throw EArgumentException(u"a zip stream needs a zip archive");
    // A writer that could never write back is refused at the opening, not
    // at its first flush.
    if (m_mode != omRead && (readOnly || m_zipStreamArchive->ReadOnly())) throw EWriteError(u"Stream write error");
    LoadItem();
}

// Create starts empty; read needs the entry; write (in place, as a host
// file opened to write) and read and write start with the item's bytes, and
// empty only when there is none; a damaged entry raises rather than being
// replaced by an empty one. The zip itself is left as it is, and an item
// opened to be written changes only when something is written.
void TZipStream::LoadItem()
{
    Clear();
    // A name the zip cannot store is refused before anything is written.
    if (m_mode != omRead) ZipEntryName(m_dstItemName);
    if (m_mode == omCreate) return;
    if (m_zipStreamArchive->FindName(m_dstItemName) < 0) {
        if (m_mode == omRead) throw EArchiveException(u"File not found: " + shown_text::Shown(m_dstItemName));
        return;
    }
    ReadItem();
    // The item as the zip has it: a flush before any change writes
    // nothing (the unmount of a zip mounted on it and never written).
    m_flushPerformed = true;
}

void TZipStream::ReadItem()
{
    m_itemStored = false;
    const std::int32_t index = m_zipStreamArchive->FindName(m_dstItemName);
    if (index < 0) return;
    const TZipItemArray items = m_zipStreamArchive->Items();
    if (static_cast<std::size_t>(index) < items.size()) {
        const TZipItem& item = items[static_cast<std::size_t>(index)];
        m_itemStored = item.Method == 0;
        // Room for the item at once, as far as the data in the zip can
        // inflate to (deflate makes at most 1,032 bytes of one): a size the
        // entry merely declares takes no more.
        const std::int64_t data = std::min(item.CompressedSize, kMaxHeldItemSize);
        const std::int64_t most = item.Method == 0 ? data : data * 1032;
        Reserve(std::clamp<std::int64_t>(std::min(item.UncompressedSize, most), 0, kMaxHeldItemSize));
    }
    m_zipStreamArchive->ExtractToStream(m_dstItemName, *this);
    SetPosition(0);
}

void TZipStream::Reload()
{
    Clear();
    ReadItem();
    SetPosition(0);
    m_flushPerformed = true;
}

void TZipStream::FlushToDisk()
{
    // Nothing changed since the last write-back: the zip has it already.
    if (m_mode == omRead || m_flushPerformed || m_discarded) return;
    // The entry the name finds now (the one look-up) is replaced, under its
    // own name, in the same step as the buffer is added: a failure leaves
    // it in place.
    try {
        m_zipStreamArchive->ReplaceEntry(m_dstItemName, true, Bytes(), !(m_zipMounted && m_itemStored));
    } catch (const EZipFileChanged&) {
        // The zip's file (or its item behind a door) changed under it, and
        // the save that would have taken these bytes was refused: they are
        // among the changes that refusal drops, never written over the
        // change at a later flush (a close, an unmount), which would only
        // be refused again.
        Discard();
        throw;
    }
    m_flushPerformed = true;
}

TZipItemArray TZipStream::GetZipArchiveContents(TSmartPointer<TStream> zipStream)
{
    TZipStreamArchive archive(std::move(zipStream));
    archive.Load();
    return archive.Items();
}

} // namespace kestrun
