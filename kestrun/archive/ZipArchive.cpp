#include "archive/ZipArchive.h"

#include "archive/ArchiveManager.h"
#include "archive/CryptedArchive.h"
#include "archive/FileSystemArchive.h"
#include "archive/PadArchive.h"

#include "archive/WriteBackStream.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include "ShownText.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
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
    // The item's stamp when the zip read it (TArchive::ItemStamp): another
    // one later means the item may have changed under the zip; empty when
    // the door cannot tell.
    std::string stamp;
    // The zip's stream was opened to be written: a zip first opened to read
    // takes the stream of the first opener that writes (TakeWritable).
    bool writable = false;
};
struct TItemZips {
    std::mutex mutex;
    std::vector<TItemZip> zips;
    // Zips whose item another route wrote: their openers open the item
    // again before their next use (TZipArchive::Fresh).
    std::vector<std::weak_ptr<TZipStreamArchive>> written;
};

// Set while the door opens an item for a zip (OpenZipOn, Fresh): those
// openings are no other route's writes.
thread_local int t_doorOpening = 0;
struct TDoorOpening {
    TDoorOpening() { ++t_doorOpening; }
    ~TDoorOpening() { --t_doorOpening; }
    TDoorOpening(const TDoorOpening&) = delete;
    TDoorOpening& operator=(const TDoorOpening&) = delete;
};

TItemZips& ItemZips()
{
    // Never destroyed: zips may go at the process's exit.
    static auto* zips = new TItemZips;
    return *zips;
}

// The zips on items of `archive` that still live, copied out of the table:
// telling their items apart asks the archive, which may log, and the host's
// callback never runs under the table's lock.
std::vector<TItemZip> ZipsOnDoor(const TArchive& archive)
{
    std::vector<TItemZip> onDoor;
    TItemZips& table = ItemZips();
    const std::lock_guard lock(table.mutex);
    std::erase_if(table.zips, [](const TItemZip& entry) { return entry.zip.expired(); });
    for (const TItemZip& entry : table.zips)
        if (entry.door == &archive) onDoor.push_back(entry);
    return onDoor;
}

std::shared_ptr<TZipStreamArchive> ZipOnItem(TArchive& archive, const std::u16string& name)
{
    for (const TItemZip& entry : ZipsOnDoor(archive)) {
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

// A zip on a door's item that its first opener opened to read writes its
// saves nowhere (an item opened to read writes nothing back): an opener
// that writes makes it take `stream`, the item opened to be written, once
// (`stream` made only then). Reads go on through it: it holds the item as
// the read stream did, or for a start anew nothing the zip reads.
void TakeWritable(const std::shared_ptr<TZipStreamArchive>& zip, const std::function<TSmartPointer<TStream>()>& stream)
{
    {
        TItemZips& table = ItemZips();
        const std::lock_guard lock(table.mutex);
        const auto entry = std::find_if(table.zips.begin(), table.zips.end(),
                                        [&zip](const TItemZip& item) { return item.zip.lock() == zip; });
        if (entry == table.zips.end() || entry->writable) return;
    }
    zip->TakeStream(stream());
    TItemZips& table = ItemZips();
    const std::lock_guard lock(table.mutex);
    for (TItemZip& entry : table.zips)
        if (entry.zip.lock() == zip) entry.writable = true;
}

// The item's stamp as the door gives it; empty when it cannot tell.
std::string StampOf(TArchive& archive, const std::u16string& name) noexcept
{
    try {
        return archive.ItemStamp(name);
    } catch (...) {
        return {};
    }
}

void CheckItemUnchanged(TArchive& door, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip);

// Notes the zip as the one on the item, read when the item had the stamp;
// each save of the zip checks first that the item is still the one it read.
// The check keeps the door and the name: a zip on a door's item is saved
// only by a command (a write, "ps writer close", "al unmount"), while the
// door that the opener named it through lives; it keeps the zip weakly.
void NoteZipOnItem(TArchive& archive, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip,
                   std::string stamp, bool writable)
{
    {
        TItemZips& table = ItemZips();
        const std::lock_guard lock(table.mutex);
        table.zips.push_back({&archive, name, zip, std::move(stamp), writable});
    }
    zip->SetItemCheck([door = &archive, name, weak = std::weak_ptr<TZipStreamArchive>(zip)] {
        if (const std::shared_ptr<TZipStreamArchive> held = weak.lock()) CheckItemUnchanged(*door, name, held);
    });
}

// The zips' openers open the item again before their next use, and a save
// of one of these zips is refused from now on (CheckItemUnchanged): a holder
// that kept such a zip (a file of a mount held open across calls) would
// write the item as the zip read it over what is there now. `discard`: the
// zips' streams hold the item as it was, never written back (a pad file is
// written at its release).
void MarkWritten(const std::vector<std::shared_ptr<TZipStreamArchive>>& written, bool discard = true)
{
    {
        TItemZips& table = ItemZips();
        const std::lock_guard lock(table.mutex);
        for (const auto& zip : written) {
            std::erase_if(table.zips, [&zip](const TItemZip& entry) { return entry.zip.lock() == zip; });
            table.written.push_back(zip);
        }
    }
    if (!discard) return;
    for (const auto& zip : written)
        if (auto* writeBack = dynamic_cast<IWriteBackStream*>(zip->ContainerStream().Get())) writeBack->Discard();
}

// The item under the zip changed since the zip read it, by a route that
// did not go through the door (another program's change of the host zip
// it lies in, the library's own replacement of that file): the door's
// stamp of it differs from the one noted when the zip read it.
bool StampChanged(TArchive& door, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip)
{
    std::string noted;
    {
        TItemZips& table = ItemZips();
        const std::lock_guard lock(table.mutex);
        for (const TItemZip& entry : table.zips)
            if (entry.zip.lock() == zip) noted = entry.stamp;
    }
    if (noted.empty()) return false;
    const std::string now = StampOf(door, name);
    return !now.empty() && now != noted;
}

// StampChanged for a zip that holds nothing, which its openers then open
// again, as a host zip that holds nothing reads another program's change.
// A zip that holds changes (a start anew not yet saved) keeps them: their
// save is refused (CheckItemUnchanged), as a host zip's save over another
// program's change is.
bool ChangedUnder(TArchive& door, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip)
{
    if (!StampChanged(door, name, zip)) return false;
    try {
        if (zip->HasChanges()) return false;
    } catch (...) {
        return false;
    }
    MarkWritten({zip}, false);
    return true;
}

bool WrittenByAnother(const std::shared_ptr<TZipStreamArchive>& zip)
{
    TItemZips& table = ItemZips();
    const std::lock_guard lock(table.mutex);
    std::erase_if(table.written, [](const std::weak_ptr<TZipStreamArchive>& entry) { return entry.expired(); });
    return std::any_of(table.written.begin(), table.written.end(),
                       [&zip](const std::weak_ptr<TZipStreamArchive>& entry) { return entry.lock() == zip; });
}

// Before a save of a zip on a door's item writes its new zip (the zip's
// item check, under its lock): the save would write the item as the zip
// read it, with the zip's changes, over what is there now when another
// route wrote the item since (the zip was let go: NoteItemWritten, a failed
// save, ChangedUnder) or the item changed under it by a route that did not
// go through the door. Refused as a host zip's save over another program's
// change is: the item stays as it is, the changes not yet saved are dropped
// (the failed save drops them), and the zip's openers open the item as it
// is now before their next use.
void CheckItemUnchanged(TArchive& door, const std::u16string& name, const std::shared_ptr<TZipStreamArchive>& zip)
{
    if (!WrittenByAnother(zip)) {
        if (!StampChanged(door, name, zip)) return;
        MarkWritten({zip});
    }
    throw EZipFileChanged(name);
}

// The item as it is now, for a zip opened on it again: to read, or to write
// holding the item's bytes (as "readWrite" opens an item of a zip).
TSmartPointer<TStream> ReopenItem(TArchive& door, const std::u16string& name, bool readOnly)
{
    if (readOnly) return door.OpenItem(name, omRead);
    const std::vector<std::uint8_t> bytes = door.OpenItem(name, omRead)->ReadAll();
    TSmartPointer<TStream> stream = door.OpenItem(name, omWrite);
    if (stream->Size() == 0 && !bytes.empty()) stream->WriteBuffer(bytes);
    stream->SetPosition(0);
    return stream;
}

// The rules of a host file for an item of a zip: see OpenZipOn.
void CheckItemMode(TArchive& archive, const std::u16string& name, std::uint8_t mode)
{
    const TItemIdentity identity = archive.ItemIdentity(name);
    const auto* zip = dynamic_cast<const TZipArchive*>(identity.archive);
    if (zip && identity.missing) throw EFOpenError(u"Cannot open file \"" + name + u"\". No such file or directory");
    if (mode != omWrite) return;
    // A host file opened for writing only cannot be read: the system says
    // so at its open.
    const auto* manager = dynamic_cast<const TArchiveManager*>(&archive);
    const std::shared_ptr<TArchive> routed = manager ? manager->ArchiveOf(name) : nullptr;
    const TArchive* door = routed ? routed.get() : &archive;
    if (dynamic_cast<const TFileSystemArchive*>(door)) return;
    // Another archive that cannot write (an overlay) refuses the mode at
    // its own open.
    if (!zip && !dynamic_cast<const TCryptedArchive*>(door) && !dynamic_cast<const TPadArchive*>(door)) return;
    // Opened for writing only, a zip cannot be read: as on a host file, a
    // zip refuses, something else is no zip, and an empty item is an empty
    // zip. A missing item of another archive than a zip is left to the open.
    TSmartPointer<TStream> item;
    if (zip || archive.ItemExists(name)) item = archive.OpenItem(name, omRead);
    if (item.IsNull()) return;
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
    CheckedOpenMode<EArchiveException>(mode);
    const TDoorOpening opening;
    const bool startAnew = mode == omCreate;
    if (!startAnew) CheckItemMode(archive, name, mode);
    // Taken before the item is read: a change after it is one the next use
    // sees.
    std::string stamp = StampOf(archive, name);
    TSmartPointer<TStream> stream =
        startAnew ? archive.OpenItemToReplace(name, EmptyZipBytes()) : archive.OpenItem(name, mode);
    stream->SetPosition(0);
    // A host file and an item of a zip find their zip by themselves
    // (TZipStreamArchive::Open); an item of any other archive here.
    struct stat st {};
    const bool otherItem = !dynamic_cast<TZipStream*>(stream.Get()) && !TZipContent::HostFile(stream.Get(), st);
    const std::shared_ptr<TZipStreamArchive> shared = otherItem ? ZipOnItem(archive, name) : nullptr;
    if (shared && mode != omRead) TakeWritable(shared, [&stream] { return stream; });
    TZipOpened opened =
        Opened(std::move(stream), mode == omRead, std::move(logger), startAnew, std::move(messageName), shared);
    if (otherItem && !shared) NoteZipOnItem(archive, name, opened.zip, std::move(stamp), mode != omRead);
    if (otherItem) {
        opened.door = &archive;
        opened.name = name;
    }
    return opened;
}

void NoteItemWritten(TArchive& archive, const std::u16string& name) noexcept
{
    if (t_doorOpening > 0) return;
    try {
        const std::vector<TItemZip> candidates = ZipsOnDoor(archive);
        if (candidates.empty()) return;
        std::optional<TItemIdentity> identity;
        try {
            identity = archive.ItemIdentity(name);
        } catch (const Exception&) {
            // Only the name as it stands can be told then.
        }
        std::vector<std::shared_ptr<TZipStreamArchive>> written;
        for (const TItemZip& entry : candidates) {
            bool same = entry.name == name;
            try {
                same = same || (identity && archive.ItemIdentity(entry.name) == *identity);
            } catch (const Exception&) {
            }
            if (!same) continue;
            if (auto zip = entry.zip.lock()) written.push_back(zip);
        }
        if (written.empty()) return;
        MarkWritten(written);
    } catch (...) {
        // Nothing is marked: the zips keep what they read.
    }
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
    : TArchive(std::move(logger)), m_door(opened.door), m_doorName(std::move(opened.name)),
      m_zipArchiveStream(std::move(opened.stream)), m_archiveIsPrivate(archiveIsPrivate), m_readOnly(opened.readOnly),
      m_zipStreamArchive(std::move(opened.zip))
{
    if (m_zipArchiveStream.IsNull() || !m_zipStreamArchive) throw EArgumentException(u"a zip archive needs a stream");
}

TZipArchive::~TZipArchive() = default;

// The zips whose Fresh runs on this thread. Telling the zips on a door
// apart, or asking it for an item's stamp, may come back through a zip that
// is being opened again (a zip on an encrypted item of an item of it): that
// nested use reads the zip as it stands, while the outer Fresh opens it.
thread_local std::vector<const TZipArchive*> t_freshening;

void TZipArchive::Fresh() const
{
    if (!m_door) return;
    if (std::find(t_freshening.begin(), t_freshening.end(), this) != t_freshening.end()) return;
    t_freshening.push_back(this);
    const struct TLeave {
        ~TLeave() { t_freshening.pop_back(); }
    } leave;
    if (!WrittenByAnother(m_zipStreamArchive) && !ChangedUnder(*m_door, m_doorName, m_zipStreamArchive)) return;
    const TDoorOpening opening;
    // Another opener of the item may have opened it again already.
    std::shared_ptr<TZipStreamArchive> zip = ZipOnItem(*m_door, m_doorName);
    TSmartPointer<TStream> stream;
    if (zip) {
        if (!m_readOnly) TakeWritable(zip, [this] { return ReopenItem(*m_door, m_doorName, false); });
        stream = zip->ContainerStream();
    } else {
        std::string stamp = StampOf(*m_door, m_doorName);
        TZipOpened opened = Opened(ReopenItem(*m_door, m_doorName, m_readOnly), m_readOnly, Logger(), false, {});
        zip = std::move(opened.zip);
        stream = std::move(opened.stream);
        NoteZipOnItem(*m_door, m_doorName, zip, std::move(stamp), !m_readOnly);
    }
    m_zipStreamArchive = std::move(zip);
    m_zipArchiveStream = std::move(stream);
}

void TZipArchive::Save()
{
    // A zip on an item of a door writes each change at once: one whose item
    // another route wrote holds nothing to save, and its unmount needs no
    // zip there (the item may be none now).
    if (m_door && WrittenByAnother(m_zipStreamArchive)) return;
    if (!m_door) {
        m_zipStreamArchive->Save();
        return;
    }
    try {
        m_zipStreamArchive->Save();
    } catch (...) {
        // The failed save dropped what the zip held, which its stream still
        // holds: that is never written back (the next unmount takes the
        // mount away), and the next use opens the item as it is.
        MarkWritten({m_zipStreamArchive});
        throw;
    }
}

void TZipArchive::Reload()
{
    Fresh();
    m_zipArchiveStream->SetPosition(m_zipArchiveStreamStartPosition);
    m_zipStreamArchive->Load();
}

std::int32_t TZipArchive::GetItemCount()
{
    Fresh();
    return m_zipStreamArchive->Count();
}

TArchiveItem TZipArchive::ItemsRead(std::int32_t index)
{
    Fresh();
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {item.Name, item.UncompressedSize, item.FileType};
}

TArchiveItem TZipArchive::ItemsRead(const std::u16string& name)
{
    Fresh();
    const std::int32_t index = m_zipStreamArchive->FindName(name);
    if (index < 0) throw Exception(u"Item not found: " + shown_text::Shown(name));
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {name, item.UncompressedSize, item.FileType};
}

TZipItemArray TZipArchive::Items() const
{
    Fresh();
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
    Fresh();
    TItemIdentity identity = m_zipStreamArchive->ItemIdentity(ItemPath(name));
    identity.archive = this;
    return identity;
}

std::string TZipArchive::ItemStamp(const std::u16string&)
{
    Fresh();
    return m_zipStreamArchive->ReadStamp();
}

TSmartPointer<TStream> TZipArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    return OpenItem(ItemsRead(index).Name, mode);
}

TSmartPointer<TStream> TZipArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    Fresh();
    return MakeSmart<TZipStream>(m_zipStreamArchive, mode, ItemPath(name), m_readOnly);
}

void TZipArchive::CreateFolder(const std::u16string&) {}

void TZipArchive::ChangeDirectory(const std::u16string& path)
{
    m_currentDirectory = ItemPath(path);
    Reload();
}

} // namespace kestrun
