#include "archive/ZipStream.h"

#include "base/MyTools.h"
#include "base/Text.h"

namespace kestrun {

namespace {
std::uint8_t CheckedMode(std::uint8_t mode)
{
    if (mode > omCreate) throw EArchiveException(u"p_mode is unknown: " + UIntToStr(mode));
    return mode;
}

// The item in the text of the bound of an item held in memory.
std::u16string ItemText(const std::u16string& itemName)
{
    return u"The zip item \"" + itemName + u"\"";
}
} // namespace

TZipStream::TZipStream(std::shared_ptr<TZipStreamArchive> zipStreamArchive, std::uint8_t mode, std::u16string itemName,
                       TLoggerPtr logger, bool readOnly)
    : THeldItemStream(ItemText(itemName)), m_dstItemName(std::move(itemName)), m_mode(CheckedMode(mode)),
      m_zipStreamArchive(std::move(zipStreamArchive)), m_logger(std::move(logger))
{
    if (!m_zipStreamArchive) throw EArgumentException(u"a zip stream needs a zip archive");
    // Refused before anything changes: an opening in mode create drops the
    // old entry of the zip that other openers share.
    if (m_mode != omRead && (readOnly || m_zipStreamArchive->ReadOnlyFile())) throw EWriteError(u"Stream write error");
    LoadItem();
}

// Write and create start empty; create drops the old entry at once (the next
// save of the zip, at the latest this stream's, makes that final). Read needs
// the entry; read and write starts empty only when there is none, and a
// damaged entry raises rather than being replaced by an empty one.
void TZipStream::LoadItem()
{
    Clear();
    // A name the zip cannot store is refused before anything changes.
    if (m_mode != omRead) ZipEntryName(m_dstItemName);
    if (m_mode == omCreate) m_dropped = m_zipStreamArchive->DeleteName(m_dstItemName);
    if (m_mode == omWrite || m_mode == omCreate) return;
    if (m_zipStreamArchive->FindName(m_dstItemName) < 0) {
        if (m_mode == omRead) throw EArchiveException(u"File not found: " + m_dstItemName);
        return;
    }
    m_zipStreamArchive->ExtractToStream(m_dstItemName, *this);
    SetPosition(0);
}

void TZipStream::Reload()
{
    Clear();
    if (m_zipStreamArchive->FindName(m_dstItemName) >= 0) m_zipStreamArchive->ExtractToStream(m_dstItemName, *this);
    SetPosition(0);
    m_flushPerformed = true;
}

void TZipStream::FlushToDisk()
{
    // Nothing changed since the last write-back: the zip has it already.
    if (m_mode == omRead || m_flushPerformed) return;
    // Also in mode create: an entry of exactly the name may have been added
    // since the opening. The entry that the opening dropped was the one
    // the name replaces; no other spelling goes in its stead.
    try {
        m_zipStreamArchive->ReplaceEntry(m_dstItemName, m_mode != omCreate || m_dropped.Empty(), Bytes());
    } catch (...) {
        // The failure is the writer's: the item stays as it was before the
        // opening, and the release does not try again.
        Discard();
        throw;
    }
    m_flushPerformed = true;
}

void TZipStream::Discard()
{
    THeldItemStream::Discard();
    m_zipStreamArchive->Undelete(m_dropped);
}

TZipStream::~TZipStream()
{
    if (m_mode == omRead || m_flushPerformed || m_discarded) return;
    try {
        FlushToDisk();
    } catch (const std::exception& e) {
        try {
            if (m_logger) {
                m_logger->PrintLn(u"ERROR: writing back zip item \"" + m_dstItemName + u"\" failed: " +
                                  Utf8ToUtf16(e.what()));
            }
        } catch (...) {
        }
    } catch (...) {
    }
}

TZipItemArray TZipStream::GetZipArchiveContents(TSmartPointer<TStream> zipStream)
{
    TZipStreamArchive archive(std::move(zipStream));
    archive.Load();
    return archive.Items();
}

} // namespace kestrun
