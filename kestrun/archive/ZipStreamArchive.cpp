#include "archive/ZipStreamArchive.h"

#include "archive/ZipStream.h"
#include "base/Exceptions.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace kestrun {

namespace {

// A host file's name as the table of open zips knows it: the folder it is
// in, by its device and inode, and its last part, links followed. Every
// spelling of one name gives the same: a bind mount or a symbolic link of
// the folder, a symbolic link to the file, "./", "//" and "..". Each hard
// link of a file is a name of its own.
struct TZipFileName {
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string leaf;

    bool operator==(const TZipFileName&) const = default;
};

// False when the name leads nowhere.
bool NameOf(const TFileStream& file, TZipFileName& name)
{
    const std::string real = TZipContent::RealPath(file);
    const std::size_t slash = real.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    name = {st.st_dev, st.st_ino, real.substr(slash + 1)};
    return true;
}

// The archives that Open made over host files: one per name of the file
// that the name leads to. An archive whose file was replaced under it by
// another route keeps its entry until it goes, and a new Open of the name
// gets an archive of its own for the file now there. A leaf lock: nothing
// is called or logged while it is held.
struct TOpenZip {
    std::weak_ptr<TZipStreamArchive> zip;
    const TZipStreamArchive* address = nullptr;
    TZipFileName name;
    // The file as the archive last read it.
    dev_t device = 0;
    ino_t inode = 0;
    // The change time the archive takes for no change of its file: as it
    // read it, or as the library's own saves of the file's other names (hard
    // links) left it since.
    std::int64_t changed = 0;
};

struct TOpenZips {
    std::mutex mutex;
    std::vector<TOpenZip> zips;
};

TOpenZips& OpenZips()
{
    // Never destroyed: archives may go at the process's exit.
    static TOpenZips* zips = new TOpenZips;
    return *zips;
}

// A save of `saver` replaced its name, which another name of the old file
// keeps: every other archive of that file that knew it as it was before
// the save takes its change time after the save for no change.
void TellOtherNames(const TZipStreamArchive* saver, const TZipContent::TOldFile& old)
{
    TOpenZips& open = OpenZips();
    const std::lock_guard lock(open.mutex);
    for (TOpenZip& entry : open.zips) {
        if (entry.address == saver || entry.device != old.device || entry.inode != old.inode ||
            entry.changed != old.before)
            continue;
        entry.changed = old.after;
    }
}

} // namespace

namespace {
// The outermost zip lock of the thread, which gathers the lines noted
// under it. Plain data: the library may stop in an exit handler.
thread_local TZipStreamArchive::TLock* t_outermostLock = nullptr;
} // namespace

TZipStreamArchive::TLock::TLock(const TZipStreamArchive& zip) : m_zip(zip)
{
    // Refused before this zip's lock is taken: the saving thread holds the
    // outer zip's lock, which comes after this one's.
    for (const TZipStreamArchive* outer = zip.m_outer.get(); outer; outer = outer->m_outer.get())
        if (outer->SavingOnThisThread()) outer->RefuseWhileSaving();
    m_zip.m_mutex.lock();
    if (!t_outermostLock) t_outermostLock = this;
}

TZipStreamArchive::TLock::~TLock()
{
    m_zip.m_mutex.unlock();
    if (t_outermostLock != this) return;
    t_outermostLock = nullptr;
    // No zip's lock is held by this thread any more.
    for (const auto& [logger, line] : m_lines)
        LogHeldChangeLines(logger.Get(), {line});
}

void TZipStreamArchive::NoteLine(std::u16string line) const
{
    // Only under a lock of this thread; the logger is taken with the line,
    // as it may be the last to hold the zip (through a script run from the
    // logging callback).
    if (t_outermostLock) t_outermostLock->m_lines.emplace_back(m_logger, std::move(line));
}

namespace {
std::u16string ZipNameOf(const TSmartPointer<TStream>& stream, std::u16string name)
{
    if (!name.empty()) return name;
    if (const auto* item = dynamic_cast<const TZipStream*>(stream.Get()))
        return item->Archive()->ZipName() + u"/" + item->ItemName();
    return name;
}
} // namespace

TZipStreamArchive::TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name)
    : m_content(stream, ZipNameOf(stream, std::move(name)))
{
    if (auto* item = dynamic_cast<TZipStream*>(&m_content.Stream())) {
        m_outer = item->Archive();
        item->HoldsAZip();
    }
}

bool TZipStreamArchive::SavingOnThisThread() const noexcept
{
    return m_savingThread.load() == std::this_thread::get_id();
}

int TZipStreamArchive::NestingDepth() const
{
    return m_outer ? m_outer->NestingDepth() + 1 : 0;
}

bool TZipStreamArchive::IsFile(dev_t device, ino_t inode) const
{
    if (m_outer) return m_outer->IsFile(device, inode);
    const std::lock_guard lock(m_ownerMutex);
    return m_content.IsHostFile() && m_device == device && m_inode == inode;
}

TZipStreamArchive::~TZipStreamArchive()
{
    if (m_registered) UnregisterHeldFileChanges(*this);
    if (m_listed) {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [this](const TOpenZip& zip) { return zip.address == this; });
    }
}

std::shared_ptr<TZipStreamArchive> TZipStreamArchive::Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                           bool startAnew, std::u16string name)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    auto zip = std::make_shared<TZipStreamArchive>(stream, name);
    zip->m_holdChanges = true;
    zip->m_logger = std::move(logger);
    struct stat st {};
    TFileStream* file = stream->Position() == 0 ? TZipContent::HostFile(stream.Get(), st) : nullptr;
    if (!file) {
        zip->Prepare(startAnew);
        return zip;
    }
    TZipFileName fileName;
    if (!NameOf(*file, fileName)) {
        zip->Prepare(startAnew);
        return zip;
    }
    // Found or entered under one lock: two threads that open one name get
    // one archive. Its first load comes after, under its own lock, which
    // whoever comes first takes.
    std::shared_ptr<TZipStreamArchive> found;
    {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [](const TOpenZip& entry) { return entry.zip.expired(); });
        for (const TOpenZip& entry : open.zips) {
            if (entry.name != fileName || entry.device != st.st_dev || entry.inode != st.st_ino) continue;
            found = entry.zip.lock();
            if (found) break;
        }
        if (!found) {
            zip->m_listed = true;
            open.zips.push_back({zip, zip.get(), std::move(fileName), st.st_dev, st.st_ino, 0});
        }
    }
    if (found) {
        found->Join(stream, startAnew);
        return found;
    }
    zip->Join(stream, startAnew);
    return zip;
}

void TZipStreamArchive::Prepare(bool startAnew)
{
    if (startAnew) {
        StartAnew();
    } else {
        Load();
    }
}

void TZipStreamArchive::Join(const TSmartPointer<TStream>& stream, bool startAnew)
{
    const TLock lock(*this);
    RefuseWhileSaving();
    if (stream.Get() != &m_content.Stream()) {
        auto* mine = dynamic_cast<TFileStream*>(&m_content.Stream());
        auto* theirs = dynamic_cast<TFileStream*>(stream.Get());
        if (mine && theirs && ReadOnlyHostFile(*mine) && !ReadOnlyHostFile(*theirs)) m_content.ReplaceStream(stream);
    }
    if (startAnew) {
        StartAnew();
    } else if (!m_content.Loaded()) {
        ReadZip();
    }
}

void TZipStreamArchive::UpdateTableKey() const
{
    if (!m_listed) return;
    TOpenZips& open = OpenZips();
    const std::lock_guard lock(open.mutex);
    for (TOpenZip& entry : open.zips) {
        if (entry.address != this) continue;
        entry.device = m_content.Identity().device;
        entry.inode = m_content.Identity().inode;
        entry.changed = m_content.Identity().changed;
    }
}

void TZipStreamArchive::AcceptOtherNamesSaves()
{
    if (!m_listed || !m_content.IsHostFile()) return;
    std::int64_t changed = 0;
    {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        const auto entry = std::find_if(open.zips.begin(), open.zips.end(),
                                        [this](const TOpenZip& zip) { return zip.address == this; });
        if (entry == open.zips.end()) return;
        changed = entry->changed;
    }
    m_content.AcceptChangeTime(changed);
}

void TZipStreamArchive::RefuseWhileSaving() const
{
    // Only the saving thread itself gets here meanwhile: a script run from
    // the logging callback of the save's progress.
    if (m_saving)
        throw EArchiveException(u"The zip file \"" + m_content.ZipName() +
                                u"\" is being saved: it cannot be used until the save has ended");
}

void TZipStreamArchive::Load()
{
    const TLock lock(*this);
    RefuseWhileSaving();
    if (m_content.Loaded()) SaveChanges();
    ReadZip();
}

void TZipStreamArchive::StartAnew()
{
    const TLock lock(*this);
    RefuseWhileSaving();
    // What is held goes into the file first; what another context holds
    // and could not save refuses the start anew.
    if (m_content.Loaded()) SaveChanges();
    TakeOwnership();
    m_content.SetStartAnew(true);
    // A zip inside an item of this one reads its item again.
    ++m_drops;
    ReadZip();
}

bool TZipStreamArchive::ReadOnlyFile() const
{
    const TLock lock(*this);
    return m_content.IsHostFile() && ReadOnlyHostFile(m_content.Stream());
}

bool TZipStreamArchive::Holding() const
{
    if (!m_holdChanges || weak_from_this().expired()) return false;
    // A zip inside another archive holds its changes as a host file's zip
    // does; its saves write it into its item there.
    if (m_outer) return static_cast<const TZipStream&>(m_content.Stream()).Writable();
    return m_content.IsHostFile() && !ReadOnlyHostFile(m_content.Stream());
}

std::u16string TZipStreamArchive::ZipName() const
{
    const TLock lock(*this);
    return m_content.ZipName();
}

bool TZipStreamArchive::HasChanges() const
{
    const TLock lock(*this);
    return m_content.HasChanges();
}

bool TZipStreamArchive::HoldsChangesFor(dev_t device, ino_t inode) const
{
    {
        const std::lock_guard lock(m_ownerMutex);
        if (!m_registered) return false;
    }
    return IsFile(device, inode);
}

bool TZipStreamArchive::HoldsChangesOf(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_registered && m_owner == owner;
}

void TZipStreamArchive::TakeOwnership()
{
    const TChangeOwner caller = CurrentChangeOwner();
    // Another owner's changes go into the file first; when they cannot,
    // SaveChanges refuses the caller and keeps them.
    if (m_owner != caller && m_content.Loaded() && HasChanges()) SaveChanges();
    {
        const std::lock_guard lock(m_ownerMutex);
        m_owner = caller;
    }
    // The call's change: a save that drops it tells the call.
    NoteHeldChange(*this, m_content.Generation());
}

void TZipStreamArchive::UpdateRegistration()
{
    const bool register_ = m_content.Loaded() && m_content.HasChanges() && Holding();
    {
        const std::lock_guard lock(m_ownerMutex);
        if (register_ == m_registered) return;
        m_registered = register_;
    }
    if (register_) {
        RegisterHeldFileChanges(shared_from_this());
    } else {
        UnregisterHeldFileChanges(*this);
    }
}

void TZipStreamArchive::FollowOuter() const
{
    // Reads of the zip follow the outer zip too: the archive is never a
    // const object, only its readers are. A save of this zip under way on
    // this thread (a call from the logging callback of its progress) keeps
    // what it reads from.
    if (!m_outer || !m_content.Loaded() || m_saving) return;
    const std::uint64_t drops = m_outer->m_drops.load();
    if (drops == m_outerDrops) return;
    auto& self = *const_cast<TZipStreamArchive*>(this);
    if (m_content.HasChanges() && static_cast<TZipStream&>(self.m_content.Stream()).SameAsItem()) {
        self.m_outerDrops = drops;
        return;
    }
    self.ReadZip();
}

void TZipStreamArchive::ReadZip()
{
    if (m_outer) {
        // What the outer zip dropped since the item was read is not read
        // back from the item's memory: the item is read from the outer zip
        // again.
        const std::uint64_t drops = m_outer->m_drops.load();
        if (drops != m_outerDrops && m_content.Loaded()) static_cast<TZipStream&>(m_content.Stream()).Reload();
        m_outerDrops = drops;
    }
    m_content.BeginRead(m_holdChanges);
    if (m_content.IsHostFile()) {
        const std::lock_guard lock(m_ownerMutex);
        m_device = m_content.Identity().device;
        m_inode = m_content.Identity().inode;
    }
    UpdateTableKey();
    std::u16string error;
    if (!m_content.OpenZip(error)) {
        UpdateRegistration();
        m_content.RaiseZipError(error);
    }
    m_content.FinishRead();
    UpdateRegistration();
}

std::int32_t TZipStreamArchive::Count() const
{
    const TLock lock(*this);
    FollowOuter();
    return m_content.Count();
}

TZipItem TZipStreamArchive::Item(std::int32_t index) const
{
    const TLock lock(*this);
    FollowOuter();
    return m_content.Item(index);
}

TZipItemArray TZipStreamArchive::Items() const
{
    const TLock lock(*this);
    FollowOuter();
    return m_content.Items();
}

std::int32_t TZipStreamArchive::FindName(std::u16string_view name) const
{
    const TLock lock(*this);
    FollowOuter();
    return m_content.FindName(name);
}

bool TZipStreamArchive::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                        const std::function<bool()>& stopRequested)
{
    const TLock lock(*this);
    FollowOuter();
    RefuseWhileSaving();
    return m_content.ExtractToStream(name, target, maxSize, stopRequested);
}

void TZipStreamArchive::DeleteName(std::u16string_view name, bool loose)
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    FollowOuter();
    RefuseWhileSaving();
    m_content.Zip();
    if (m_content.Find(name, loose).Empty()) return;
    TakeOwnership();
    // A save for another owner made the marks of the look-up stale.
    m_content.MarkDeleted(m_content.Find(name, loose), true);
    UpdateRegistration();
}

void TZipStreamArchive::AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    ReplaceEntry(name, false, bytes);
}

void TZipStreamArchive::ReplaceEntry(std::u16string_view name, bool loose, const std::vector<std::uint8_t>& bytes,
                                     bool deflate)
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    FollowOuter();
    RefuseWhileSaving();
    m_content.Zip();
    std::string stored = Utf16ToUtf8(ZipEntryName(name));
    m_content.CheckDirectory();
    TakeOwnership();
    const bool holding = Holding();
    m_content.CompactHeldIfWorthIt();
    // The entry is made first: when that fails, nothing is marked.
    const TZipDeletion replaced = m_content.Find(name, loose);
    m_content.AddEntry(std::move(stored), bytes, replaced, deflate);
    UpdateRegistration();
    // Held entries that reach what the zip takes on the disk are saved: a
    // zip that grows is rewritten each time it doubles.
    const std::int64_t size = m_outer ? m_content.Stream().Size() : m_content.Identity().stored;
    const std::int64_t threshold = m_content.StartsAnew() ? 0 : std::min(size, kHeldCeiling);
    if (!holding || m_content.Held().LiveBytes() >= threshold) SaveChanges();
}

void TZipStreamArchive::Save()
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    RefuseWhileSaving();
    SaveChanges();
    // A zip inside another archive is in the file once the outer one is.
    if (m_outer) m_outer->Save();
}

void TZipStreamArchive::SaveHeldChanges(bool callEnd)
{
    if (callEnd) {
        // A save of this thread that is under way (the call is made from
        // the logging callback of its progress) writes these changes.
        for (const TZipStreamArchive* zip = this; zip; zip = zip->m_outer.get())
            if (zip->SavingOnThisThread()) return;
    }
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    RefuseWhileSaving();
    SaveChanges();
}

void TZipStreamArchive::SaveChanges()
{
    if (!m_content.Loaded() || !HasChanges()) return;
    RefuseWhileSaving();
    // A zip inside a zip whose outer zip dropped its item's new content
    // writes nothing of it back.
    FollowOuter();
    if (!HasChanges()) return;
    const std::uint64_t generation = m_content.Generation();
    try {
        WriteNewZip();
    } catch (Exception& e) {
        if (Holding() && CurrentChangeOwner() != m_owner) {
            // Not the owner's: the changes stay held for their owner, whose
            // next save tries again. A change of this zip's own file drops
            // nothing here; one of an outer zip's did drop that zip's own.
            const auto* changed = m_outer ? nullptr : dynamic_cast<const EZipFileChanged*>(&e);
            e.SetMessage(u"The zip file \"" + m_content.ZipName() +
                         u"\" holds changes of another script context that could not be saved: " +
                         (changed ? changed->KeptText() : e.Message()));
            throw;
        }
        // The owner loses its changes: the zip is read again.
        if (Holding() && !dynamic_cast<const EZipFileChanged*>(&e))
            e.SetMessage(u"The changes held for the zip file \"" + m_content.ZipName() + u"\" were not saved: " +
                         e.Message());
        // Every call of the owner under way that made some of them is told.
        NoteHeldChangesDropped(*this, m_owner, generation, e);
        ++m_drops;
        try {
            m_content.SetStartAnew(false);
            ReadZip();
        } catch (...) {
            // The failed save is the failure to report.
        }
        throw;
    }
}

void TZipStreamArchive::SaveAtStop(std::vector<std::u16string>& logLines) noexcept
{
    try {
        const auto keep = weak_from_this().lock();
        const TLock lock(*this);
        if (m_saving) return;
        FollowOuter();
        if (!m_content.Loaded() || !HasChanges()) return;
        try {
            WriteNewZip();
        } catch (const std::exception& e) {
            logLines.push_back(u"ERROR: The changes held for the zip file \"" + m_content.ZipName() +
                               u"\" were not saved: " + Utf8ToUtf16(e.what()));
            m_content.Discard();
            ++m_drops;
            UpdateRegistration();
        }
    } catch (...) {
    }
}

void TZipStreamArchive::WriteNewZip()
{
    m_saving = true;
    m_savingThread = std::this_thread::get_id();
    struct TDone {
        TZipStreamArchive& zip;
        ~TDone()
        {
            zip.m_saving = false;
            zip.m_savingThread = std::thread::id();
        }
    } done{*this};
    AcceptOtherNamesSaves();
    TZipContent::TOldFile old;
    const bool progressLogged = m_content.WriteNewZip(m_logger, old);
    if (old.kept) TellOtherNames(this, old);
    ReadZip();
    if (progressLogged) NoteLine(u"saving zip \"" + m_content.ZipName() + u"\": done");
    // As a write leaves a stream: at the end of what it wrote.
    m_content.Stream().Seek(0, TSeekOrigin::soEnd);
}

} // namespace kestrun
