#include "archive/ZipArchive.h"

#include "archive/WriteBackStream.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace kestrun {

namespace {

// Shares the zip over the stream (an earlier opener's `shared` when given)
// and gives the opener the stream it writes back through (see TZipOpened).
TZipOpened Opened(TSmartPointer<TStream> stream, bool readOnly, TLoggerPtr logger, bool startAnew,
                  std::u16string messageName, const std::shared_ptr<TZipStreamArchive>& shared = nullptr)
{
    TZipOpened opened;
    opened.readOnly = readOnly || ReadOnlyHostFile(*stream);
    opened.zip = shared ? TZipStreamArchive::Share(shared, stream, startAnew)
                        : TZipStreamArchive::Open(stream, std::move(logger), startAnew, std::move(messageName));
    opened.stream = stream;
    struct stat st {};
    if (!TZipContent::HostFile(stream.Get(), st)) {
        TSmartPointer<TStream> zipStream = opened.zip->ContainerStream();
        if (zipStream.Get() != stream.Get()) {
            // The zip on the item already writes back through its own
            // stream: this one would write the item as it was opened.
            if (auto* writeBack = dynamic_cast<IWriteBackStream*>(stream.Get())) writeBack->Discard();
            opened.stream = std::move(zipStream);
        }
    }
    return opened;
}

// The zips opened through the door on items of archives that are neither a
// zip nor the file system (an encrypted archive's, a pad's, an overlay's,
// a firmware package's): one per item, which every opener of it shares, as
// TZipStreamArchive::Open shares one per host file and per item of a zip.
// The entries name the item as its opener gave it; two names are one item
// when the archive's look-up says so (ItemIdentity), asked outside the
// lock, which is a leaf.
struct TItemZip {
    const TArchive* door = nullptr;
    std::u16string name;
    std::weak_ptr<TZipStreamArchive> zip;
};
struct TItemZips {
    std::mutex mutex;
    std::vector<TItemZip> zips;
};

TItemZips& ItemZips()
{
    // Never destroyed: zips may go at the process's exit.
    static auto* zips = new TItemZips;
    return *zips;
}

std::shared_ptr<TZipStreamArchive> ZipOnItem(TArchive& archive, const std::u16string& name)
{
    std::vector<TItemZip> candidates;
    {
        TItemZips& table = ItemZips();
        const std::lock_guard lock(table.mutex);
        std::erase_if(table.zips, [](const TItemZip& entry) { return entry.zip.expired(); });
        for (const TItemZip& entry : table.zips)
            if (entry.door == &archive) candidates.push_back(entry);
    }
    for (const TItemZip& entry : candidates) {
        bool same = entry.name == name;
        try {
            same = same || archive.ItemIdentity(entry.name) == archive.ItemIdentity(name);
        } catch (const Exception&) {
            // A name the look-up refuses names no item that a zip is on.
        }
        if (!same) continue;
        if (auto zip = entry.zip.lock()) return zip;
    }
    return nullptr;
}

void NoteZipOnItem(TArchive& archive, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip)
{
    TItemZips& table = ItemZips();
    const std::lock_guard lock(table.mutex);
    table.zips.push_back({&archive, name, zip});
}

// The rules of a host file for an item of a zip: see OpenZipOn.
void CheckItemMode(TArchive& archive, const std::u16string& name, std::uint8_t mode)
{
    const TItemIdentity identity = archive.ItemIdentity(name);
    const auto* zip = dynamic_cast<const TZipArchive*>(identity.archive);
    if (!zip) return;
    if (identity.key.rfind(TZipStreamArchive::kFoundKey, 0) != 0)
        throw EFOpenError(u"Cannot open file \"" + name + u"\". No such file or directory");
    if (mode != omWrite) return;
    // Opened for writing only, a zip cannot be read: as on a host file, a
    // zip refuses, something else is no zip, and an empty item is an empty
    // zip.
    const TSmartPointer<TStream> item = archive.OpenItem(name, omRead);
    if (item->Size() == 0) return;
    const auto copy = MakeSmart<TMemoryStream>();
    copy->CopyFrom(*item, 0);
    copy->SetPosition(0);
    TZipStreamArchive probe(copy);
    probe.Load();
    throw EReadError(u"Stream read error");
}

} // namespace

TZipOpened OpenZipOn(TArchive& archive, const std::u16string& name, std::uint8_t mode, TLoggerPtr logger,
                     std::u16string messageName)
{
    CheckedZipMode(mode);
    const bool startAnew = mode == omCreate;
    if (!startAnew) CheckItemMode(archive, name, mode);
    TSmartPointer<TStream> stream =
        startAnew ? archive.OpenItemToReplace(name, EmptyZipBytes()) : archive.OpenItem(name, mode);
    stream->SetPosition(0);
    // A host file and an item of a zip find their zip by themselves
    // (TZipStreamArchive::Open); an item of any other archive here.
    struct stat st {};
    const bool otherItem = !dynamic_cast<TZipStream*>(stream.Get()) && !TZipContent::HostFile(stream.Get(), st);
    const std::shared_ptr<TZipStreamArchive> shared = otherItem ? ZipOnItem(archive, name) : nullptr;
    TZipOpened opened =
        Opened(std::move(stream), mode == omRead, std::move(logger), startAnew, std::move(messageName), shared);
    if (otherItem && !shared) NoteZipOnItem(archive, name, opened.zip);
    return opened;
}

TZipArchive::TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TSmartPointer<TStream> stream, bool startAnew)
    : TArchive(std::move(logger)), m_archiveIsPrivate(archiveIsPrivate)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_zipArchiveStreamStartPosition = stream->Position();
    TZipOpened opened = Opened(std::move(stream), false, Logger(), startAnew, {});
    m_zipArchiveStream = std::move(opened.stream);
    m_zipStreamArchive = std::move(opened.zip);
    m_readOnly = opened.readOnly;
}

TZipArchive::TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TZipOpened opened)
    : TArchive(std::move(logger)), m_zipArchiveStream(std::move(opened.stream)), m_archiveIsPrivate(archiveIsPrivate),
      m_readOnly(opened.readOnly), m_zipStreamArchive(std::move(opened.zip))
{
    if (m_zipArchiveStream.IsNull() || !m_zipStreamArchive) throw EArgumentException(u"a zip archive needs a stream");
}

TZipArchive::~TZipArchive() = default;

void TZipArchive::Save()
{
    m_zipStreamArchive->Save();
}

void TZipArchive::Reload()
{
    m_zipArchiveStream->SetPosition(m_zipArchiveStreamStartPosition);
    m_zipStreamArchive->Load();
}

std::int32_t TZipArchive::GetItemCount()
{
    return m_zipStreamArchive->Count();
}

TArchiveItem TZipArchive::ItemsRead(std::int32_t index)
{
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {item.Name, item.UncompressedSize, item.FileType};
}

TArchiveItem TZipArchive::ItemsRead(const std::u16string& name)
{
    const std::int32_t index = m_zipStreamArchive->FindName(name);
    if (index < 0) throw Exception(u"Item not found: " + name);
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {name, item.UncompressedSize, item.FileType};
}

TZipItemArray TZipArchive::Items() const
{
    return m_zipStreamArchive->Items();
}

void TZipArchive::SetCurrentDirectory(const std::u16string& value)
{
    m_currentDirectory = value;
    Reload();
}

std::u16string TZipArchive::ItemPath(const std::u16string& name) const
{
    if (m_currentDirectory.empty() || (name.size() >= 2 && name[1] == u':')) return name;
    const char16_t last = m_currentDirectory.back();
    return m_currentDirectory + (last == u'\\' || last == u'/' ? u"" : u"\\") + name;
}

TItemIdentity TZipArchive::ItemIdentity(const std::u16string& name)
{
    return {this, m_zipStreamArchive->ItemKey(ItemPath(name))};
}

TSmartPointer<TStream> TZipArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    return OpenItem(ItemsRead(index).Name, mode);
}

TSmartPointer<TStream> TZipArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    return MakeSmart<TZipStream>(m_zipStreamArchive, mode, ItemPath(name), m_readOnly);
}

void TZipArchive::CreateFolder(const std::u16string&) {}

void TZipArchive::ChangeDirectory(const std::u16string& path)
{
    m_currentDirectory = ItemPath(path);
    Reload();
}

} // namespace kestrun
